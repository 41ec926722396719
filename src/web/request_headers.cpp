/*
 * Builds the header block of one request and turns it into the HTTP client's list of header lines.
 * request_header_block keeps the caller's lines first and appends Accept, Referer and
 * Accept-Language only where the block holds no such line yet, plus Content-Type and
 * Content-Length when a body goes with the request. client_header_lines then takes that block,
 * splits it into lines, rewrites headers with no value into the client's "Name;" form, and appends
 * "Name:" lines that clear headers the client would otherwise add itself.
 */
#include "web/request_headers.h"

#include "text/text_primitives.h"

namespace qj {

namespace {
constexpr std::string_view k_line_end = "\r\n";
constexpr std::string_view k_default_accept
    = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
      "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// A position above zero counts as found.
bool block_contains(std::string_view block, std::string_view needle) { return position_of(block, needle, 1, true) > 0; }

// True when a line starts with `name` and the next byte is ':' or ';'. For "Accept", both
// "Accept;" and "Accept: x" match, but "Accepted: x" does not, because the byte after the name
// must be the separator. The size check keeps that byte inside the line.
bool has_header_named(const std::vector<std::string>& lines, std::string_view name)
{
    for (const auto& line : lines) {
        if (line.size() > name.size() && same_bytes(std::string_view(line).substr(0, name.size()), name, true)
            && (line[name.size()] == ':' || line[name.size()] == ';'))
            return true;
    }
    return false;
}

// An empty text counts as blank too, so "Name:" and "Name:  " are treated alike.
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }
} // namespace

std::string request_header_block(std::string_view caller_headers, std::string_view url, std::size_t post_body_length)
{
    std::string block(caller_headers);
    // A last caller line without its CR LF would otherwise run into the first line added here.
    if (!block.empty() && block.back() != '\n')
        block += k_line_end;
    const auto append_line = [&block](std::string_view first, std::string_view second = {}) {
        block += first;
        block += second;
        block += k_line_end;
    };
    if (!block_contains(block, "Accept: "))
        append_line(k_default_accept);
    if (!block_contains(block, "Referer: "))
        append_line("Referer: ", url);
    if (!block_contains(block, "Accept-Language: "))
        append_line("Accept-Language: zh-cn");
    // Added whether or not the caller's lines already hold them.
    if (post_body_length > 0) {
        append_line("Content-Type: application/x-www-form-urlencoded");
        append_line("Content-Length: ", std::to_string(post_body_length));
    }
    return block;
}

std::vector<std::string> client_header_lines(std::string_view block, bool post_without_body)
{
    std::vector<std::string> lines;
    // Splits on '\n' and drops one '\r' before it, so lines ending in CR LF and in a bare LF both
    // work. A last line without '\n' ends at the block's end.
    std::size_t start = 0;
    while (start < block.size()) {
        auto end = block.find('\n', start);
        if (end == std::string_view::npos)
            end = block.size();
        auto line = block.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        start = end + 1;
        // Blank lines between headers are skipped, not passed on.
        if (line.empty())
            continue;
        // The client drops a line of the form "Name:" with nothing after it; "Name;" is how it sends an empty
        // header.
        const auto colon = line.find(':');
        // colon > 0 leaves a line that starts with ':' unchanged. Example: "X-Tag: " becomes
        // "X-Tag;", while "X-Tag: a" stays as it is.
        if (colon != std::string_view::npos && colon > 0 && is_blank(line.substr(colon + 1)))
            lines.push_back(std::string(line.substr(0, colon)) + ";");
        else
            lines.emplace_back(line);
    }
    // These are looked up in the lines themselves, so a default Accept line added by
    // request_header_block means no clearing line for Accept. Expect is cleared unless the caller
    // named it; with no Expect line, the list ends in "Expect:".
    std::vector<std::string_view> cleared { "Accept", "Expect" };
    if (post_without_body) {
        cleared.push_back("Content-Type");
        cleared.push_back("Content-Length");
    }
    for (const auto name : cleared) {
        if (!has_header_named(lines, name))
            lines.push_back(std::string(name) + ":");
    }
    return lines;
}

} // namespace qj
