#include <cstdint>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/unicode_conversion.h"

using namespace qj;

TEST(UnicodeConversion, GbkAndFourByteCharactersRoundTrip)
{
    const std::string gbk = "a\xD6\xD0\xCE\xC4"; // a中文
    EXPECT_EQ(text_to_utf16(gbk), u"a中文");
    EXPECT_EQ(utf16_to_text(u"a中文"), gbk);
    // U+1F600 is a four-byte GB18030 sequence and a surrogate pair in UTF-16.
    const std::string emoji = utf8_to_text("\xF0\x9F\x98\x80");
    EXPECT_EQ(emoji.size(), 4u);
    EXPECT_EQ(text_to_utf16(emoji), u"\U0001F600");
    EXPECT_EQ(text_to_utf8(emoji), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16_to_text(text_to_utf16(emoji)), emoji);
    // ä is outside GBK but inside GB18030: nothing is lost.
    EXPECT_EQ(text_to_utf8(utf8_to_text("\xC3\xA4")), "\xC3\xA4");
}

TEST(UnicodeConversion, InvalidInputBecomesQuestionMarks)
{
    EXPECT_EQ(text_to_utf16("a\xD6"), u"a?"); // lead byte as the last byte
    EXPECT_EQ(utf16_to_text(std::u16string(1, u'\xD800')), "?"); // lone surrogate
    EXPECT_EQ(utf8_to_text("a\xFF"
                           "b"),
        "a?b");
    EXPECT_EQ(text_to_utf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(UnicodeConversion, LongBrokenInputKeepsOneStandInPerBadByte)
{
    const std::string broken(1 << 18, '\xFF');
    EXPECT_EQ(utf8_to_text(broken), std::string(broken.size(), '?'));
    EXPECT_EQ(text_to_utf16(broken + "a"), std::u16string(broken.size(), u'?') + u"a");
}

TEST(UnicodeConversion, StrictRefusesWholeInput)
{
    EXPECT_FALSE(convert_strict("a\xFF", "UTF-8", "GB18030").has_value());
    EXPECT_FALSE(convert_strict("\xE4\xB8", "UTF-8", "GB18030").has_value()); // incomplete
    EXPECT_EQ(convert_strict("\xE4\xB8\xAD", "UTF-8", "GB18030"), std::optional<std::string>("\xD6\xD0"));
    EXPECT_FALSE(convert_strict("x", "NO-SUCH-CHARSET", "GB18030").has_value());
}

// The table-driven conversions must give exactly what iconv's lenient conversion gives.
namespace {

std::u16string reference_to_utf16(std::string_view text)
{
    const std::string bytes = convert_lenient(text, "GB18030", "UTF-16LE", std::string_view("?\0", 2));
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(
            static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return out;
}

std::string reference_to_text(std::u16string_view utf16)
{
    std::string bytes(utf16.size() * 2, '\0');
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        bytes[2 * i] = static_cast<char>(utf16[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(utf16[i] >> 8);
    }
    return convert_lenient(bytes, "UTF-16LE", "GB18030", "?", 2);
}

} // namespace

TEST(UnicodeConversion, EveryByteAndEveryPairAgreeWithIconv)
{
    std::string all;
    for (unsigned lead = 0; lead < 0x100; ++lead)
        for (unsigned trail = 0; trail < 0x100; ++trail) {
            all += 'a';
            all.push_back(static_cast<char>(lead));
            all.push_back(static_cast<char>(trail));
        }
    EXPECT_EQ(text_to_utf16(all), reference_to_utf16(all));
}

TEST(UnicodeConversion, EveryUtf16UnitAgreesWithIconv)
{
    std::u16string units;
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
        units.push_back(static_cast<char16_t>(unit));
        units.push_back(u'a');
    }
    EXPECT_EQ(utf16_to_text(units), reference_to_text(units));
    // Surrogate pairs, lone halves and halves in the wrong order.
    const std::u16string pairs = u"\xD83D\xDE00 \xD800 \xDC00 \xDBFF\xDFFF \xDC00\xD800 \xD83D";
    EXPECT_EQ(utf16_to_text(pairs), reference_to_text(pairs));
}

TEST(UnicodeConversion, RandomBytesAgreeWithIconv)
{
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    for (int round = 0; round < 200; ++round) {
        std::string text;
        for (int i = 0; i < 64; ++i) {
            const unsigned kind = next() % 4;
            if (kind == 0)
                text.push_back(static_cast<char>(next())); // any byte
            else if (kind == 1) // a well-formed four-byte sequence, or near one
                for (unsigned byte :
                    { 0x81 + next() % 0x7E, 0x30 + next() % 10, 0x81 + next() % 0x7E, 0x30 + next() % 10 })
                    text.push_back(static_cast<char>(byte));
            else
                text.push_back(static_cast<char>(0x30 + next() % 0x50));
        }
        ASSERT_EQ(text_to_utf16(text), reference_to_utf16(text)) << round;
        const std::u16string back = text_to_utf16(text);
        ASSERT_EQ(utf16_to_text(back), reference_to_text(back)) << round;
    }
}

TEST(InvalidBytes, BecomeQuestionMarksAndCharactersStay)
{
    struct Case
    {
        std::string text, expected;
    };
    const Case cases[] = {
        { "", "" },
        { "ab\x80" + utf8_to_text("中文"), "ab?" + utf8_to_text("中文") },
        { "\x81\x20 \xD6\x7F \xFF\xFF x\xB0", "?  ?\x7F ?? x?" },
        { utf8_to_text("😀?") + "\x81\x30\x89\x38", utf8_to_text("😀?") + "\x81\x30\x89\x38" },
    };
    // Long texts are read in parts: a long run without a byte below 0x30, broken sequences at every distance.
    std::string long_text = std::string(70000, 'x');
    std::string long_expected = long_text;
    for (int k = 0; k < 40000; ++k) {
        const std::string unit[] = { utf8_to_text("中"), "\x81", "\x81\x30\x89\x38", " ", "\xFF\x30" };
        const std::string expected[] = { utf8_to_text("中"), "?", "\x81\x30\x89\x38", " ", "?0" };
        long_text += unit[k * 7 % 5];
        long_expected += expected[k * 7 % 5];
    }
    const Case long_case { long_text, long_expected };
    for (const auto& c : { cases[0], cases[1], cases[2], cases[3], long_case }) {
        const std::string repaired = with_invalid_bytes_as_question_marks(c.text);
        EXPECT_EQ(repaired, c.expected) << testing::PrintToString(c.text);
        EXPECT_EQ(text_to_utf16(repaired), text_to_utf16(c.text)) << testing::PrintToString(c.text);
    }
}

// A text of several hundred kilobytes is read in parts: the byte position of every unit still counts the units
// of all the parts before it, also for two-unit characters, bytes that are no character and parts that end
// where a long run of bytes at or above 0x30 did not let them end sooner.
TEST(UnitPositions, EveryUnitOfALargeTextFindsItsBytes)
{
    struct Sequence
    {
        std::string bytes;
        int units;
    };
    const Sequence kinds[] = {
        { "a", 1 },
        { "\r\n", 2 },
        { "\xD6\xD0", 1 }, // 中
        { "\x94\x39\xFC\x36", 2 }, // U+1F600, a surrogate pair
        { "\x81\x30\x89\x38", 1 }, // U+00E4
        { "\x80", 1 }, // no character: "?"
        { std::string(200, 'x'), 200 },
    };
    std::mt19937 random(17);
    std::string text;
    std::vector<std::size_t> starts; // byte position of each unit
    while (text.size() < 400 * 1024) {
        const Sequence& kind = kinds[random() % std::size(kinds)];
        for (int unit = 0; unit < kind.units; ++unit)
            starts.push_back(text.size() + (kind.units == 2 && kind.bytes.size() == 4 ? 0 : unit));
        text += kind.bytes;
    }
    ASSERT_EQ(text_to_utf16(text).size(), starts.size());
    std::vector<std::size_t> units(starts.size() + 2);
    std::iota(units.begin(), units.end(), std::size_t { 0 });
    std::vector<std::size_t> expected = starts;
    expected.push_back(text.size());
    expected.push_back(text.size());
    EXPECT_EQ(text_positions_of_units(text, units), expected);
}

// Output far beyond the converter's buffer, with stand-ins for broken bytes here and there, comes out as the
// same conversion of its lines one by one.
TEST(UnicodeConversion, LargeTextsConvertLikeTheirLinesOneByOne)
{
    std::mt19937 random(18);
    const std::string kinds[] = { "abc ", "\xD6\xD0\xCE\xC4", "\x94\x39\xFC\x36", "\x81\x30\x89\x38", "\xFF", "\n" };
    std::string text;
    while (text.size() < 300 * 1024)
        text += kinds[random() % std::size(kinds)];
    std::string utf8_by_lines, back_by_lines;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = std::min(text.find('\n', begin), text.size() - 1) + 1;
        const std::string line = text.substr(begin, end - begin);
        utf8_by_lines += text_to_utf8(line);
        begin = end;
    }
    const std::string utf8 = text_to_utf8(text);
    EXPECT_EQ(utf8, utf8_by_lines);
    EXPECT_GT(utf8.size(), 64u * 1024);
    for (std::size_t begin = 0; begin < utf8.size();) {
        const std::size_t end = std::min(utf8.find('\n', begin), utf8.size() - 1) + 1;
        back_by_lines += utf8_to_text(utf8.substr(begin, end - begin));
        begin = end;
    }
    EXPECT_EQ(utf8_to_text(utf8), back_by_lines);
}
