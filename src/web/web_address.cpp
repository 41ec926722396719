#include "web/web_address.h"

#include <charconv>

#include "text/text_primitives.h"

namespace qj {

namespace {
constexpr std::string_view k_http = "http://";
constexpr std::string_view k_https = "https://";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && same_bytes(text.substr(0, prefix.size()), prefix, true);
}

// "ftp://..." and the like: a scheme this client does not speak, not a host called "ftp".
bool has_other_scheme(std::string_view url)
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

// Letters, digits, "-", "." and "_" only: anything else ("@", "?", blanks, control bytes) would let the
// client read the address differently from the way it was split here.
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

// Decimal digits only, 1 to 65535; an empty port means the scheme's own.
std::optional<int> read_port(std::string_view text, int default_port)
{
    if (text.empty())
        return default_port;
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc {} || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}
} // namespace

std::optional<WebAddress> parse_web_address(std::string_view url)
{
    WebAddress address;
    std::size_t host_start = 0;
    if (starts_with_ignoring_case(url, k_http)) {
        host_start = k_http.size();
    } else if (starts_with_ignoring_case(url, k_https)) {
        host_start = k_https.size();
        address.secure = true;
    } else if (has_other_scheme(url)) {
        return std::nullopt;
    }

    // The path starts at the slash that ends the host part: searching the whole address for the host name
    // instead would stop inside the scheme for a host such as "t" or "p".
    const auto slash = url.find('/', host_start);
    const auto host_part = url.substr(host_start, slash == std::string_view::npos ? slash : slash - host_start);
    address.path = slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));

    const auto colon = host_part.find(':');
    for (const char c : host_part.substr(0, colon))
        address.host += fold_ascii(c);
    if (!is_host_name(address.host))
        return std::nullopt;

    const int default_port = address.secure ? 443 : 80;
    const auto port
        = read_port(colon == std::string_view::npos ? std::string_view {} : host_part.substr(colon + 1), default_port);
    if (!port)
        return std::nullopt;
    address.port = *port;
    return address;
}

std::string full_url(const WebAddress& address)
{
    return std::string(address.secure ? k_https : k_http) + address.host + ":" + std::to_string(address.port)
        + address.path;
}

} // namespace qj
