#pragma once

// A loopback fake of the web translation service. It checks the path and the query keys, parses the form body
// exactly and answers as the real service does (a bare JSON string for one query, an array for several,
// annotated sentences, HTML escaping, JSON escapes of < > & =), with a predictable toy translation.
// Faults can be switched on for every request or for the Nth request only.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qj::testing {

/// How queries are translated.
enum class Mapping {
    /// "<tl>:" + query; a query that starts with "<sl>:" loses that prefix instead (the way back), so a
    /// pass into a language and one back give the original query.
    Prefix,
    /// The query comes back unchanged (still escaped and annotated like a real reply).
    Identity,
    /// Letters turned half-way round their alphabet: ASCII letters by 13 (ROT13), the Chinese characters
    /// U+4E00 to U+9FA5 by half that range. Every other character stays. Doing it twice gives the query back, and
    /// a translation never holds its own query, so tests can predict every piece.
    Rotate,
    /// ASCII letters turned into full-width letters (U+FF21 to U+FF3A, U+FF41 to U+FF5A) and full-width letters
    /// back; everything else stays. Like the real service into Chinese, translations of English are not ASCII.
    FullWidth,
};

enum class Fault {
    None,
    Stall, ///< never answers (until the service stops)
    TooManyRequests, ///< 429 with an HTML captcha page
    ForbiddenJson, ///< 403 with {"error":{...}}
    HtmlPage, ///< 200 carrying an HTML page
    ShortArray, ///< one string fewer than queries
    DropConnection, ///< the connection closes before the reply is complete
    NotJson, ///< 200 with a body that is no JSON at all
    Unavailable, ///< 503 with an HTML page
    NotFound, ///< 404 with an HTML page
    BadGateway, ///< 502 with an HTML page
};

struct ServiceRequest
{
    std::string path_and_query;
    std::string body;
    std::string source, target; ///< sl and tl
    int request_number = 0; ///< tc
    std::vector<std::string> queries; ///< UTF-8, percent-decoded
    bool well_formed = false; ///< path, query keys and body as the protocol wants
};

class FakeTranslationService
{
public:
    FakeTranslationService();
    ~FakeTranslationService();
    FakeTranslationService(const FakeTranslationService&) = delete;
    FakeTranslationService& operator=(const FakeTranslationService&) = delete;

    /// "http://127.0.0.1:<port>".
    std::string origin() const;

    void set_mapping(Mapping mapping);
    /// Exact UTF-8 translations that take precedence over the mapping.
    void set_dictionary(std::map<std::string, std::string> utf8_translations);
    /// A fault for every request (`only_request` 0) or for the Nth request received (1-based) only.
    void set_fault(Fault fault, int only_request = 0);
    /// Milliseconds to wait before each answer.
    void set_delay_ms(int delay_ms);
    /// Milliseconds to wait before answering a given request (taking the place of `set_delay_ms`); empty: none.
    void set_delay_rule(std::function<int(const ServiceRequest& request)> rule);
    /// The fault for a given request and how often its body has arrived so far (1 the first time), taking the
    /// place of `set_fault` while set; empty: none.
    void set_fault_rule(std::function<Fault(const ServiceRequest& request, int attempt)> rule);
    /// The first `attempts` arrivals of every request body get `fault`; later ones are answered.
    void refuse_first_attempts(int attempts, Fault fault = Fault::TooManyRequests);
    /// The Retry-After header of 429 and 503 replies ("2", an HTTP date); empty: none.
    void set_retry_after(std::string value);

    std::vector<ServiceRequest> requests() const;
    int request_count() const;
    void clear_requests();

    /// `Mapping::Rotate` of a UTF-8 text.
    static std::string rotate(std::string_view utf8);
    /// `Mapping::FullWidth` of a UTF-8 text.
    static std::string full_width(std::string_view utf8);
    /// The translation of one UTF-8 query as the service gives it before escaping.
    static std::string toy_translation(
        std::string_view query, std::string_view source, std::string_view target, Mapping mapping);
    /// The reply body for a list of translated strings: a bare string for one (unless `force_array`), an array
    /// otherwise, with the service's JSON escapes.
    static std::string reply_body(const std::vector<std::string>& translations, bool force_array = false);

private:
    struct State;
    std::shared_ptr<State> state_;
};

/// A loopback socket that accepts every connection and never answers: a service that swallows requests.
class SilentService
{
public:
    SilentService();
    ~SilentService();
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;

    /// "http://127.0.0.1:<port>".
    std::string origin() const;
    /// Connections accepted so far.
    int connections() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

/// An origin on 127.0.0.1 where nothing listens: every connection is refused.
std::string refusing_origin();

} // namespace qj::testing
