#include "web/web_address.h"

#include <charconv>
#include <memory>

#include <curl/curl.h>

#include "text/text_primitives.h"

namespace qj {

namespace {

struct UrlDeleter
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText
{
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// One part of a parsed address; nothing when the address lacks it.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    CurlText value;
    if (curl_url_get(url, part, &value.text, flags) != CURLUE_OK || !value.text)
        return std::nullopt;
    return std::string(value.text);
}

// Letters, digits, "-", "." and "_" only: anything else (non-ASCII bytes, "%" escapes) would let the client read
// the name differently from the way it was checked here.
bool is_host_name(std::string_view host)
{
    if (host.empty())
        return false;
    for (const char c : host) {
        const bool letter = c >= 'a' && c <= 'z';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

// Whether the address starts with «scheme://».
bool has_scheme(std::string_view url)
{
    const auto end = url.find("://");
    if (end == std::string_view::npos || end == 0)
        return false;
    for (const char c : url.substr(0, end)) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

struct ParsedAddress
{
    WebAddress address;
    bool has_path_or_query = false;
};

std::optional<ParsedAddress> parse(std::string_view url)
{
    if (url.empty() || url.find('\0') != std::string_view::npos)
        return std::nullopt;
    UrlHandle handle(curl_url());
    if (!handle)
        return std::nullopt;
    // A missing scheme is plain HTTP (libcurl's own default would be HTTPS, and its guess would read
    // "host:8080" as a scheme); the path is taken as written ("//x" and "/../" stay).
    const std::string text = has_scheme(url) ? std::string(url) : "http://" + std::string(url);
    // libcurl would take the path of «http:///path» for the host.
    if (text[text.find("://") + 3] == '/')
        return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS)
        != CURLUE_OK)
        return std::nullopt;

    const auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https"))
        return std::nullopt;
    // A user name would reach the host as that user; a fragment is never sent and hides where the path ends.
    if (url_part(handle.get(), CURLUPART_USER) || url_part(handle.get(), CURLUPART_PASSWORD)
        || url_part(handle.get(), CURLUPART_OPTIONS) || url_part(handle.get(), CURLUPART_FRAGMENT))
        return std::nullopt;

    ParsedAddress parsed;
    WebAddress& address = parsed.address;
    address.secure = *scheme == "https";
    const auto host = url_part(handle.get(), CURLUPART_HOST);
    if (!host)
        return std::nullopt;
    for (const char c : *host)
        address.host += fold_ascii(c);
    const bool ipv6 = address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']';
    // A zone index ("[fe80::1%25eth0]") names an interface of this machine, never a translation service.
    if (ipv6 ? url_part(handle.get(), CURLUPART_ZONEID).has_value() : !is_host_name(address.host))
        return std::nullopt;

    const auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    int number = 0;
    if (!port || std::from_chars(port->data(), port->data() + port->size(), number).ec != std::errc {} || number < 1
        || number > 65535)
        return std::nullopt;
    address.port = number;

    const auto path = url_part(handle.get(), CURLUPART_PATH).value_or("/");
    const auto query = url_part(handle.get(), CURLUPART_QUERY);
    address.path = path.empty() ? "/" : path;
    if (query)
        address.path += "?" + *query;
    parsed.has_path_or_query = address.path != "/";
    return parsed;
}

} // namespace

std::optional<WebAddress> parse_web_address(std::string_view url)
{
    auto parsed = parse(url);
    if (!parsed)
        return std::nullopt;
    return std::move(parsed->address);
}

bool is_service_origin(std::string_view origin)
{
    // The scheme is required here: an origin is joined with a path, never typed as a bare host.
    const auto separator = origin.find("://");
    if (separator == std::string_view::npos)
        return false;
    if (origin.find_first_of("/?#", separator + 3) != std::string_view::npos)
        return false;
    const auto parsed = parse(origin);
    return parsed && !parsed->has_path_or_query;
}

std::string full_url(const WebAddress& address)
{
    return std::string(address.secure ? "https://" : "http://") + address.host + ":" + std::to_string(address.port)
        + address.path;
}

} // namespace qj
