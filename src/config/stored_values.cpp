/*
 * Converts typed values to and from the one-line text forms the settings store keeps, and reads
 * those forms back leniently. Text values have every line break swapped for a mark, so each value
 * stays on its line. Numbers are read by mapping full-width forms to ASCII, skipping blanks and
 * one sign, then scanning an unsigned decimal that from_chars converts, with its own choice
 * between infinity and zero when the value is out of range. Date-times are tried in the written
 * form with marks, then in the numeric form, and checked by is_valid_datetime; anything else gives
 * the default DateTime.
 */
#include "config/stored_values.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "text/text_primitives.h"

namespace qj {

namespace {

// text_from_stored turns each mark back into this pair, so a lone CR or LF that was stored comes
// back as CR LF.
constexpr std::string_view k_line_break = "\r\n";
constexpr std::string_view k_line_break_mark = "\xA9\xAE*\xA9\xAE"; // ┊*┊
constexpr std::string_view k_true = "\xD5\xE6"; // 真
constexpr std::string_view k_false = "\xBC\xD9"; // 假
constexpr std::string_view k_year = "\xC4\xEA"; // 年
constexpr std::string_view k_month = "\xD4\xC2"; // 月
constexpr std::string_view k_day = "\xC8\xD5"; // 日
constexpr std::string_view k_hour = "\xCA\xB1"; // 时
constexpr std::string_view k_minute = "\xB7\xD6"; // 分
constexpr std::string_view k_second = "\xC3\xEB"; // 秒

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Full-width letters, digits and signs (A3 A1..A3 FE) as ASCII, the full-width space as a space,
// A1 AB as "~" and A1 EE, A1 EF as "*"; everything else unchanged.
std::string ascii_number_forms(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Stepping by unit_length keeps the second byte of a two-byte unit from being taken as the
        // start of one.
        const std::size_t length = unit_length(text, i);
        if (length == 2) {
            const auto lead = static_cast<unsigned char>(text[i]);
            const auto trail = static_cast<unsigned char>(text[i + 1]);
            char ascii = 0;
            // The trail byte less 0x80 gives the ASCII byte: A3 B5 becomes 0x35, which is '5'.
            if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFE)
                ascii = static_cast<char>(trail - 0x80);
            else if (lead == 0xA1 && trail == 0xA1)
                ascii = ' ';
            else if (lead == 0xA1 && trail == 0xAB)
                ascii = '~';
            else if (lead == 0xA1 && (trail == 0xEE || trail == 0xEF))
                ascii = '*';
            // Other two-byte units fall through and are copied whole below.
            if (ascii != 0) {
                out.push_back(ascii);
                i += 2;
                continue;
            }
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

// Reads "digits[.digits][e[sign]digits]" (also ".5" and "5.") at `i`; the value has no sign.
// Gives nullopt when no digit is there; `i` then stays.
std::optional<double> read_unsigned_decimal(std::string_view text, std::size_t& i)
{
    const std::size_t begin = i;
    std::size_t j = i;
    // For example, "00123" counts 3 here.
    long leading_digits = 0; // integer digits after leading zeros, for telling overflow from underflow
    long fraction_zeros = 0; // zeros after the point before its first other digit
    bool nonzero_seen = false;
    bool any_digit = false;
    for (; j < text.size() && is_digit(text[j]); ++j) {
        any_digit = true;
        nonzero_seen = nonzero_seen || text[j] != '0';
        if (nonzero_seen)
            ++leading_digits;
    }
    if (j < text.size() && text[j] == '.') {
        std::size_t k = j + 1;
        for (; k < text.size() && is_digit(text[k]); ++k) {
            // Only zeros before the first nonzero digit count: "0.00012" gives 3.
            if (!nonzero_seen && text[k] == '0')
                ++fraction_zeros;
            nonzero_seen = nonzero_seen || text[k] != '0';
            any_digit = true;
        }
        // A point with no digit on either side is not consumed, while "5." consumes its point.
        if (any_digit)
            j = k;
    }
    // Only `j` has moved so far, so the caller's `i` is left where it was.
    if (!any_digit)
        return std::nullopt;
    long exponent = 0;
    if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        std::size_t k = j + 1;
        bool negative = false;
        if (k < text.size() && (text[k] == '+' || text[k] == '-'))
            negative = text[k++] == '-';
        // An 'e' with no digits after it is not part of the number: "5e" reads as 5 and stops
        // before the 'e'.
        if (k < text.size() && is_digit(text[k])) {
            for (; k < text.size() && is_digit(text[k]); ++k)
                exponent = std::min(exponent * 10 + (text[k] - '0'), 1'000'000L);
            if (negative)
                exponent = -exponent;
            j = k;
        }
    }
    i = j;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data() + begin, text.data() + j, value);
    if (error == std::errc::result_out_of_range) {
        // Estimates the decimal exponent: "1e400" gives 1 + 400, so infinity; "0.0001e-400" gives
        // -400 - 3, so 0.
        const long magnitude = exponent + (leading_digits > 0 ? leading_digits : -fraction_zeros);
        return magnitude > 0 ? HUGE_VAL : 0.0;
    }
    // Any other failure, or a parse shorter than the scanned span, gives 0.
    if (error != std::errc() || end != text.data() + j)
        return 0.0;
    return value;
}

// Reads 1 to `max_digits` ASCII digits at `i`.
std::optional<int> read_field(std::string_view text, std::size_t& i, std::size_t max_digits)
{
    int value = 0;
    std::size_t count = 0;
    while (i < text.size() && is_digit(text[i]) && count < max_digits) {
        value = value * 10 + (text[i] - '0');
        ++i;
        ++count;
    }
    // A digit left after `max_digits` fails the field, so "20245" is no year.
    if (count == 0 || (i < text.size() && is_digit(text[i])))
        return std::nullopt;
    return value;
}

bool read_mark(std::string_view text, std::size_t& i, std::string_view mark)
{
    // substr stops at the end of the text, so a mark that would run past it compares unequal.
    if (text.substr(i, mark.size()) != mark)
        return false;
    i += mark.size();
    return true;
}

// "2024年3月5日" with an optional "13时", "13时7分" or "13时7分9秒".
std::optional<DateTime> read_written_datetime(std::string_view text)
{
    DateTime value;
    value.year = value.month = value.day = 0;
    std::size_t i = 0;
    int* const date_fields[] = { &value.year, &value.month, &value.day };
    const std::string_view date_marks[] = { k_year, k_month, k_day };
    for (int part = 0; part < 3; ++part) {
        const auto field = read_field(text, i, part == 0 ? 4 : 2);
        if (!field || !read_mark(text, i, date_marks[part]))
            return std::nullopt;
        *date_fields[part] = *field;
    }
    int* const time_fields[] = { &value.hour, &value.minute, &value.second };
    const std::string_view time_marks[] = { k_hour, k_minute, k_second };
    // Time parts are read only while text remains: "2024年3月5日13时" stops after the hour, leaving
    // the minute and second at 0.
    for (int part = 0; part < 3 && i < text.size(); ++part) {
        const auto field = read_field(text, i, 2);
        if (!field || !read_mark(text, i, time_marks[part]))
            return std::nullopt;
        *time_fields[part] = *field;
    }
    // Trailing bytes make the whole text fail.
    if (i != text.size())
        return std::nullopt;
    return value;
}

// "2024-03-05", "2024/3/5", optionally followed by " 13:07" or "T13:07:09".
std::optional<DateTime> read_numeric_datetime(std::string_view text)
{
    DateTime value;
    std::size_t i = 0;
    const auto year = read_field(text, i, 4);
    if (!year || i >= text.size() || (text[i] != '-' && text[i] != '/'))
        return std::nullopt;
    // The second separator must match the first, so "2024-3/5" is rejected.
    const char separator = text[i++];
    const auto month = read_field(text, i, 2);
    if (!month || i >= text.size() || text[i++] != separator)
        return std::nullopt;
    const auto day = read_field(text, i, 2);
    if (!day)
        return std::nullopt;
    value.year = *year;
    value.month = *month;
    value.day = *day;
    if (i == text.size())
        return value;
    if (text[i] != ' ' && text[i] != 'T')
        return std::nullopt;
    ++i;
    const auto hour = read_field(text, i, 2);
    if (!hour || i >= text.size() || text[i++] != ':')
        return std::nullopt;
    const auto minute = read_field(text, i, 2);
    if (!minute)
        return std::nullopt;
    value.hour = *hour;
    value.minute = *minute;
    // Seconds are optional, but once a colon follows the minute, the seconds must end the text.
    if (i < text.size()) {
        if (text[i++] != ':')
            return std::nullopt;
        const auto second = read_field(text, i, 2);
        if (!second || i != text.size())
            return std::nullopt;
        value.second = *second;
    }
    return value;
}

int days_in_month(int year, int month)
{
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

bool is_valid_datetime(const DateTime& value)
{
    // The month range is tested before days_in_month, whose table index needs 1 to 12.
    return value.year >= 100 && value.year <= 9999 && value.month >= 1 && value.month <= 12 && value.day >= 1
        && value.day <= days_in_month(value.year, value.month) && value.hour >= 0 && value.hour <= 23
        && value.minute >= 0 && value.minute <= 59 && value.second >= 0 && value.second <= 59;
}

std::string stored_from_text(std::string_view text)
{
    // A CR or a LF always ends a line of the settings file, so a lone one is marked as well: the value stays on its
    // line. Both bytes are line breaks wherever they stand, never the second byte of a character.
    std::string stored;
    stored.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR LF pair becomes one mark, while "a\r\rb" gives two marks.
        if (text[i] == '\r' || text[i] == '\n') {
            stored.append(k_line_break_mark);
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            stored.push_back(text[i]);
        }
    }
    return stored;
}

std::string text_from_stored(std::string_view stored)
{
    return substitute_text(stored, k_line_break_mark, k_line_break);
}

std::string stored_from_number(double value)
{
    // to_chars with a precision formats exactly as printf's "%.13g" does in the "C" locale.
    char buffer[64];
    // With 13 significant digits, 0.1 + 0.2 is written "0.3" and 1e20 is written "1e+20"; a
    // failure writes "0".
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 13);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

double number_from_stored(std::string_view stored)
{
    const std::string ascii = ascii_number_forms(stored);
    std::size_t i = 0;
    // This skips the space and bytes 9 to 13 (tab, LF, VT, FF, CR), which include full-width
    // spaces after the mapping above.
    while (i < ascii.size() && (ascii[i] == ' ' || (ascii[i] >= '\t' && ascii[i] <= '\r')))
        ++i;
    bool negative = false;
    // Only one sign is taken: "--5" has no number after it and gives 0.
    if (i < ascii.size() && (ascii[i] == '+' || ascii[i] == '-'))
        negative = ascii[i++] == '-';
    const auto value = read_unsigned_decimal(ascii, i);
    // With no number, the result is 0 even after a minus sign.
    if (!value)
        return 0;
    return negative ? -*value : *value;
}

std::string stored_from_logical(bool value) { return std::string(value ? k_true : k_false); }

// Any other text, such as a misspelt value, reads as false here.
bool logical_from_stored(std::string_view stored) { return stored == k_true; }

// This reading instead takes every text other than the false mark as true.
bool logical_from_stored_lenient(std::string_view stored) { return stored != k_false; }

std::string stored_from_datetime(const DateTime& value)
{
    std::string out = std::to_string(value.year);
    out.append(k_year).append(std::to_string(value.month)).append(k_month);
    out.append(std::to_string(value.day)).append(k_day);
    // The hour is written whenever a later part is nonzero: 00:07:00 gives "0时7分" after the date.
    if (value.second != 0 || value.minute != 0 || value.hour != 0)
        out.append(std::to_string(value.hour)).append(k_hour);
    if (value.second != 0 || value.minute != 0)
        out.append(std::to_string(value.minute)).append(k_minute);
    if (value.second != 0)
        out.append(std::to_string(value.second)).append(k_second);
    return out;
}

DateTime datetime_from_stored(std::string_view stored)
{
    const std::string text = trim_blanks(stored);
    auto value = read_written_datetime(text);
    if (!value)
        value = read_numeric_datetime(text);
    // Well-formed text with out-of-range fields, such as "2023-02-29", also gives the default.
    if (!value || !is_valid_datetime(*value))
        return DateTime {};
    return *value;
}

} // namespace qj
