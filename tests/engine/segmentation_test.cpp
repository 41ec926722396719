#include <chrono>
#include <random>

#include <gtest/gtest.h>

#include "engine/segmentation.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

using namespace qj;

namespace {

std::string t(std::string_view utf8) { return utf8_to_text(utf8); }

std::vector<std::string> pieces_utf8(std::string_view utf8)
{
    std::vector<std::string> out;
    for (const auto& piece : split_sentences(t(utf8)))
        out.push_back(text_to_utf8(piece));
    return out;
}

// The plain definition: each block replaced at its first occurrence, one at a time.
std::string naive_restore(std::string text, const std::vector<std::string>& blocks)
{
    for (std::size_t k = 1; k <= blocks.size(); ++k)
        text = substitute_text(text, placeholder(k), blocks[k - 1], 1, 1);
    return text;
}

// The plain definition: each block replaced at its first occurrence from the start, one at a time.
std::string naive_protect_text(const std::string& page, const std::vector<std::string>& blocks)
{
    std::string text = page;
    for (std::size_t k = 1; k <= blocks.size(); ++k)
        text = substitute_text(text, blocks[k - 1], placeholder(k), 1, 1);
    return text;
}

} // namespace

TEST(ProtectBlocks, NumbersBlocksInOrderAndRestoresThemByteForByte)
{
    const std::string page = t("<html><script>var a='中';</script><p>文</p><STYLE type=x>p{}</Style>"
                               "<!--script>x</script><script>var a='中';</script><object data=o>z</object>"
                               "<script></script><styles>s/style>");
    const ProtectedText protected_text = protect_blocks(page);
    const std::vector<std::string> expected_blocks
        = { t("<script>var a='中';</script>"), "<STYLE type=x>p{}</Style>", "<!--script>x</script>",
              t("<script>var a='中';</script>"), "<object data=o>z</object>", "<script></script>", "<styles>s/style>" };
    EXPECT_EQ(protected_text.blocks, expected_blocks);
    EXPECT_EQ(protected_text.text, t("<html>[#*1*#]<p>文</p>[#*2*#][#*3*#][#*4*#][#*5*#][#*6*#][#*7*#]"));
    EXPECT_EQ(restore_blocks(protected_text.text, protected_text.blocks), page);
}

TEST(ProtectBlocks, FourByteCharactersInsideABlockAreProtectedToo)
{
    const std::string page = "<script>x='" + t("\xF0\x9F\x98\x80") + "'</script>tail";
    const ProtectedText protected_text = protect_blocks(page);
    ASSERT_EQ(protected_text.blocks.size(), 1u);
    EXPECT_EQ(protected_text.text, "[#*1*#]tail");
    EXPECT_EQ(restore_blocks(protected_text.text, protected_text.blocks), page);
}

