#include <gtest/gtest.h>

#include "text/text_primitives.h"

using namespace qj;

namespace {
// GBK bytes of a few characters used below.
const std::string zhong = "\xD6\xD0"; // 中
const std::string wen = "\xCE\xC4"; // 文
const std::string full_space = "\xA1\xA1";
} // namespace

TEST(PositionOf, Cases)
{
    struct Case
    {
        std::string text, needle;
        long start;
        bool ignore_case;
        long expected;
    };
    const Case cases[] = {
        { "abcabc", "c", 1, false, 3 },
        { "abcabc", "c", 4, false, 6 },
        { "abcabc", "C", 1, false, -1 },
        { "abcabc", "C", 1, true, 3 },
        { "abc", "c", 0, false, 3 }, // below 1 means 1
        { "abc", "", 2, false, 1 }, // empty needle: 1 while a byte remains
        { "abc", "", 4, false, -1 },
        { "", "a", 1, false, -1 },
        // "\xB2\xBB" is one character whose second byte looks like '\xBB': searching for "\xBB\xB2" must not
        // begin inside it.
        { "\xB2\xBB\xB2\xBBx", "\xBB\xB2", 1, false, -1 },
        { "\xB2\xBB"
          "a",
            "a", 1, false, 3 },
        // A trail byte equal to an ASCII letter: 0x81 0x41 is one character, so "A" is not found inside it.
        { "\x81\x41"
          "A",
            "A", 1, false, 3 },
        { "\x81\x41"
          "a",
            "A", 1, true, 3 },
        { zhong + wen, wen, 1, false, 3 },
        // Ignoring case with a needle that starts with punctuation, whose byte also serves as a trail byte.
        { "\x81&lt;&LT;", "&lt;", 1, true, 6 },
        { "&Lt;", "&lT;", 1, true, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(position_of(c.text, c.needle, c.start, c.ignore_case), c.expected) << c.text << " / " << c.needle;
}

TEST(LastPositionOf, Cases)
{
    struct Case
    {
        std::string text, needle;
        std::optional<long> before;
        long expected;
    };
    const Case cases[] = {
        { "abcabc", "bc", std::nullopt, 5 },
        { "abcabc", "bc", 7, 5 }, // within the first 6 bytes
        { "abcabc", "bc", 6, 2 }, // "bc" at 5 would end at byte 6, outside the first 5
        { "abcabc", "bc", 1, -1 },
        { "abcabc", "x", std::nullopt, -1 },
        { "\x81\x41\x41", "\x41", std::nullopt, 3 },
        { "\x81\x41", "\x41", std::nullopt, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_position_of(c.text, c.needle, c.before), c.expected) << c.text << " / " << c.needle;
}

TEST(SubstituteText, Cases)
{
    struct Case
    {
        std::string text, find, replacement;
        long start, count;
        bool case_sensitive;
        std::string expected;
    };
    const Case cases[] = {
        { "aaa", "a", "b", 1, -1, true, "bbb" },
        { "aaa", "a", "b", 1, 1, true, "baa" },
        { "aaa", "a", "b", 2, -1, true, "abb" },
        { "aaa", "a", "b", 0, 2, true, "bba" },
        { "aAa", "a", "", 1, -1, true, "A" },
        { "aAa", "a", "", 1, -1, false, "" },
        { "aaa", "aa", "a", 1, -1, true, "aa" }, // continues behind the replaced text
        { "abc", "", "x", 1, -1, true, "abc" },
        { "", "a", "x", 1, -1, true, "" },
        { "abc", "c", "x", 9, -1, true, "abc" },
        { "\xB2\xBB\xBB", "\xBB", "!", 1, -1, true, "\xB2\xBB!" },
        { zhong + "a" + zhong, zhong, wen, 1, 1, true, wen + "a" + zhong },
    };
    for (const auto& c : cases)
        EXPECT_EQ(substitute_text(c.text, c.find, c.replacement, c.start, c.count, c.case_sensitive), c.expected)
            << c.text << " / " << c.find;
}

TEST(SplitAt, Cases)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(split_at("", ","), V {});
    EXPECT_EQ(split_at("a,b", ""), V { "a,b" });
    EXPECT_EQ(split_at("a,b", ","), (V { "a", "b" }));
    EXPECT_EQ(split_at(",a,,b,", ","), (V { "", "a", "", "b" }));
    EXPECT_EQ(split_at("a[fg]b[fg]", "[fg]"), (V { "a", "b" }));
    EXPECT_EQ(split_at("\x81|x|y", "|"), (V { "\x81|x", "y" })); // 0x81 0x7C is one character
}

TEST(TakeBytes, Cases)
{
    EXPECT_EQ(first_bytes("abc", 2), "ab");
    EXPECT_EQ(first_bytes("abc", 0), "");
    EXPECT_EQ(first_bytes("abc", 9), "abc");
    EXPECT_EQ(last_bytes("abc", 2), "bc");
    EXPECT_EQ(last_bytes("abc", -1), "");
    EXPECT_EQ(last_bytes("abc", 9), "abc");
    EXPECT_EQ(middle_bytes("abcd", 2, 2), "bc");
    EXPECT_EQ(middle_bytes("abcd", 2), "bcd");
    EXPECT_EQ(middle_bytes("abcd", 0, 2), "");
    EXPECT_EQ(middle_bytes("abcd", 5, 2), "");
    EXPECT_EQ(middle_bytes("abcd", 3, 9), "cd");
    EXPECT_EQ(middle_bytes("abcd", 2, 0), "");
}

TEST(TrimBlanks, Cases)
{
    EXPECT_EQ(trim_blanks("  a b  "), "a b");
    EXPECT_EQ(trim_blanks(full_space + " a" + full_space), "a");
    EXPECT_EQ(trim_blanks("\ta\t"), "\ta\t");
    EXPECT_EQ(trim_blanks("   "), "");
    EXPECT_EQ(trim_blanks(full_space + full_space), "");
    // "\xB0\xA1" + "\xA1" ... the A1 A1 at the end straddles two characters and is no full-width space.
    EXPECT_EQ(trim_blanks("\xB0\xA1\xA1\xA1\xA1"), "\xB0\xA1\xA1\xA1\xA1");
}

TEST(ReadWholeNumber, Cases)
{
    struct Case
    {
        std::string text;
        std::int32_t expected;
    };
    const Case cases[] = {
        { "12abc", 12 },
        { "  -7", -7 },
        { "+3", 3 },
        { "abc", 0 },
        { "", 0 },
        { "\xA3\xB1\xA3\xB2", 12 }, // full-width 12
        { "\xA3\xAD\xA3\xB5", -5 }, // full-width minus 5
        { "1\xA3\xB2x", 12 },
        { "99999999999", INT32_MAX },
        { "-99999999999", INT32_MIN },
        { "- 5", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_whole_number(c.text), c.expected) << c.text;
}
