#pragma once

// Conversions between texts (GB18030 bytes) and Unicode, and between any two charsets, through iconv.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qj {

/// Converts `bytes` from charset `from` to charset `to` (iconv names); invalid or incomplete input refuses the
/// whole conversion (nullopt), never a partial result.
std::optional<std::string> convert_strict(std::string_view bytes, const char* from, const char* to);

/// Converts leniently: each input sequence that cannot be converted becomes `replacement` (already in `to`),
/// skipping `skip_width` bytes of input (the code-unit width of `from`, 1 for byte charsets).
std::string convert_lenient(
    std::string_view bytes, const char* from, const char* to, std::string_view replacement, std::size_t skip_width = 1);

/// Text to UTF-16 and back; a byte sequence that is no GB18030 character becomes "?" (and vice versa).
std::u16string text_to_utf16(std::string_view text);
/// `text` with each byte that is no GB18030 character (which reads as "?" in the Unicode form) turned into "?",
/// so that the bytes and their Unicode form hold the same characters; every character stays as it is.
std::string with_invalid_bytes_as_question_marks(std::string_view text);
/// For offsets (ascending) into `text_to_utf16(text)`, the byte positions in `text` where the sequences of those
/// units begin (an offset at or beyond the end gives the text's size).
std::vector<std::size_t> text_positions_of_units(std::string_view text, const std::vector<std::size_t>& units);
std::string utf16_to_text(std::u16string_view utf16);

/// Text to UTF-8 and back, leniently as above.
std::string text_to_utf8(std::string_view text);
std::string utf8_to_text(std::string_view utf8);

} // namespace qj
