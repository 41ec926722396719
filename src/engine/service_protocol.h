#pragma once

// Talking to the web translation service: queries go out 200 to a form-encoded POST, and each reply is read
// as JSON, one translation per query. A request that fails gives no translation for its queries.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/translation_settings.h"

namespace qj {

/// Path and query of every request; only the origin in front of it varies.
inline constexpr std::string_view k_service_path
    = "/translate_a/t?anno=3&client=te_lib&format=html&v=1.0&key=AIzaSyBOti4mM-6x9WDnZIjIeyEU21OpBXqWBgw&logld=v17";

/// Most queries that one request carries.
inline constexpr std::size_t k_batch_limit = 200;

/// What the requests of one or more passes came to.
struct PassCounts
{
    int requests_sent = 0;
    int requests_failed = 0;
    std::chrono::nanoseconds waiting { 0 }; ///< time spent in requests, waiting for the service
};

/// The URL that requests go to: the endpoint's origin (without a trailing "/") and the fixed path and query.
std::string service_url(const ServiceEndpoint& endpoint);

/// "sl=…&tl=…&tc=N" followed by "&q=" and the form encoding of each query.
std::string request_body(std::string_view source_code, std::string_view target_code, int request_number,
    const std::vector<std::string>& queries, std::size_t first, std::size_t count);

/// Translates every query, `k_batch_limit` to a request numbered from 1, letting the user interface handle its
/// events once per query. Entry k is the translation of query k, or absent when its request failed.
std::vector<std::optional<std::string>> translate_pass(const std::vector<std::string>& queries,
    std::string_view source_code, std::string_view target_code, const ServiceEndpoint& endpoint = {},
    PassCounts* counts = nullptr);

/// POSTs one finished body and reads its reply; absent when the request or its reply failed.
std::optional<std::vector<std::string>> send_batch(const std::string& body, std::size_t query_count,
    const ServiceEndpoint& endpoint = {}, PassCounts* counts = nullptr);

/// The translations in a reply: accepted only with status 200 and a body that is a JSON string (one query) or
/// a JSON array of exactly `query_count` strings. The bytes are read as UTF-8 (a byte-order mark skipped, an
/// ill-formed sequence read as "?"); each string becomes a text that ends at its first zero byte.
std::optional<std::vector<std::string>> read_reply(int status, std::string_view body, std::size_t query_count);

} // namespace qj
