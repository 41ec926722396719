#pragma once

// Primitives over texts: byte strings of GB18030 (GBK is its subset).
// A byte of 0x80 or above starts a two-byte unit together with the byte after it; every search moves over
// such a unit as a whole, so a match never begins on its second byte. Positions are 1-based byte positions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qj {

/// True for a byte that starts a two-byte unit.
constexpr bool is_lead_byte(unsigned char byte) { return byte >= 0x80; }

/// Byte length of the unit that starts at `index` (2 for a lead byte with a byte after it, else 1).
inline std::size_t unit_length(std::string_view text, std::size_t index)
{
    return is_lead_byte(static_cast<unsigned char>(text[index])) && index + 1 < text.size() ? 2 : 1;
}

/// ASCII-only case folding of one byte.
constexpr char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// Compares two equally long byte runs, optionally ignoring the case of ASCII letters.
bool same_bytes(std::string_view a, std::string_view b, bool ignore_case);

/// First occurrence of `needle` beginning at or after `start` (below 1: 1), or -1.
/// An empty needle gives 1 whenever at least one byte lies at or after `start`, otherwise -1.
long position_of(std::string_view text, std::string_view needle, long start = 1, bool ignore_case = false);

/// Last occurrence lying wholly within the first `before` - 1 bytes (absent: the whole text; 1 or less: none), or -1.
long last_position_of(std::string_view text, std::string_view needle, std::optional<long> before = std::nullopt,
    bool ignore_case = false);

/// Replaces up to `count` occurrences (below 1: all) of `find`, scanning from byte position `start`.
std::string substitute_text(std::string_view text, std::string_view find, std::string_view replacement = {},
    long start = 1, long count = -1, bool case_sensitive = true);

/// The pieces between separators; an empty text gives none, an empty separator the whole text.
std::vector<std::string> split_at(std::string_view text, std::string_view separator);

/// The first `count` bytes (0 or less: empty).
std::string first_bytes(std::string_view text, long count);
/// The last `count` bytes (0 or less: empty).
std::string last_bytes(std::string_view text, long count);
/// `count` bytes from 1-based `start` (absent count: to the end); a start outside the text gives empty.
std::string middle_bytes(std::string_view text, long start, std::optional<long> count = std::nullopt);

/// Removes spaces and full-width spaces (A1 A1) at both ends; tabs stay.
std::string trim_blanks(std::string_view text);

/// Reads a whole number as atoi does (blanks, sign, digits); full-width digits and signs count as ASCII.
/// A text without a leading number gives 0; values beyond the 32-bit range saturate.
std::int32_t read_whole_number(std::string_view text);

/// Replaces full-width digits and signs by their ASCII forms (used before reading numbers).
std::string ascii_from_full_width_digits(std::string_view text);

} // namespace qj
