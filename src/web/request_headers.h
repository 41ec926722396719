#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qj {

/// The browser this client introduces itself as.
inline constexpr char k_user_agent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

/// The request's header block, each line ending in CR LF: the caller's lines first, then Accept, Referer and
/// Accept-Language where the block holds none yet (ignoring case), then Content-Type and Content-Length when a
/// POST carries a body of `post_body_length` bytes (0 for none, and for GET).
std::string request_header_block(std::string_view caller_headers, std::string_view url, std::size_t post_body_length);

/// The header block as the HTTP client's list of lines. Lines that would clear a header the client adds by
/// itself are appended for those the block lacks (Accept, Expect, and for a POST without a body Content-Type and
/// Content-Length), so that the server receives the block and nothing in its place.
std::vector<std::string> client_header_lines(std::string_view block, bool post_without_body);

} // namespace qj
