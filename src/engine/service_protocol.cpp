#include "engine/service_protocol.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/form_encoding.h"
#include "text/pump_events.h"
#include "text/unicode_conversion.h"
#include "web/fetch_url.h"

namespace qj {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view k_utf8_mark = "\xEF\xBB\xBF";

// Length of the well-formed UTF-8 sequence at `i`, or 0; `bad` then receives the length of the maximal
// ill-formed subpart there (at least 1), which is read as one "?".
std::size_t utf8_sequence(std::string_view bytes, std::size_t i, std::size_t& bad)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const bool in_range = i + k < bytes.size()
            && (k == 1 ? byte(i + k) >= low && byte(i + k) <= high : byte(i + k) >= 0x80 && byte(i + k) <= 0xBF);
        if (!in_range) {
            bad = k;
            return 0;
        }
    }
    return length;
}

// The reply bytes as well-formed UTF-8: a leading byte-order mark dropped, each ill-formed subpart made "?".
std::string well_formed_utf8(std::string_view bytes)
{
    if (bytes.substr(0, k_utf8_mark.size()) == k_utf8_mark)
        bytes.remove_prefix(k_utf8_mark.size());
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t length = utf8_sequence(bytes, i, bad);
        if (length == 0) {
            out.push_back('?');
            i += bad;
        } else {
            out.append(bytes, i, length);
            i += length;
        }
    }
    return out;
}

// The strings of a reply as texts, each ending at its first zero byte like every text. They go through one
// conversion together, joined by zero bytes: a reply of 200 strings costs one conversion, not 200.
std::vector<std::string> texts_from_json_strings(const std::vector<const std::string*>& strings)
{
    std::string joined;
    for (const std::string* utf8 : strings) {
        joined.append(*utf8, 0, utf8->find('\0'));
        joined.push_back('\0');
    }
    const bool ascii
        = std::all_of(joined.begin(), joined.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string converted = ascii ? std::move(joined) : utf8_to_text(joined);
    std::vector<std::string> texts;
    texts.reserve(strings.size());
    std::size_t begin = 0;
    for (std::size_t k = 0; k < strings.size(); ++k) {
        const std::size_t end = std::min(converted.find('\0', std::min(begin, converted.size())), converted.size());
        texts.emplace_back(begin < end ? converted.substr(begin, end - begin) : std::string());
        begin = end + 1;
    }
    return texts;
}

} // namespace

std::string service_url(const ServiceEndpoint& endpoint)
{
    std::string_view origin = endpoint.origin;
    while (!origin.empty() && origin.back() == '/')
        origin.remove_suffix(1);
    std::string url(origin);
    url += k_service_path;
    return url;
}

std::string request_body(std::string_view source_code, std::string_view target_code, int request_number,
    const std::vector<std::string>& queries, std::size_t first, std::size_t count)
{
    std::string body = "sl=";
    body += source_code;
    body += "&tl=";
    body += target_code;
    body += "&tc=";
    body += std::to_string(request_number);
    for (std::size_t k = first; k < first + count && k < queries.size(); ++k) {
        body += "&q=";
        body += encode_query(queries[k]);
    }
    return body;
}

std::vector<std::optional<std::string>> translate_pass(const std::vector<std::string>& queries,
    std::string_view source_code, std::string_view target_code, const ServiceEndpoint& endpoint, PassCounts* counts)
{
    std::vector<std::optional<std::string>> translations(queries.size());
    int request_number = 0;
    std::size_t batch_first = 0;
    for (std::size_t k = 0; k < queries.size(); ++k) {
        pump_events();
        const std::size_t batch_size = k + 1 - batch_first;
        if (batch_size < k_batch_limit && k + 1 < queries.size())
            continue;
        ++request_number;
        const std::string body
            = request_body(source_code, target_code, request_number, queries, batch_first, batch_size);
        if (auto reply = send_batch(body, batch_size, endpoint, counts)) {
            for (std::size_t j = 0; j < batch_size; ++j)
                translations[batch_first + j] = std::move((*reply)[j]);
        }
        batch_first = k + 1;
    }
    return translations;
}

std::optional<std::vector<std::string>> send_batch(
    const std::string& body, std::size_t query_count, const ServiceEndpoint& endpoint, PassCounts* counts)
{
    FetchRequest request;
    request.url = service_url(endpoint);
    request.method = "POST";
    request.proxy = endpoint.proxy;
    request.body = body;
    request.timeout_seconds = endpoint.timeout_seconds;
    const auto started = Clock::now();
    const FetchResult result = fetch(request);
    const auto waited = Clock::now() - started;
    auto translations = read_reply(result.status, result.body, query_count);
    if (counts) {
        counts->waiting += waited;
        ++counts->requests_sent;
        if (!translations)
            ++counts->requests_failed;
    }
    return translations;
}

std::optional<std::vector<std::string>> read_reply(int status, std::string_view body, std::size_t query_count)
{
    if (status != 200 || query_count == 0)
        return std::nullopt;
    const nlohmann::json json = nlohmann::json::parse(well_formed_utf8(body), nullptr, false);
    std::vector<const std::string*> strings;
    if (json.is_string() && query_count == 1) {
        strings.push_back(&json.get_ref<const std::string&>());
    } else {
        if (!json.is_array() || json.size() != query_count)
            return std::nullopt;
        strings.reserve(query_count);
        for (const auto& item : json) {
            if (!item.is_string())
                return std::nullopt;
            strings.push_back(&item.get_ref<const std::string&>());
        }
    }
    return texts_from_json_strings(strings);
}

} // namespace qj
