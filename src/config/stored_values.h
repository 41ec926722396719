#pragma once

// The text forms in which the store keeps typed values, and their readings back.

#include <string>
#include <string_view>

namespace qj {

/// A calendar date with a time of day; the default value is the earliest date, 1 January 100, 00:00:00.
struct DateTime
{
    int year = 100;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

/// True for a date from 1 January 100 to 31 December 9999 with a time from 00:00:00 to 23:59:59.
bool is_valid_datetime(const DateTime& value);

/// Every line break of `text` (CR LF, or a CR or a LF alone) as "┊*┊", so that a text with line breaks stays on
/// one line.
std::string stored_from_text(std::string_view text);
/// Every "┊*┊" of a stored text as CR LF.
std::string text_from_stored(std::string_view stored);

/// The number as "%.13g" writes it, whatever the C locale says.
std::string stored_from_number(double value);
/// The decimal number a stored text begins with, after full-width forms became ASCII; 0 when none.
double number_from_stored(std::string_view stored);

/// "真" or "假".
std::string stored_from_logical(bool value);
/// True only for exactly "真".
bool logical_from_stored(std::string_view stored);
/// True unless exactly "假".
bool logical_from_stored_lenient(std::string_view stored);

/// "2024年3月5日", followed by "13时7分9秒", "13时7分" or "13时" down to the last part that is not 0.
std::string stored_from_datetime(const DateTime& value);
/// The date-time a stored text states, in the written form or as "2024-03-05 13:07:09" (also with "/" or "T");
/// the earliest date for anything else.
DateTime datetime_from_stored(std::string_view stored);

} // namespace qj
