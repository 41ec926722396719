/*
 * A loopback HTTP fake of a web translation service, plus a socket that never answers and a helper
 * for an origin that refuses connections. The constructor registers one POST handler, binds a free
 * port, runs the listening loop on its own thread and waits until it runs. Each request is read
 * with a size cap, checked against the protocol, recorded under the mutex together with a snapshot
 * of the current settings, optionally delayed, and then answered with a fault or with dictionary
 * and toy translations encoded by reply_body. Setters only change the shared State under the
 * mutex; the destructor wakes delayed handlers, stops the server and joins.
 */
#include "support/fake_translation_service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace qj::testing {

namespace {

// The only path served; query_string_ok also requires the part of the target before "?" to equal
// it.
const std::string k_path = "/translate_a/t";

// The value of one hexadecimal digit, or -1 for any other character, which makes percent_decode
// fail.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Strict percent-decoding: a "%" must be followed by two hexadecimal digits; "+" is not a space here.
bool percent_decode(std::string_view in, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        // Two more characters are needed: "%4" (size 2, i 0) fails because 0 + 2 >= 2, while "%41"
        // decodes to "A".
        if (i + 2 >= in.size())
            return false;
        int hi = hex_value(in[i + 1]);
        int lo = hex_value(in[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        // "%E4" gives 14 * 16 + 4 = 228, a single byte; a multi-byte UTF-8 character arrives as
        // several escapes in a row.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// Splits at "&" and checks the protocol's order: sl, tl, tc, then one q per query.
bool parse_body(const std::string& body, ServiceRequest& request)
{
    // Cuts at every "&". An empty body gives one empty field, and a trailing "&" leaves an empty
    // last field that then fails as a q.
    std::vector<std::string_view> fields;
    std::string_view rest(body);
    while (true) {
        std::size_t amp = rest.find('&');
        fields.push_back(rest.substr(0, amp));
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    // sl, tl, tc and at least one q; a body without any query is malformed.
    if (fields.size() < 4)
        return false;
    // The field must begin with the key and "="; "sl=" gives an empty value, which sl and tl
    // accept but tc does not.
    auto value_of = [](std::string_view field, std::string_view key, std::string_view& value) {
        if (field.size() < key.size() + 1 || field.substr(0, key.size()) != key || field[key.size()] != '=')
            return false;
        value = field.substr(key.size() + 1);
        return true;
    };
    std::string_view value;
    if (!value_of(fields[0], "sl", value))
        return false;
    request.source = std::string(value);
    if (!value_of(fields[1], "tl", value))
        return false;
    request.target = std::string(value);
    if (!value_of(fields[2], "tc", value) || value.empty())
        return false;
    // tc must be all digits, so stoi never sees a sign, a space or a letter.
    for (char c : value) {
        if (c < '0' || c > '9')
            return false;
    }
    request.request_number = std::stoi(std::string(value));
    for (std::size_t i = 3; i < fields.size(); ++i) {
        std::string decoded;
        // Each q is decoded first, and then its raw form is checked: "%" may appear because it
        // starts an escape, but a space or a "+" makes the request malformed.
        if (!value_of(fields[i], "q", value) || !percent_decode(value, decoded))
            return false;
        // Only letters, digits and ". _ -" may travel unescaped.
        for (char c : value) {
            bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.'
                || c == '_' || c == '-' || c == '%';
            if (!plain)
                return false;
        }
        request.queries.push_back(std::move(decoded));
    }
    return true;
}

// The query string of the target itself (the form body must not count), key by key.
bool query_string_ok(const std::string& target)
{
    // The target must be exactly k_path, then "?", then the query string.
    const std::size_t question = target.find('?');
    if (question == std::string::npos || target.substr(0, question) != k_path)
        return false;
    std::map<std::string, std::string> params;
    std::string_view rest = std::string_view(target).substr(question + 1);
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view field = rest.substr(0, amp);
        std::size_t eq = field.find('=');
        // A field without "=" fails, and so does a key seen twice. This includes the empty field
        // between "&&", while a trailing "&" just ends the loop.
        if (eq == std::string_view::npos || !params.emplace(field.substr(0, eq), field.substr(eq + 1)).second)
            return false;
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    // The query must hold these five exact values plus one more parameter, "key", of 39
    // characters, so six parameters in all.
    const std::map<std::string, std::string> fixed
        = { { "anno", "3" }, { "client", "te_lib" }, { "format", "html" }, { "v", "1.0" }, { "logld", "v17" } };
    for (const auto& [key, value] : fixed) {
        if (params.count(key) == 0 || params[key] != value)
            return false;
    }
    return params.size() == fixed.size() + 1 && params.count("key") == 1 && params["key"].size() == 39;
}

// Escapes the five characters that html_unescape reads back, and no others.
std::string html_escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// A query is HTML (requests say format=html): its character references stand for their characters, which the
// reply escapes again. Only the references the reply itself writes are read.
std::string html_unescape(std::string_view text)
{
    static constexpr std::pair<std::string_view, char> references[]
        = { { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' }, { "&#39;", '\'' } };
    std::string out;
    // Works left to right. An "&" that starts none of the five references is copied as it is, so
    // "&nbsp;" stays unchanged, and "&amp;lt;" becomes "&lt;" because scanning resumes after the
    // replaced reference.
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        if (text[at] == '&') {
            for (const auto& [reference, character] : references) {
                if (text.substr(at, reference.size()) == reference) {
                    out.push_back(character);
                    at += reference.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out.push_back(text[at++]);
    }
    return out;
}

// Sentences of a query as the service sees them: cut behind ". ", "! ", "? " and the full-width marks.
std::vector<std::string> sentences_of(std::string_view query)
{
    // For "Hi. Yo! ok" this gives "Hi.", "Yo!" and "ok". "3.5" is not cut because no space
    // follows, and a mark at the very end never cuts.
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < query.size(); ++i) {
        current.push_back(query[i]);
        bool end = false;
        if ((query[i] == '.' || query[i] == '!' || query[i] == '?') && i + 1 < query.size() && query[i + 1] == ' ') {
            end = true;
        }
        // Each full-width mark is three UTF-8 bytes, compared with the tail of the sentence after
        // every byte, so these marks cut without a following space.
        for (std::string_view mark : { "\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F" }) { // 。！？
            if (current.size() >= 3 && std::string_view(current).substr(current.size() - 3) == mark)
                end = true;
        }
        // Runs of spaces after the cut are skipped, so no sentence starts with a space and none is
        // empty.
        if (end && i + 1 < query.size()) {
            out.push_back(current);
            current.clear();
            while (i + 1 < query.size() && query[i + 1] == ' ')
                ++i;
        }
    }
    if (!current.empty())
        out.push_back(current);
    return out;
}

} // namespace

// The largest request body the service takes.
constexpr std::size_t k_largest_body = 1 << 20;

// Owned by a shared_ptr. The handler and the threads use a raw pointer to it, which stays valid
// because the destructor joins the thread before the State is released.
struct FakeTranslationService::State
{
    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Guards every field from here down; server, thread and port are set once in the constructor.
    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    Mapping mapping = Mapping::Prefix;
    std::map<std::string, std::string> dictionary;
    Fault fault = Fault::None;
    int fault_request = 0;
    int delay_ms = 0;
    // 1-based count of requests since clear_requests; set_fault's only_request is compared with
    // it.
    int received = 0;
    std::function<int(const ServiceRequest&)> delay_rule;
    std::function<Fault(const ServiceRequest&, int)> fault_rule;
    // Keyed by the whole body, tc included, so a retry counts as a later attempt only if its body
    // is byte for byte the same.
    std::map<std::string, int> arrivals; // body → how often it arrived
    std::string retry_after;
    std::vector<ServiceRequest> requests;

    // Sleeps for `ms` or until the service stops; false when it stops.
    bool wait_ms(int ms)
    {
        std::unique_lock lock(mutex);
        // The predicate wait returns true when stopping was set, so the negation gives false as
        // soon as the service stops.
        return !stopping_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
    }
};

FakeTranslationService::FakeTranslationService()
    : state_(std::make_shared<State>())
{
    State* s = state_.get();
    // The body is read through a content reader: the library refuses form bodies over 8 KB before a plain
    // handler runs, and a batch of 200 real sentences is several times that. Like the real service, it still
    // refuses a body far beyond any batch of sentences.
    using Reader = httplib::ContentReader;
    // The content reader allows bodies larger than the library's limit for form bodies; the
    // handler applies its own cap of 1 MiB.
    s->server.Post(k_path, [s](const httplib::Request& req, httplib::Response& res, const Reader& content_reader) {
        ServiceRequest request;
        request.path_and_query = req.target;
        content_reader([&](const char* data, std::size_t length) {
            // Chunks are appended while the size is at most 1 MiB, so the body can exceed the cap
            // by one chunk, which is enough for the check below to reply 413. A body of exactly 1
            // MiB still passes.
            if (request.body.size() <= k_largest_body) // beyond it, the rest is read and dropped
                request.body.append(data, length);
            return true;
        });
        if (request.body.size() > k_largest_body) {
            res.status = 413;
            res.set_content("<html><body>413. That's an error.</body></html>", "text/html");
            return;
        }
        // parse_body may fill source, target and some queries before it fails; the request is
        // recorded as it is either way.
        request.well_formed = query_string_ok(req.target) && parse_body(request.body, request);

        Fault fault;
        int delay;
        Mapping mapping;
        std::map<std::string, std::string> dictionary;
        std::string retry_after;
        {
            std::lock_guard lock(s->mutex);
            // Both counts are taken under the lock and start at 1.
            const int number = ++s->received;
            const int attempt = ++s->arrivals[request.body];
            // only_request 0 means every request gets the fault.
            fault = (s->fault_request == 0 || s->fault_request == number) ? s->fault : Fault::None;
            if (s->fault_rule)
                fault = s->fault_rule(request, attempt);
            delay = s->delay_rule ? s->delay_rule(request) : s->delay_ms;
            retry_after = s->retry_after;
            mapping = s->mapping;
            // Copies, so the reply is built without the lock and a setter called during a delay
            // does not change this reply.
            dictionary = s->dictionary;
            // Recorded before the delay, the 400 check and any fault, so malformed, stalled and
            // refused requests all appear in requests().
            s->requests.push_back(request);
        }
        // When the service stops during the delay, the handler returns without filling the
        // response.
        if (delay > 0 && !s->wait_ms(delay))
            return;
        // A malformed request gets 400 whatever fault was chosen; only the delay still applies to
        // it.
        if (!request.well_formed) {
            res.status = 400;
            res.set_content("<html><body>400. That's an error.</body></html>", "text/html");
            return;
        }
        switch (fault) {
        case Fault::None:
        case Fault::ShortArray:
            break;
        case Fault::Stall:
            // Waits for up to an hour, or until the destructor sets stopping, and returns without
            // a reply.
            s->wait_ms(60 * 60 * 1000);
            return;
        case Fault::Unavailable:
        case Fault::NotFound:
        case Fault::BadGateway:
            res.status = fault == Fault::Unavailable ? 503 : fault == Fault::NotFound ? 404 : 502;
            if (fault == Fault::Unavailable && !retry_after.empty())
                res.set_header("Retry-After", retry_after);
            res.set_content("<html><body>Service error</body></html>", "text/html");
            return;
        case Fault::TooManyRequests:
            if (!retry_after.empty())
                res.set_header("Retry-After", retry_after);
            res.status = 429;
            res.set_content("<html><body>Our systems have detected unusual traffic. <form>captcha</form></body></html>",
                "text/html");
            return;
        case Fault::ForbiddenJson:
            res.status = 403;
            res.set_content(
                R"({"error":{"code":403,"message":"The request is missing a valid API key.","status":"PERMISSION_DENIED"}})",
                "application/json");
            return;
        case Fault::HtmlPage:
            res.status = 200;
            res.set_content("<html><head><title>\"Sorry\"</title></head><body>\"a\",\"b\"</body></html>", "text/html");
            return;
        case Fault::NotJson:
            res.status = 200;
            res.set_content("[\"unterminated", "application/json");
            return;
        case Fault::DropConnection:
            // The provider announces 1000 bytes and fails on its first call, so the connection
            // ends before the body is complete.
            res.set_content_provider(
                1000, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }

        std::vector<std::string> translations;
        for (const auto& sent : request.queries) {
            // Dictionary entries are looked up as sent, then as the characters the query stands for.
            const std::string query = html_unescape(sent);
            // Looked up as sent first, then in its unescaped form, so a key can be written either
            // way.
            auto found = dictionary.find(sent);
            if (found == dictionary.end())
                found = dictionary.find(query);
            std::string translated;
            if (found != dictionary.end()) {
                translated = html_escape(found->second);
            } else {
                // With several sentences each becomes "<i>original</i> <b>translation</b>", joined
                // by spaces. With Prefix and tl "de", "Hi. Yo" gives "<i>Hi.</i> <b>de:Hi.</b>
                // <i>Yo</i> <b>de:Yo</b>"; the tags stay unescaped and only the text is escaped.
                const auto parts = sentences_of(query);
                if (parts.size() > 1) {
                    for (std::size_t i = 0; i < parts.size(); ++i) {
                        if (i > 0)
                            translated += " ";
                        translated += "<i>" + html_escape(parts[i]) + "</i> <b>"
                            + html_escape(toy_translation(parts[i], request.source, request.target, mapping)) + "</b>";
                    }
                } else {
                    translated = html_escape(toy_translation(query, request.source, request.target, mapping));
                }
            }
            translations.push_back(std::move(translated));
        }
        // With one query, ShortArray leaves nothing, and forcing the array makes the reply "[]"
        // rather than a bare string.
        const bool short_array = fault == Fault::ShortArray;
        if (short_array && !translations.empty())
            translations.pop_back();
        res.set_content(reply_body(translations, short_array), "application/json; charset=UTF-8");
    });
    // Binding to any port returns the chosen port; a value not above 0 skips the wait below, so a
    // failed bind cannot hang the constructor.
    s->port = s->server.bind_to_any_port("127.0.0.1");
    s->thread = std::thread([s] { s->server.listen_after_bind(); });
    // A stop before the listening loop runs would be lost and the destructor would wait forever.
    while (s->port > 0 && !s->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeTranslationService::~FakeTranslationService()
{
    {
        // stopping is set under the lock before the notify, so a handler that is just about to
        // wait still sees it.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->stopping_cv.notify_all();
    // Handlers in a delay or a stall were woken above, so stop can end the listening loop and the
    // join returns.
    state_->server.stop();
    if (state_->thread.joinable())
        state_->thread.join();
}

std::string FakeTranslationService::origin() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void FakeTranslationService::set_mapping(Mapping mapping)
{
    std::lock_guard lock(state_->mutex);
    state_->mapping = mapping;
}

void FakeTranslationService::set_dictionary(std::map<std::string, std::string> utf8_translations)
{
    std::lock_guard lock(state_->mutex);
    state_->dictionary = std::move(utf8_translations);
}

void FakeTranslationService::set_fault(Fault fault, int only_request)
{
    std::lock_guard lock(state_->mutex);
    state_->fault = fault;
    state_->fault_request = only_request;
}

void FakeTranslationService::set_delay_ms(int delay_ms)
{
    std::lock_guard lock(state_->mutex);
    state_->delay_ms = delay_ms;
}

void FakeTranslationService::set_delay_rule(std::function<int(const ServiceRequest&)> rule)
{
    std::lock_guard lock(state_->mutex);
    state_->delay_rule = std::move(rule);
}

void FakeTranslationService::set_fault_rule(std::function<Fault(const ServiceRequest&, int)> rule)
{
    std::lock_guard lock(state_->mutex);
    state_->fault_rule = std::move(rule);
}

// Replaces any earlier fault rule. With attempts 2, the first and second arrival of a body get the
// fault and the third is answered.
void FakeTranslationService::refuse_first_attempts(int attempts, Fault fault)
{
    set_fault_rule([attempts, fault](const ServiceRequest&, int attempt) {
        return attempt <= attempts ? fault : Fault::None;
    });
}

void FakeTranslationService::set_retry_after(std::string value)
{
    std::lock_guard lock(state_->mutex);
    state_->retry_after = std::move(value);
}

std::vector<ServiceRequest> FakeTranslationService::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

int FakeTranslationService::request_count() const
{
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->requests.size());
}

// Also resets the request numbering and the arrival counts, so only_request and attempts count
// from 1 again.
void FakeTranslationService::clear_requests()
{
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
    state_->received = 0;
    state_->arrivals.clear();
}

std::string FakeTranslationService::rotate(std::string_view utf8)
{
    constexpr char32_t first_han = 0x4E00, last_han = 0x9FA5;
    // The range holds 0x9FA5 - 0x4E00 + 1 = 20902 code points, so half is 10451 and a shift by
    // half done twice returns every character.
    constexpr char32_t half = (last_han - first_han + 1) / 2;
    std::string out(utf8);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        if (c >= 'a' && c <= 'z') {
            // ROT13: 'a' becomes 'n', and 'n' becomes 'a'.
            c = static_cast<char>('a' + (c - 'a' + 13) % 26);
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>('A' + (c - 'A' + 13) % 26);
        } else if ((static_cast<unsigned char>(c) & 0xF0) == 0xE0 && i + 2 < out.size()) {
            // A three-byte sequence; only those in the Han range turn.
            const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(out[k])); };
            // Decodes a three-byte sequence with a 0xE0 to 0xEF lead byte. The index then skips
            // both continuation bytes whether or not the character was turned.
            char32_t code = ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
            if (code >= first_han && code <= last_han) {
                // U+4E00 becomes U+4E00 + 10451, and U+4E00 + 10451 wraps back to U+4E00.
                code = first_han + (code - first_han + half) % (2 * half);
                out[i] = static_cast<char>(0xE0 | (code >> 12));
                out[i + 1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out[i + 2] = static_cast<char>(0x80 | (code & 0x3F));
            }
            i += 2;
        }
    }
    return out;
}

std::string FakeTranslationService::full_width(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() * 3);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            // U+FF21 + (c - 'A') for both cases: the full-width forms keep ASCII's order and distances.
            const char32_t code = 0xFF21 + static_cast<char32_t>(c - 'A');
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            continue;
        }
        // A lead byte 0xEF supplies the high nibble F; the code point is rebuilt from the two
        // bytes that follow.
        if (static_cast<unsigned char>(c) == 0xEF && i + 2 < utf8.size()) {
            const char32_t code = ((static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6)
                | (static_cast<unsigned char>(utf8[i + 2]) & 0x3F) | 0xF000;
            if ((code >= 0xFF21 && code <= 0xFF3A) || (code >= 0xFF41 && code <= 0xFF5A)) {
                // U+FF41 gives 'A' + 32, that is 'a'; other sequences with an 0xEF lead byte are
                // copied byte by byte.
                out.push_back(static_cast<char>('A' + (code - 0xFF21)));
                i += 2;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

// With Prefix, sl "en" and tl "de", "hi" becomes "de:hi" and "en:hi" becomes "hi".
std::string FakeTranslationService::toy_translation(
    std::string_view query, std::string_view source, std::string_view target, Mapping mapping)
{
    if (mapping == Mapping::Identity)
        return std::string(query);
    if (mapping == Mapping::Rotate)
        return rotate(query);
    if (mapping == Mapping::FullWidth)
        return full_width(query);
    const std::string back = std::string(source) + ":";
    if (query.substr(0, back.size()) == back)
        return std::string(query.substr(back.size()));
    return std::string(target) + ":" + std::string(query);
}

std::string FakeTranslationService::reply_body(const std::vector<std::string>& translations, bool force_array)
{
    // A single translation becomes a bare JSON string unless an array is forced; zero or several
    // always become an array.
    nlohmann::json json
        = translations.size() == 1 && !force_array ? nlohmann::json(translations[0]) : nlohmann::json(translations);
    // With no ASCII-only output, non-ASCII text stays UTF-8, and invalid UTF-8 is replaced rather
    // than throwing.
    const std::string dumped = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(dumped.size());
    for (char c : dumped) {
        switch (c) {
        case '<':
            out += "\\u003c";
            break;
        case '>':
            out += "\\u003e";
            break;
        case '&':
            out += "\\u0026";
            break;
        case '=':
            out += "\\u003d";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// A listening socket, a pipe whose read end wakes the accept loop, and the accepted descriptors,
// which are held open until destruction.
struct SilentService::State
{
    int listener = -1;
    int port = 0;
    int wake[2] = { -1, -1 };
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<int> accepted;
};

SilentService::SilentService()
    : state_(std::make_shared<State>())
{
    State* s = state_.get();
    // Binds to port 0 on loopback, so the system picks a free port, read back with getsockname.
    s->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // If any step fails, the constructor returns with port 0 and no thread; the destructor then
    // skips the join and closes only descriptors that were opened.
    if (s->listener < 0 || ::bind(s->listener, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(s->listener, 64) != 0
        || ::getsockname(s->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(s->wake) != 0)
        return;
    s->port = ntohs(address.sin_port);
    s->thread = std::thread([s] {
        for (;;) {
            pollfd fds[2] = { { s->listener, POLLIN, 0 }, { s->wake[0], POLLIN, 0 } };
            // A poll error or any event on the wake pipe ends the loop.
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
                return;
            const int connection = ::accept(s->listener, nullptr, nullptr);
            if (connection >= 0) {
                std::lock_guard lock(s->mutex);
                s->accepted.push_back(connection); // held open, never read from or answered
            }
        }
    });
}

SilentService::~SilentService()
{
    State* s = state_.get();
    if (s->thread.joinable()) {
        const char byte = 0;
        (void)!::write(s->wake[1], &byte, 1);
        s->thread.join();
    }
    // Closed only after the join, so the thread can no longer add to the list.
    for (const int fd : s->accepted)
        ::close(fd);
    for (const int fd : { s->listener, s->wake[0], s->wake[1] }) {
        if (fd >= 0)
            ::close(fd);
    }
}

std::string SilentService::origin() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

int SilentService::connections() const
{
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->accepted.size());
}

// Binds port 0 so the system picks a port, reads it back and closes the socket; if binding fails
// the port stays 1.
std::string refusing_origin()
{
    // A port bound and closed again: nothing listens there right after.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port);
}

} // namespace qj::testing
