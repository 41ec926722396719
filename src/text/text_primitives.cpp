/*
 * Implements the searches, replacement, splitting, slicing, trimming and number reading declared
 * in the header, over GB18030 byte strings. Every search goes through find_unit_aligned, which
 * keeps hits on unit boundaries by stepping unit_length from a known boundary up to each
 * candidate. position_of, last_position_of, substitute_text and split_at differ only in how they
 * turn its 0-based offsets into 1-based positions, repeat it, or cut the text around its hits.
 * read_whole_number first maps full-width digits and signs to ASCII through
 * ascii_from_full_width_digits, then parses the result. No state is shared between calls.
 */
#include "text/text_primitives.h"

#include <algorithm>
#include <climits>

namespace qj {

bool same_bytes(std::string_view a, std::string_view b, bool ignore_case)
{
    // Runs of different length never compare equal, and the check keeps the loop below within both
    // views.
    if (a.size() != b.size())
        return false;
    if (!ignore_case)
        return a == b;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold_ascii(a[i]) != fold_ascii(b[i]))
            return false;
    }
    return true;
}

namespace {

// 0-based index of the first occurrence at or after the unit boundary `from`, or npos.
std::size_t find_unit_aligned(std::string_view text, std::string_view needle, std::size_t from, bool ignore_case)
{
    // An empty needle matches at `from` itself, provided a byte remains there.
    if (needle.empty())
        return from < text.size() ? from : std::string_view::npos;
    if (needle.size() > text.size())
        return std::string_view::npos;
    // `boundary` is the furthest offset known to start a unit; it only moves forward, so stepping
    // to successive candidates costs linear time in total.
    std::size_t boundary = from;
    if (!ignore_case) {
        // Let the library find candidates fast, then reject those that begin on a second byte.
        std::size_t search_from = from;
        while (true) {
            std::size_t hit = text.find(needle, search_from);
            if (hit == std::string_view::npos)
                return hit;
            // Stepping past the hit means its first byte was the second half of a unit. Example:
            // text B0 41 78 with needle "A" (41): find hits 1, boundary goes 0 to 2, 2 is not 1,
            // so the search resumes at 2.
            while (boundary < hit)
                boundary += unit_length(text, boundary);
            if (boundary == hit)
                return hit;
            search_from = boundary; // hit began on a second byte: resume at the next unit
        }
    }
    // Last offset at which the needle still fits; the size check above keeps this from wrapping
    // below zero.
    const std::size_t last_start = text.size() - needle.size();
    const char first = fold_ascii(needle[0]);
    // Only a byte that folds to a lowercase letter has a second form, so any other first byte can
    // be located by plain byte search.
    const bool first_is_letter = first >= 'a' && first <= 'z';
    for (std::size_t i = boundary; i <= last_start;) {
        if (!first_is_letter) {
            // No case to fold in the first byte: jump to its next occurrence, then realign.
            const std::size_t hit = text.find(needle[0], i);
            if (hit == std::string_view::npos || hit > last_start)
                return std::string_view::npos;
            while (i < hit)
                i += unit_length(text, i);
            if (i != hit)
                continue; // the byte was the second half of a unit
        }
        // The folded first byte is a cheap filter before the whole window is compared.
        if (fold_ascii(text[i]) == first && same_bytes(text.substr(i, needle.size()), needle, true))
            return i;
        i += unit_length(text, i);
    }
    return std::string_view::npos;
}

} // namespace

long position_of(std::string_view text, std::string_view needle, long start, bool ignore_case)
{
    if (start < 1)
        start = 1;
    // `start` is 1-based, so a start equal to the size still names the last byte.
    if (static_cast<std::size_t>(start) > text.size())
        return -1;
    if (needle.empty())
        return 1; // an empty needle is found at the very beginning whenever a byte remains
    std::size_t hit = find_unit_aligned(text, needle, static_cast<std::size_t>(start - 1), ignore_case);
    return hit == std::string_view::npos ? -1 : static_cast<long>(hit) + 1;
}

long last_position_of(std::string_view text, std::string_view needle, std::optional<long> before, bool ignore_case)
{
    std::size_t limit = text.size(); // the occurrence must end at or before this many bytes
    if (before) {
        if (*before <= 1)
            return -1;
        // `before` is exclusive and 1-based: a `before` of 5 leaves bytes 1 to 4, a window of 4
        // bytes.
        limit = std::min<std::size_t>(limit, static_cast<std::size_t>(*before - 1));
    }
    if (needle.size() > limit)
        return -1;
    const std::string_view window = text.substr(0, limit);
    if (needle.empty())
        return window.empty() ? -1 : 1;
    long last = -1;
    std::size_t from = 0;
    // Repeats forward searches and keeps the last hit. Resuming one unit after each hit counts
    // overlapping occurrences: "aa" in "aaa" gives position 2.
    while (from < window.size()) {
        std::size_t hit = find_unit_aligned(window, needle, from, ignore_case);
        if (hit == std::string_view::npos)
            break;
        last = static_cast<long>(hit) + 1;
        from = hit + unit_length(window, hit);
    }
    return last;
}

