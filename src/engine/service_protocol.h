#pragma once

// Talking to the web translation service: queries go out 200 to a form-encoded POST, and each reply is read
// as JSON, one translation per query. A request that fails gives no translation for its queries.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/translation_list.h"
#include "engine/translation_settings.h"
#include "web/fetch_url.h"

namespace qj {

/// Path and query of every request; only the origin in front of it varies.
inline constexpr std::string_view k_service_path
    = "/translate_a/t?anno=3&client=te_lib&format=html&v=1.0&key=AIzaSyBOti4mM-6x9WDnZIjIeyEU21OpBXqWBgw&logld=v17";

/// Most queries that one request carries.
inline constexpr std::size_t k_batch_limit = 200;

/// What the requests of one or more passes came to. It also carries what one pass leaves for the next of the
/// same translation: the failures in a row that feed the breaker, and whether sending has stopped for good.
struct PassCounts
{
    int requests_sent = 0; ///< requests made, each counted once however often it was tried
    int requests_failed = 0; ///< requests that gave no translations after all their attempts
    std::chrono::nanoseconds waiting { 0 }; ///< time spent in requests, waiting for the service
    int retries = 0; ///< further attempts after failures that may pass
    std::chrono::nanoseconds retry_waiting { 0 }; ///< time spent waiting before those attempts
    int failed_in_a_row = 0; ///< requests that failed after all their attempts, one after another
    int timeouts_in_a_row = 0; ///< attempts that timed out, one after another
    bool service_unavailable = false; ///< the breaker stopped sending
    bool cancelled = false; ///< the caller's stop request stopped sending
    ServiceFailure last_failure; ///< why the last failed attempt failed
    int distinct_queries = 0;
    int queries_sent = 0; ///< queries carried by requests (first attempts only)
    int memory_hits = 0;
    std::string memory_problem; ///< the memory's complaint, kept from the first time it gave one
};

/// Failed requests in a row after which the breaker stops a translation's sending (with retries turned on).
inline constexpr int k_breaker_failures = 3;

/// Longest reply accepted for a request body of `body_bytes`: 64 times the body plus 1 MB.
std::size_t reply_limit(std::size_t body_bytes);

/// Whether a failed attempt may pass when tried again: no connection, a dropped one, a time-out, HTTP 408,
/// 429, 500, 502, 503, 504, and a 200 reply that is not the expected JSON.
bool may_pass_on_retry(const ServiceFailure& failure);

/// The wait before retry number `retry` (from 1): the reply's Retry-After when it gave one (`retry_after_seconds`
/// 0 or more), otherwise about 1, 2, 4, … seconds with up to a fifth more or less at random; never beyond
/// `max_wait_seconds` (nor below 0).
double retry_wait_seconds(int retry, int retry_after_seconds, int max_wait_seconds);

/// The URL that requests go to: the endpoint's origin (without a trailing "/") and the fixed path and query.
std::string service_url(const ServiceEndpoint& endpoint);

/// "sl=…&tl=…&tc=N" followed by "&q=" and the form encoding of each query.
std::string request_body(std::string_view source_code, std::string_view target_code, int request_number,
    const std::vector<std::string>& queries, std::size_t first, std::size_t count);

/// Translates every query, `k_batch_limit` to a request numbered from 1, letting the user interface handle its
/// events once per query. Entry k is the translation of query k, or absent when its request failed.
///
/// The endpoint's policy decides how: with a memory, queries it holds are not sent and accepted replies are
/// kept in it; with a memory or more than one job, equal queries are sent once; up to `jobs` requests are under
/// way at once (fewer after a 429), each result going to its queries by position; a request that failed in a
/// way that may pass is sent again unchanged after a wait, a time-out at most once, and not at all while the
/// request before it failed for good; after `k_breaker_failures` requests in a row failed for good (or that many
/// attempts in a row timed out) nothing more is sent in this translation. The default policy sends each request once, one after another.
/// `hooks.stop_requested` is polled throughout: once true, nothing more is sent and the requests under way are
/// abandoned. `counts` carries the breaker's state from pass to pass; once it has stopped sending, or the
/// caller's stop request did, a pass sends nothing.
std::vector<std::optional<std::string>> translate_pass(const std::vector<std::string>& queries,
    std::string_view source_code, std::string_view target_code, const ServiceEndpoint& endpoint = {},
    PassCounts* counts = nullptr, const TranslationHooks& hooks = {});

/// The same for queries given as views, which stay valid until it returns, with the translations kept compact:
/// no query is copied, and a translation costs a few bytes beyond its text.
TranslationList translate_pass_list(const std::vector<std::string_view>& queries, std::string_view source_code,
    std::string_view target_code, const ServiceEndpoint& endpoint = {}, PassCounts* counts = nullptr,
    const TranslationHooks& hooks = {});

/// The same with a string for each translation.
std::vector<std::optional<std::string>> translate_pass_views(const std::vector<std::string_view>& queries,
    std::string_view source_code, std::string_view target_code, const ServiceEndpoint& endpoint = {},
    PassCounts* counts = nullptr, const TranslationHooks& hooks = {});

/// POSTs one finished body once and reads its reply; absent when the request or its reply failed.
std::optional<std::vector<std::string>> send_batch(const std::string& body, std::size_t query_count,
    const ServiceEndpoint& endpoint = {}, PassCounts* counts = nullptr);

/// Why a fetch's result gave no translations (`FailureKind::none` when `accepted`).
ServiceFailure failure_of(const FetchResult& result, bool accepted);

/// The translations in a reply: accepted only with status 200 and a body that is a JSON string (one query) or
/// a JSON array of exactly `query_count` strings. The bytes are read as UTF-8 (a byte-order mark skipped, an
/// ill-formed sequence read as "?"); each string becomes a text that ends at its first zero byte.
std::optional<std::vector<std::string>> read_reply(int status, std::string_view body, std::size_t query_count);

} // namespace qj
