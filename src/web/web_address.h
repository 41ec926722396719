#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qj {

/// Where one request goes.
struct WebAddress
{
    bool secure = false; // https rather than http
    std::string host; // lower case; an IPv6 literal keeps its brackets ("[::1]")
    int port = 0;
    std::string path; // from the "/" that ends the host part to the end, query included; "/" when there is none
};

/// Reads «scheme://host:port/path?query» with libcurl's URL parser, where the scheme is "http://" or "https://"
/// in any case or left out and the port may be left out (80, or 443 for https). The host is a name of letters,
/// digits, "-", "." and "_", or an IPv6 literal in brackets. Nothing when the address names no usable host or
/// port, carries a user name, a fragment or a zero byte, or names another scheme.
std::optional<WebAddress> parse_web_address(std::string_view url);

/// Whether `origin` is «scheme://host[:port]» as `parse_web_address` reads it, scheme required, nothing after the
/// port: what a service origin setting may hold.
bool is_service_origin(std::string_view origin);

/// The address written out in full, in the form the HTTP client takes.
std::string full_url(const WebAddress& address);

} // namespace qj
