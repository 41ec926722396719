#pragma once

// What one translation is asked to do, where the service is, and what came of it.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qj {

struct Language {
    std::string_view label; ///< GBK text of the combo-box item
    std::string_view code; ///< service code
};

/// The eight languages, in the order of both language combo boxes (labels in GBK).
inline constexpr std::array<Language, 8> k_language_table = { {
    { "\xBC\xF2\xCC\xE5", "zh-CN" }, // 简体
    { "\xB7\xB1\xCC\xE5", "zh-TW" }, // 繁体
    { "\xD3\xA2\xCE\xC4", "en" }, // 英文
    { "\xC8\xD5\xCE\xC4", "ja" }, // 日文
    { "\xB7\xA8\xCE\xC4", "fr" }, // 法文
    { "\xB6\xED\xCE\xC4", "ru" }, // 俄文
    { "\xB5\xC2\xD3\xEF", "de" }, // 德语
    { "\xD2\xE2\xB4\xF3\xC0\xFB\xCE\xC4", "it" }, // 意大利文
} };

/// Why a request failed, as the user is told it.
enum class FailureKind {
    none,
    unknown_host, ///< the host name did not resolve
    refused, ///< nothing listens at the address
    timed_out, ///< no whole reply within the time-out
    connection, ///< any other transport failure (dropped connection, TLS, proxy)
    http_status, ///< a reply with a status other than 200
    bad_reply, ///< status 200 but not the expected JSON (a captcha or consent page)
    too_large, ///< a reply far larger than its request could need
    cancelled, ///< the caller asked the translation to stop
};

/// The last failure of a translation's requests.
struct ServiceFailure {
    FailureKind kind = FailureKind::none;
    int http_status = 0; ///< for `http_status` (and `bad_reply`, 200)
    std::string detail; ///< libcurl's message or the status line's reason, ASCII
};

/// A retry about to wait, for the caller to show while it waits.
struct RetryNotice {
    int retry = 0; ///< 1 for the first retry of a request
    int retries = 0; ///< retries allowed per request
    double wait_seconds = 0;
    ServiceFailure cause;
};

/// What a caller may do while one translation runs; both hooks are optional.
struct TranslationHooks {
    std::function<bool()> stop_requested; ///< polled between requests and while waiting; true ends the translation
    std::function<void(const RetryNotice&)> retry_started; ///< told before each wait for a retry
};

/// One translation's choices. Out-of-range values fall back as `translate_text` describes.
struct TranslationSettings {
    int source_language = 0;
    std::optional<int> target_language;
    int cycle_count = 1;
    bool stop_at_target = false;
    bool professional_mode = false;
    int translation_option = 0; ///< 中文到英文, 中文到无空格英文, 英文到简体, 英文到繁体
    int min_phrase_length = 0;
    /// Leave the text of code, kbd, samp, var and pre elements as it is (the programs' default; an element marked
    /// translate="yes" is translated all the same). Off, code is translated like any other text.
    bool keep_code = false;
    TranslationHooks hooks; ///< not a choice of the user: how the caller follows and stops this translation
};

class TranslationMemory;

/// How the service layer spends requests. A default value is the plain behaviour: one attempt per request,
/// one request at a time, no memory. The programs turn on `product_service_policy()`.
struct ServicePolicy {
    int retries = 0; ///< further attempts of a request that failed in a way that may pass; 0 also turns the breaker off
    int max_wait_seconds = 60; ///< longest single wait before a retry
    int jobs = 1; ///< requests of a pass in flight at once
    std::shared_ptr<TranslationMemory> memory; ///< translations already paid for; none: every query is sent
};

/// The programs' defaults: 3 retries waiting at most 60 s each, 4 requests in flight (the memory is opened by
/// the caller, which knows where it lives).
inline ServicePolicy product_service_policy()
{
    ServicePolicy policy;
    policy.retries = 3;
    policy.jobs = 4;
    return policy;
}

/// Where requests go. The path and query of the endpoint are fixed; only the origin and the proxy vary.
struct ServiceEndpoint {
    std::string origin = "https://translate.googleapis.com"; ///< scheme://host[:port]
    std::string proxy; ///< host:port, empty for a direct connection (or, see below, the environment's proxy)
    /// With no proxy above, use the one the environment names as curl does (https_proxy, http_proxy, all_proxy,
    /// no_proxy). The programs turn it on unless the user chose a proxy or a direct connection.
    bool proxy_from_environment = false;
    int timeout_seconds = 0; ///< 0: the default of 90
    ServicePolicy policy;
};

/// What a translation did, for the windows and the command line to tell the user.
struct TranslationReport {
    int pieces = 0; ///< pieces found in the text
    int requests_sent = 0;
    int requests_failed = 0;
    int pieces_untranslated = 0; ///< pieces that kept their source text: their request failed, their translation
                                 ///< was refused, or they could not be put back
    double service_seconds = 0; ///< time spent waiting for the service's replies
    int retries = 0; ///< further attempts made after failures that may pass
    double retry_wait_seconds = 0; ///< time spent waiting before those attempts
    bool service_unavailable = false; ///< the breaker stopped sending: the service was found unreachable
    bool cancelled = false; ///< the caller's stop request ended the translation early
    ServiceFailure last_failure; ///< why the last failed request failed
    int distinct_queries = 0; ///< distinct queries over all passes
    int queries_sent = 0; ///< queries carried by requests (memory hits and repeats not counted)
    int memory_hits = 0; ///< queries answered by the translation memory
    std::string memory_problem; ///< why the translation memory could not be used (UTF-8), empty when it could
};

/// A translation as the windows and the batch run call it: text and settings in, translated text out, with an
/// optional report. The program binds it to `translate_text` with the configured service endpoint.
using Translator = std::function<std::string(std::string_view text, const TranslationSettings& settings,
                                             TranslationReport* report)>;

} // namespace qj