std::string substitute_text(std::string_view text, std::string_view find, std::string_view replacement, long start,
    long count, bool case_sensitive)
{
    if (text.empty() || find.empty())
        return std::string(text);
    if (start < 1)
        start = 1;
    if (static_cast<std::size_t>(start) > text.size())
        return std::string(text);
    std::string result;
    result.reserve(text.size());
    // `copied` marks how much of `text` is already in `result`; the gap up to each hit is appended
    // before its replacement.
    std::size_t copied = 0;
    std::size_t from = static_cast<std::size_t>(start - 1);
    long done = 0;
    // A count below 1 means no limit.
    while (count < 1 || done < count) {
        std::size_t hit = find_unit_aligned(text, find, from, !case_sensitive);
        if (hit == std::string_view::npos)
            break;
        result.append(text, copied, hit - copied);
        result.append(replacement);
        // Resuming after the replaced occurrence means neither the replacement nor overlapping
        // occurrences are rescanned: "aa" in "aaa" replaced by "b" gives "ba".
        copied = from = hit + find.size();
        ++done;
        if (from >= text.size())
            break;
    }
    result.append(text, copied);
    return result;
}

std::vector<std::string> split_at(std::string_view text, std::string_view separator)
{
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t hit = find_unit_aligned(text, separator, from, false);
        if (hit == std::string_view::npos) {
            pieces.emplace_back(text.substr(from));
            return pieces;
        }
        pieces.emplace_back(text.substr(from, hit - from));
        // A leading separator gives an empty first piece: ",a" with "," splits into "" and "a",
        // while "a,b," gives only "a" and "b".
        from = hit + separator.size();
    }
    return pieces; // a trailing separator gives no empty piece after it
}

std::string first_bytes(std::string_view text, long count)
{
    if (count <= 0)
        return {};
    return std::string(text.substr(0, static_cast<std::size_t>(count)));
}

std::string last_bytes(std::string_view text, long count)
{
    if (count <= 0)
        return {};
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(count));
    return std::string(text.substr(text.size() - n));
}

std::string middle_bytes(std::string_view text, long start, std::optional<long> count)
{
    if (start < 1 || static_cast<std::size_t>(start) > text.size())
        return {};
    if (count && *count <= 0)
        return {};
    // npos makes substr take all remaining bytes; substr also clips a count that runs past the
    // end.
    std::size_t n = count ? static_cast<std::size_t>(*count) : std::string_view::npos;
    return std::string(text.substr(static_cast<std::size_t>(start - 1), n));
}

std::string trim_blanks(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    // The leading side needs no unit walk: `begin` starts at 0 and advances by a single space or a
    // whole A1 A1, so it stays on a boundary.
    while (true) {
        if (begin < end && text[begin] == ' ')
            begin += 1;
        else if (begin + 1 < end && text[begin] == '\xA1' && text[begin + 1] == '\xA1')
            begin += 2;
        else
            break;
    }
    while (true) {
        if (end > begin && text[end - 1] == ' ') {
            end -= 1;
            continue;
        }
        // A trailing A1 A1 is a full-width space only when its first byte starts a unit.
        if (end >= begin + 2 && text[end - 1] == '\xA1' && text[end - 2] == '\xA1') {
            std::size_t i = begin;
            // Walks from `begin` to find out whether end - 2 starts a unit; an A1 A1 straddling
            // units, such as the second half of one unit followed by a lead byte, stays.
            while (i < end - 2)
                i += unit_length(text, i);
            if (i == end - 2) {
                end -= 2;
                continue;
            }
        }
        break;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string ascii_from_full_width_digits(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = unit_length(text, i);
        // Second bytes B0 to B9 after A3 map in order to 0 to 9, so A3 B5 becomes "5".
        if (len == 2 && text[i] == '\xA3') {
            unsigned char second = static_cast<unsigned char>(text[i + 1]);
            if (second >= 0xB0 && second <= 0xB9) {
                out.push_back(static_cast<char>('0' + (second - 0xB0)));
                i += 2;
                continue;
            }
            if (second == 0xAB || second == 0xAD) { // full-width plus and minus
                out.push_back(second == 0xAB ? '+' : '-');
                i += 2;
                continue;
            }
        }
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::int32_t read_whole_number(std::string_view text)
{
    const std::string ascii = ascii_from_full_width_digits(text);
    std::size_t i = 0;
    // Skips space and the bytes tab through CR, the C-locale blanks.
    while (i < ascii.size() && (ascii[i] == ' ' || (ascii[i] >= '\t' && ascii[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < ascii.size() && (ascii[i] == '+' || ascii[i] == '-')) {
        negative = ascii[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < ascii.size() && ascii[i] >= '0' && ascii[i] <= '9'; ++i) {
        value = value * 10 + (ascii[i] - '0');
        // Capping at INT32_MAX + 1 keeps the accumulator from overflowing on long digit runs while
        // still letting "-2147483648" come out exact after negation; a positive value at the cap
        // is clamped to INT32_MAX below.
        if (value > static_cast<long long>(INT32_MAX) + 1)
            value = static_cast<long long>(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

} // namespace qj
