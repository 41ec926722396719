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