TEST(RestoreBlocks, MissingPlaceholdersAndPlaceholdersInsideBlocks)
{
    struct Case
    {
        std::string text;
        std::vector<std::string> blocks;
    };
    const Case cases[] = {
        { "a[#*2*#]b", { "<x>", "<y>" } }, // placeholder 1 is gone: its block is absent
        { "[#*12*#][#*1*#][#*1*#]", { "<a>", "", "", "", "", "", "", "", "", "", "", "<l>" } },
        { "[#*2*#] [#*1*#]", { "<p>[#*2*#]</p>", "<q>" } }, // block 1 holds placeholder 2's first occurrence
        { "[#*01*#][#*1*#", { "<a>" } },
        { "\x81[#*1*#][#*1*#]", { "<a>" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(restore_blocks(c.text, c.blocks), naive_restore(c.text, c.blocks)) << c.text;
}

TEST(SplitSentences, Cases)
{
    using V = std::vector<std::string>;
    struct Case
    {
        std::string text;
        V expected;
    };
    const Case cases[] = {
        { "Mr. Smith went home.", V { "Mr", "Smith went home." } }, { "你好！再见。", V { "你好", "再见" } },
        { "Hello! Bye?", V { "Hello! Bye?" } }, { "<p>  Hello  </p>\r\n\t\r\n<p>World</p>", V { "Hello", "World" } },
        { "<b> </b>\n \t \n<i></i>", V {} }, { "a\rb\nc\r\nd", V { "a", "b", "c", "d" } },
        { "same.\nsame.", V { "same.", "same." } }, { "<p>[#*1*#]</p>x [#*2*#] y", V { "[#*1*#]", "x [#*2*#] y" } },
        { "　全角　", V { "全角" } }, { "\tkeep tabs inside\tx", V { "keep tabs inside\tx" } }, { "", V {} },
        { "x" + std::string("\xF0\x9F\x98\x80") + "y", V { "x\xF0\x9F\x98\x80y" } }, // a four-byte character survives
    };
    for (const auto& c : cases)
        EXPECT_EQ(pieces_utf8(c.text), c.expected) << c.text;
}

TEST(StripAnnotations, Cases)
{
    struct Case
    {
        std::string text, expected;
    };
    const Case cases[] = {
        { "<i>src</i> <b>dst</b>", " dst" },
        { "<I>a</I><B><b>x</B></b>", "x" },
        { "a</i>b</i>c", "ac" },
        { "<i></i>x", "<i></i>x" }, // an empty span needs a character inside
        { "plain", "plain" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip_annotations(c.text), c.expected) << c.text;
}

TEST(ProtectBlocks, RoundTripOfRandomPages)
{
    std::mt19937 random(20261211);
    std::vector<std::string> parts
        = { "<p>", "</p>", "<script>", "</script>", "<style a=1>", "/style>", "<object>", "/object>", "<!--script>",
              "x", " ", ". ", "\r\n", "\xD6\xD0", "\xCE\xC4", "\xA1\xA3", "\x81\x30\x81\x30", "<", ">", "\x81\x5C" };
    auto random_page = [&] {
        std::string page;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i)
            page += parts[random() % parts.size()];
        return page;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string page = random_page();
        const ProtectedText protected_text = protect_blocks(page);
        ASSERT_EQ(restore_blocks(protected_text.text, protected_text.blocks), page) << page;
        ASSERT_EQ(protected_text.text, naive_protect_text(page, protected_text.blocks)) << page;
    }
    // Texts that hold placeholders of their own (as translations may): the fast restoring agrees with replacing
    // one placeholder at a time.
    parts.insert(parts.end(), { "[#*1*#]", "[#*2*#]", "[#*3*#]", "[#*", "*#]" });
    for (int round = 0; round < 3000; ++round) {
        const std::string page = random_page();
        const ProtectedText protected_text = protect_blocks(page);
        ASSERT_EQ(protected_text.text, naive_protect_text(page, protected_text.blocks)) << page;
        ASSERT_EQ(restore_blocks(protected_text.text, protected_text.blocks),
            naive_restore(protected_text.text, protected_text.blocks))
            << page;
    }
}

TEST(Segmentation, BadInputNeitherCrashesNorHangs)
{
    const auto started = std::chrono::steady_clock::now();
    const std::string cases[] = {
        "abc\xD6", // a lead byte as the last byte
        "a\xD6\x20"
        "b", // an invalid trail byte
        std::string("a\0b. c\0", 8), // zero bytes
        std::string(10u << 20, '<'), // no ">" at all
        "<script>" + std::string(1u << 20, 'x'), // unclosed
    };
    for (const auto& text : cases) {
        const ProtectedText protected_text = protect_blocks(text);
        EXPECT_EQ(restore_blocks(protected_text.text, protected_text.blocks), text);
        split_sentences(protected_text.text);
        strip_annotations(text);
    }
    EXPECT_EQ(split_sentences(std::string(10u << 20, '<')).size(), 1u);
    // A 10 MB page of ordinary paragraphs and scripts.
    std::string page;
    while (page.size() < (10u << 20))
        page += t("<p>第一句。Second sentence. </p><script>var x = 1;</script>\r\n");
    const ProtectedText protected_page = protect_blocks(page);
    EXPECT_EQ(restore_blocks(protected_page.text, protected_page.blocks), page);
    EXPECT_GT(split_sentences(protected_page.text).size(), 100000u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
}
