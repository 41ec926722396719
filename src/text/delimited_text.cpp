/*
 * Picks delimited values out of text and applies lists of replacements, using the primitives'
 * case-insensitive search and substitution. text_between works with 1-based positions and returns
 * its end position through the caller's pointer so repeated calls walk a text. When a delimiter is
 * empty, the text is framed with head and tail markers. contains_alternatives and replace_each
 * split their lists and test or substitute item by item.
 */
#include "text/delimited_text.h"

#include <algorithm>
#include <vector>

#include "text/text_primitives.h"

namespace qj {

std::string quotes_from_apostrophes(std::string_view text) { return substitute_text(text, "''", "\""); }

std::string text_between(
    std::string_view text, std::string_view left, std::string_view right, long* position, const BetweenOptions& options)
{
    std::string l = options.keep_apostrophes ? std::string(left) : quotes_from_apostrophes(left);
    std::string r = options.keep_apostrophes ? std::string(right) : quotes_from_apostrophes(right);
    // Only an empty delimiter needs a framed copy; otherwise the caller's text is searched in place, so walking
    // through a long text with `position` costs no copy per step.
    std::string framed;
    std::string_view t = text;
    // An empty left delimiter becomes the head marker written before the text, and an empty right
    // one the tail marker after it, so the value runs from the text's start or to its end.
    if (l.empty() || r.empty()) {
        if (l.empty()) {
            l = k_head_marker;
            framed = k_head_marker;
        }
        framed.append(text);
        if (r.empty()) {
            r = k_tail_marker;
            framed.append(k_tail_marker);
        }
        t = framed;
    }

    const long p0 = position ? *position : 0;
    // The second attempt runs only when a delimiter holds a double quote, including one made from
    // "''".
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (attempt == 2) {
            if (l.find('"') == std::string::npos && r.find('"') == std::string::npos)
                break; // the second attempt would repeat the first
            l = substitute_text(l, "\"", "");
            r = substitute_text(r, "\"", "");
        }
        long a = -1;
        long b = -1;
        if (!options.from_right) {
            // Only a result above 0 counts as found; the right delimiter is searched only behind
            // the whole left one.
            a = position_of(t, l, p0, true);
            if (a > 0)
                b = position_of(t, r, a + static_cast<long>(l.size()), true);
        } else {
            // From the right, the right delimiter is found first, then the nearest left delimiter
            // before it.
            b = position_of(t, r, p0, true);
            if (b > 0)
                a = last_position_of(t, l, b, true);
        }
        if (a < 1 || b < 1)
            continue;
        if (position)
            *position = b + static_cast<long>(r.size());
        // Offsets far beyond the text give the same result as offsets just beyond it; clamping them keeps the
        // arithmetic in range whatever the caller passes.
        const long limit = 3 * static_cast<long>(t.size()) + 3;
        const long start_offset = std::clamp(options.start_offset, -limit, limit);
        const long end_offset = std::clamp(options.end_offset, -limit, limit);
        // E.g. "a[x]b" with "[" and "]": a = 2, b = 4, start = 3, length = 1, giving "x", and
        // *position becomes 5; a start_offset of 1 gives start 4 and length 0.
        const long start = a + static_cast<long>(l.size()) + start_offset;
        const long length = b - (a + static_cast<long>(l.size())) - start_offset - end_offset;
        return middle_bytes(t, start, length);
    }
    return {};
}

bool contains_alternatives(std::string_view text, std::string_view list, bool any)
{
    for (const auto& item : split_at(list, k_alternatives_separator)) {
        const bool found = position_of(text, item, 1, true) > 0;
        if (any && found)
            return true;
        if (!any && !found)
            return false;
    }
    // Reached without an early return: in `any` mode no item was found (false), otherwise every
    // item was found (true).
    return !any;
}

std::string replace_each(
    std::string_view text, std::string_view finds, std::string_view replacements, const ReplaceEachOptions& options)
{
    const std::string_view separator = options.separator.empty() ? std::string_view("|") : options.separator;
    const std::vector<std::string> find_items = split_at(finds, separator);
    std::vector<std::string> replacement_items = split_at(replacements, separator);
    // Missing replacements become empty, so surplus finds are deleted unless fill_from_first gives
    // them the first replacement.
    replacement_items.resize(find_items.size());

    std::string result(text);
    for (std::size_t i = 0; i < find_items.size(); ++i) {
        if (options.fill_from_first && replacement_items[i].empty())
            replacement_items[i] = replacement_items[0];
        // Each item works on the earlier items' output: finds "a|b" with replacements "b|c" turn
        // "a" into "c".
        result = substitute_text(result, find_items[i], replacement_items[i], 1, options.count, options.case_sensitive);
    }
    return result;
}

} // namespace qj
