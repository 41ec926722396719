#pragma once

// Picking values out of loosely structured text and applying lists of replacements.

#include <string>
#include <string_view>

namespace qj {

/// Stand for the start and the end of the text when a delimiter of `text_between` is empty (GBK "#墨禾头#",
/// "#墨禾尾#").
inline constexpr std::string_view k_head_marker = "#\xC4\xAB\xBA\xCC\xCD\xB7#";
inline constexpr std::string_view k_tail_marker = "#\xC4\xAB\xBA\xCC\xCE\xB2#";
/// Separates the items of a `contains_alternatives` list.
inline constexpr std::string_view k_alternatives_separator = "[fg]";

struct BetweenOptions
{
    bool from_right = false;
    long start_offset = 0;
    long end_offset = 0;
    bool keep_apostrophes = false;
};

/// The text between `left` and `right`, searched from `*position` (null, 0 or 1: the beginning), ignoring case.
/// On success `*position` moves just behind the right delimiter, so repeated calls walk through every value.
/// A second attempt without the delimiters' double quotes follows a failed first one.
std::string text_between(std::string_view text, std::string_view left, std::string_view right, long* position = nullptr,
    const BetweenOptions& options = {});

/// Every "''" turned into one double quote, left to right.
std::string quotes_from_apostrophes(std::string_view text);

/// Tests `text` against the "[fg]"-separated items of `list`, ignoring case: any item (`any`) or every item.
bool contains_alternatives(std::string_view text, std::string_view list, bool any);

struct ReplaceEachOptions
{
    bool case_sensitive = false;
    bool fill_from_first = false;
    std::string_view separator = "|";
    long count = -1; ///< below 1: every occurrence
};

/// Applies the replacement lists item by item, each on the text as the earlier items left it.
std::string replace_each(std::string_view text, std::string_view finds, std::string_view replacements,
    const ReplaceEachOptions& options = {});

} // namespace qj
