#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qj {

/// Where one request goes.
struct WebAddress
{
    bool secure = false; // https rather than http
    std::string host; // lower case
    int port = 0;
    std::string path; // from the "/" that ends the host part to the end, query included; "/" when there is none
};

/// Reads «scheme://host:port/path?query», where the scheme is "http://" or "https://" in any case or left out and
/// the port may be left out (80, or 443 for https). Nothing when the address names no usable host or port.
std::optional<WebAddress> parse_web_address(std::string_view url);

/// The address written out in full, in the form the HTTP client takes.
std::string full_url(const WebAddress& address);

} // namespace qj
