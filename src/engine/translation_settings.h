#pragma once

// What one translation is asked to do, where the service is, and what came of it.

#include <array>
#include <functional>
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

/// One translation's choices. Out-of-range values fall back as `translate_text` describes.
struct TranslationSettings {
    int source_language = 0;
    std::optional<int> target_language;
    int cycle_count = 1;
    bool stop_at_target = false;
    bool professional_mode = false;
    int translation_option = 0; ///< 中文到英文, 中文到无空格英文, 英文到简体, 英文到繁体
    int min_phrase_length = 0;
};

/// Where requests go. The path and query of the endpoint are fixed; only the origin and the proxy vary.
struct ServiceEndpoint {
    std::string origin = "https://translate.googleapis.com"; ///< scheme://host[:port]
    std::string proxy; ///< host:port, empty for a direct connection
    int timeout_seconds = 0; ///< 0: the default of 90
};

/// What a translation did, for the windows and the command line to tell the user.
struct TranslationReport {
    int pieces = 0; ///< pieces found in the text
    int requests_sent = 0;
    int requests_failed = 0;
    int pieces_untranslated = 0; ///< pieces that kept their source text because a request failed
    double service_seconds = 0; ///< time spent waiting for the service's replies
};

/// A translation as the windows and the batch run call it: text and settings in, translated text out, with an
/// optional report. The program binds it to `translate_text` with the configured service endpoint.
using Translator = std::function<std::string(std::string_view text, const TranslationSettings& settings,
                                             TranslationReport* report)>;

} // namespace qj
