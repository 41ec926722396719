/*
 * Tests four text helpers: text_between, which takes the text between a head and a tail delimiter;
 * quotes_from_apostrophes; contains_alternatives, over a list split at "[fg]"; and replace_each,
 * over paired find and replacement lists. With a position pointer, each text_between call starts
 * there and leaves the position just past the tail it matched, so repeated calls walk through
 * successive values. The expected values pin down edge cases: empty delimiters, failed searches,
 * offsets at the limits of long, and separators at the ends of lists.
 */
#include <climits>
#include <gtest/gtest.h>

#include "text/delimited_text.h"

using namespace qj;

TEST(TextBetween, WalksThroughValuesAndStopsWhenNothingRemains)
{
    // In "a<b>c</b>d" the tail "</b>" ends at the ninth character, so a position of 10 is the
    // first character after the tail.
    long position = 0;
    EXPECT_EQ(text_between("a<b>c</b>d", "<b>", "</b>", &position), "c");
    EXPECT_EQ(position, 10);
    EXPECT_EQ(text_between("a<b>c</b>d", "<b>", "</b>", &position), "");
    EXPECT_EQ(position, 10); // both attempts failed: the position stays
}

TEST(TextBetween, SecondAttemptRestartsAtBeginningWhenCharactersRemain)
{
    long position = 0;
    EXPECT_EQ(text_between("say \"hi\" now", "\"", "\"", &position), "hi");
    // After the closing quote the position is 9. The next call finds no quote pair from there and
    // resets the position to 1, so the third call yields "hi" again.
    EXPECT_EQ(position, 9);
    EXPECT_EQ(text_between("say \"hi\" now", "\"", "\"", &position), "");
    EXPECT_EQ(position, 1);
    EXPECT_EQ(text_between("say \"hi\" now", "\"", "\"", &position), "hi"); // starts over
}

TEST(TextBetween, NothingAfterPositionLeavesItInPlace)
{
    long position = 7;
    EXPECT_EQ(text_between("[\"a\"]", "\"", "\"", &position), "");
    EXPECT_EQ(position, 7);
}

TEST(TextBetween, EmptyDelimitersStandForStartAndEnd)
{
    EXPECT_EQ(text_between("x,y", "", ","), "x");
    EXPECT_EQ(text_between("x,y", ",", ""), "y");
    long position = 0;
    EXPECT_EQ(text_between("x,y", "", ",", &position), "x");
    EXPECT_EQ(position, 8 + 3); // positions refer to the text behind the head marker
}

TEST(TextBetween, DelimitersIgnoreCaseAndApostrophePairs)
{
    EXPECT_EQ(text_between("<HEAD>h</HEAD>", "<head>", "</head>"), "h");
    // «''x''» looks for «"x"» first, then for «x».
    EXPECT_EQ(text_between("a\"x\"b\"x\"", "''x''", "''x''"), "b");
    EXPECT_EQ(text_between("axbxc", "''x''", "''x''"), "b");
    EXPECT_EQ(text_between("a''b''c", "''", "''", nullptr, { .keep_apostrophes = true }), "b");
    // The second attempt takes «value=» for «value="».
    EXPECT_EQ(text_between("<meta value=utf-8>", "value=\"", ">"), "utf-8");
}

TEST(TextBetween, FromRightAndOffsets)
{
    long position = 4;
    // With from_right the last bracket pair wins. The position becomes 7, one past the final "]"
    // of the six-character text.
    EXPECT_EQ(text_between("[a][b]", "[", "]", &position, { .from_right = true }), "b");
    EXPECT_EQ(position, 7);
    // The found text is "abcdef". A start offset of 1 drops "a" and an end offset of 2 drops "ef",
    // leaving "bcd".
    EXPECT_EQ(text_between("<abcdef>", "<", ">", nullptr, { .start_offset = 1, .end_offset = 2 }), "bcd");
    EXPECT_EQ(text_between("<ab>", "<", ">", nullptr, { .start_offset = 1, .end_offset = 1 }), "");
    EXPECT_EQ(text_between("<ab>", "<", ">", nullptr, { .start_offset = 5 }), "");
}

