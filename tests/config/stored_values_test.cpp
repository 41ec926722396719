/*
 * Checks how typed values become the strings that ConfigStore keeps and how those strings are read
 * back: numbers, texts with line breaks, logicals and date-times. Each test runs a table of cases
 * through a stored_from_* function, a *_from_stored function, or both.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "config/stored_values.h"
#include "store_test_support.h"

using namespace qj;
using qj::testing::gbk;

// Numbers are written in the printf "%.13g" style: 13 significant digits at most, trailing zeros
// dropped, an exponent of at least two digits, for example 1/3 becomes 0.3333333333333.
TEST(StoredValues, NumbersAreWrittenAsPercentThirteenG)
{
    struct Case
    {
        double value;
        std::string expected;
    };
    const Case cases[] = {
        { 0, "0" },
        { 2, "2" },
        { 0.5, "0.5" },
        { -3.25, "-3.25" },
        { 1.0 / 3, "0.3333333333333" },
        { 1234567890123456.0, "1.234567890123e+15" },
        { 1e-7, "1e-07" },
        { 100000, "100000" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(stored_from_number(c.value), c.expected) << c.value;
}

// Reading takes the longest decimal number at the start of the text after spaces, and full-width
// digits, signs, points and spaces count as their ASCII forms; "inf" and hex give 0, a comma or
// space ends the number, an incomplete exponent is ignored, overflow gives HUGE_VAL with its sign,
// and underflow gives 0.
TEST(StoredValues, NumbersAreReadFromTheStartOfTheText)
{
    struct Case
    {
        std::string stored;
        double expected;
    };
    const Case cases[] = {
        { "abc", 0 },
        { "12abc", 12 },
        { gbk("１２"), 12 },
        { gbk("－１．５ｅ２"), -150 },
        { gbk("　７"), 7 }, // full-width space in front
        { " \t-0.25", -0.25 },
        { "+3", 3 },
        { ".5", 0.5 },
        { "5.", 5 },
        { "1e3x", 1000 },
        { "1e", 1 },
        { "1e+", 1 },
        { "2E-2", 0.02 },
        { "-", 0 },
        { ".", 0 },
        { "", 0 },
        { "inf", 0 },
        { "0x10", 0 },
        { "1,5", 1 },
        { "1 2", 1 },
        { "1e999", HUGE_VAL },
        { "-1e999", -HUGE_VAL },
        { "1e-999", 0 },
        { "0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
          "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
          "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
          "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
            0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(number_from_stored(c.stored), c.expected) << c.stored;
}

// Each CR LF, and each lone CR or LF, is stored as one mark, and every mark reads back as CR LF;
// for example "lf\n\r" holds two breaks and stores two marks.
TEST(StoredValues, TextsKeepTheirLineBreaksAsMarks)
{
    struct Case
    {
        std::string text, stored, read_back;
    };
    const Case cases[] = {
        { "a\r\nb\r\n", gbk("a┊*┊b┊*┊"), "a\r\nb\r\n" },
        // A lone CR or LF would end the value's line in the file: marked too, it reads back as CR LF.
        { "lone\rcr\nlf\n\r", gbk("lone┊*┊cr┊*┊lf┊*┊┊*┊"), "lone\r\ncr\r\nlf\r\n\r\n" },
        { gbk("中\r\n文"), gbk("中┊*┊文"), gbk("中\r\n文") },
        { "", "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stored_from_text(c.text), c.stored);
        EXPECT_EQ(text_from_stored(c.stored), c.read_back);
    }
    // A stored mark reads as a line break, whoever wrote it.
    EXPECT_EQ(text_from_stored(gbk("x┊*┊┊*┊y")), "x\r\n\r\ny");
}

// A strict read is true only for the exact true word; a lenient read is false only for the exact
// false word, so an empty string or one with a trailing space reads as true.
TEST(StoredValues, LogicalsReadStrictlyOrLeniently)
{
    struct Case
    {
        std::string stored;
        bool strict, lenient;
    };
    const Case cases[] = {
        { gbk("真"), true, true },
        { gbk("假"), false, false },
        { "true", false, true },
        { "", false, true },
        { gbk("真 "), false, true },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logical_from_stored(c.stored), c.strict) << c.stored;
        EXPECT_EQ(logical_from_stored_lenient(c.stored), c.lenient) << c.stored;
    }
    EXPECT_EQ(stored_from_logical(true), gbk("真"));
    EXPECT_EQ(stored_from_logical(false), gbk("假"));
}

// Time parts are written up to the last one that is not zero, so a second of 9 also writes hour 0
// and minute 0.
TEST(StoredValues, DateTimesWriteOnlyTheTimePartsThatMatter)
{
    struct Case
    {
        DateTime value;
        std::string stored;
    };
    const Case cases[] = {
        { { 2024, 3, 5, 0, 0, 0 }, gbk("2024年3月5日") },
        { { 2024, 3, 5, 13, 0, 0 }, gbk("2024年3月5日13时") },
        { { 2024, 3, 5, 13, 7, 0 }, gbk("2024年3月5日13时7分") },
        { { 2024, 3, 5, 0, 0, 9 }, gbk("2024年3月5日0时0分9秒") },
        { { 100, 1, 1, 0, 7, 0 }, gbk("100年1月1日0时7分") },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stored_from_datetime(c.value), c.stored);
        EXPECT_EQ(datetime_from_stored(c.stored), c.value) << c.stored;
    }
}

// Padding, leading zeros, dashes, slashes, a space or "T" before the time, and colons are all
// accepted; an impossible day or time, a two-digit year, mixed separators, a minute without an
// hour, or a missing day all give a default DateTime.
TEST(StoredValues, DateTimesReadInTheWrittenAndTheNumericForm)
{
    struct Case
    {
        std::string stored;
        DateTime expected;
    };
    const DateTime earliest {};
    const Case cases[] = {
        { gbk(" 2024年03月05日 "), { 2024, 3, 5 } },
        { "2024-03-05", { 2024, 3, 5 } },
        { "2024/3/5 13:07", { 2024, 3, 5, 13, 7, 0 } },
        { "2024-03-05T13:07:09", { 2024, 3, 5, 13, 7, 9 } },
        { "2000-02-29", { 2000, 2, 29 } },
        { "1900-02-29", earliest }, // no such day
        { "2024-13-01", earliest },
        { "2024-03-05 24:00", earliest },
        { "99-01-01", earliest },
        { "2024-03/05", earliest },
        { gbk("2024年3月5日7分"), earliest }, // minutes without the hour
        { gbk("2024年3月5日x"), earliest },
        { gbk("2024年3月"), earliest },
        { "20240305", earliest },
        { "", earliest },
    };
    for (const auto& c : cases)
        EXPECT_EQ(datetime_from_stored(c.stored), c.expected) << c.stored;
}