TEST(TextBetween, ExtremeOffsetsGiveEmptyOrTheRestOfTheText)
{
    struct Case {
        long start_offset, end_offset;
        std::string expected;
    };
    // Each long limit is tried as either offset, alone and together.
    const Case cases[] = {
        { LONG_MAX, 0, "" },
        { LONG_MIN, 0, "" },
        { 0, LONG_MAX, "" },
        { 0, LONG_MIN, "abc>" }, // the length runs past the end and stops there
        { 1, LONG_MIN, "bc>" },
        { LONG_MIN, LONG_MIN, "" },
        { LONG_MAX, LONG_MIN, "" },
    };
    for (const auto& c : cases) {
        const BetweenOptions options { .start_offset = c.start_offset, .end_offset = c.end_offset };
        EXPECT_EQ(text_between("<abc>", "<", ">", nullptr, options), c.expected)
            << c.start_offset << ", " << c.end_offset;
    }
}

TEST(QuotesFromApostrophes, Cases)
{
    // Apostrophes pair up from the left: "'''" gives one quote and a leftover apostrophe, and a
    // lone apostrophe is kept.
    EXPECT_EQ(quotes_from_apostrophes("''a''"), "\"a\"");
    EXPECT_EQ(quotes_from_apostrophes("'''"), "\"'");
    EXPECT_EQ(quotes_from_apostrophes("'"), "'");
}

TEST(ContainsAlternatives, Cases)
{
    struct Case
    {
        std::string text, list;
        bool any, expected;
    };
    // Items match without regard to case. With any set, one found item is enough; otherwise every
    // item must be found. The first two rows differ only in that flag.
    const Case cases[] = {
        { "<meta charset='utf-8'>", "charset=UTF-8[fg]charset='UTF-8'", true, true },
        { "<meta charset='utf-8'>", "charset=UTF-8[fg]charset='UTF-8'", false, false },
        { "abc", "a[fg]C", false, true }, { "abc", "", true, false }, { "abc", "", false, true },
        { "abc", "[fg]x", true, true }, // the leading empty item counts as found
        { "", "[fg]x", true, false }, { "abc", "x[fg]", true, false }, // no item after a trailing separator
    };
    for (const auto& c : cases)
        EXPECT_EQ(contains_alternatives(c.text, c.list, c.any), c.expected) << c.text << " / " << c.list;
}

TEST(ReplaceEach, Cases)
{
    struct Case
    {
        std::string text, finds, replacements;
        ReplaceEachOptions options;
        std::string expected;
    };
    // Finds and replacements pair up by index, and a missing replacement deletes its find unless
    // fill_from_first repeats the first one. Matching ignores case by default, so the first item
    // replaces both spellings. An empty separator still splits at "|".
    const Case cases[] = {
        { "ab", "a|b", "1", {}, "1" }, { "ab", "a|b", "1", { .fill_from_first = true }, "11" },
        { "&lt;&LT;", "&lt;|&LT;", "<|>", {}, "<<" },
        { "&lt;&LT;", "&lt;|&LT;", "<|>", { .case_sensitive = true }, "<>" },
        { "abc", "a|b|c", "x|y|z|surplus", {}, "xyz" }, { "aaa", "a", "b", { .count = 2 }, "bba" },
        { "a;b", "a;b", "1;2", { .separator = ";" }, "1;2" }, { "a;b", "a|b", "1|2", { .separator = "" }, "1;2" },
        { "abc", "", "x", {}, "abc" },
        { "ab", "a|1", "1|2", {}, "2b" }, // a later item acts on an earlier item's output
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace_each(c.text, c.finds, c.replacements, c.options), c.expected) << c.text << " / " << c.finds;
}
