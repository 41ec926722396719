#include <set>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/segmentation.h"
#include "markup/markup_tokens.h"
#include "text/regex_object.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

using namespace qj;

namespace {

// Test texts are written in UTF-8 here and turned into the program's texts (GB18030 bytes).
std::string g(std::string_view utf8) { return utf8_to_text(utf8); }

using Texts = std::vector<std::string>;

// The rules in their plainest form, one replacement at a time, to compare the real operations with.
ProtectedText protect_one_by_one(const std::string& text)
{
    RegexObject regex;
    regex.create("<style[\\s\\S]*?>[\\s\\S]+?/style>|<(!--|)script[\\s\\S]*?>[\\s\\S]+?/script>"
                 "|<object[\\s\\S]*?>[\\s\\S]+?/object>");
    // A match is a block when it begins where a markup token begins and ends where an end tag or text ends.
    std::set<std::size_t> markup_begins, token_ends;
    for (const MarkupToken& token : scan_markup(text)) {
        if (token.kind != TokenKind::text)
            markup_begins.insert(token.begin);
        if (token.kind == TokenKind::end_tag || token.kind == TokenKind::text)
            token_ends.insert(token.end);
    }
    ProtectedText result { text, {} };
    regex.execute(text);
    for (const auto& [at, length] : regex.match_spans(text)) {
        if (!markup_begins.count(at) || !token_ends.count(at + length))
            continue;
        result.blocks.push_back(text.substr(at, length));
        result.text = substitute_text(result.text, result.blocks.back(), placeholder(result.blocks.size()), 1, 1);
    }
    return result;
}

// Sentence pieces cut literally by the three patterns (tags, then sentence ends and line breaks, then blanks at
// line ends and blank lines), split at CR LF and trimmed.
Texts split_by_patterns(const std::string& text)
{
    // Markup (as the page scanner tells it in the text as read, a byte that is no character as "?") ends a line
    // like a line break; the rest is the patterns' work.
    const std::string readable = with_invalid_bytes_as_question_marks(text);
    std::string work;
    for (const MarkupToken& token : scan_markup(readable))
        work += token.kind == TokenKind::text ? readable.substr(token.begin, token.end - token.begin) : "\r\n";
    RegexObject regex;
    regex.create(g("[！？。]|\\. |\\r|\\n"));
    work = regex.replace(work, "\r\n");
    regex.create(g("^[ 　\\t]*$\\r\\n|^[ 　\\t]+|[ 　\\t]+$"));
    work = regex.replace(work, "");
    Texts pieces;
    for (const auto& part : split_at(work, "\r\n")) {
        std::string piece = trim_blanks(part);
        if (!piece.empty())
            pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::string restore_one_by_one(std::string text, const Texts& blocks)
{
    for (std::size_t k = 1; k <= blocks.size(); ++k)
        text = substitute_text(text, placeholder(static_cast<long>(k)), blocks[k - 1], 1, 1);
    return text;
}

// Random article texts: prose in both scripts, characters outside GBK, tags, blocks of every kind (some nested,
// unclosed or in capitals) and, when `broken` is set, bytes that are no character.
class ArticleGenerator
{
public:
    explicit ArticleGenerator(unsigned seed)
        : random_(seed)
    { }

    std::string text(bool broken)
    {
        std::string result;
        const int parts = pick(0, 25);
        for (int i = 0; i < parts; ++i) {
            if (pick(0, 3) == 0)
                result += block(broken);
            else
                result += piece(broken);
        }
        return result;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::string piece(bool broken)
    {
        static const Texts pieces = {
            "Hello",
            " ",
            ". ",
            "world",
            "\r\n",
            "\n",
            "\t",
            "<p>",
            "</p>",
            "<b>",
            "<br/>",
            "<",
            ">",
            "/",
            "/style>",
            "</script>",
            "<scr",
            "<style",
            "<object",
            "<!--",
            "-->",
            "[",
            "]",
            "*",
            "1",
            "12",
            g("中文"),
            g("你好！"),
            g("再见。"),
            g("　"),
            g("😀"),
            g("𠀀"),
            g("ä"),
        };
        static const Texts broken_pieces = { "\xB0", "\x81 ", std::string(1, '\0'), "\xFF", "?" };
        if (broken && pick(0, 6) == 0)
            return broken_pieces[static_cast<std::size_t>(pick(0, static_cast<int>(broken_pieces.size()) - 1))];
        return pieces[static_cast<std::size_t>(pick(0, static_cast<int>(pieces.size()) - 1))];
    }

    std::string block(bool broken)
    {
        static const Texts openings
            = { "<script>", "<SCRIPT type=x>", "<!--script>", "<style>", "<Style a=b>", "<object data=y>", "<styles>" };
        static const Texts closings = { "</script>", "</SCRIPT>", "/script>", "</style>", "</STYLE>", "</object>" };
        std::string result = openings[static_cast<std::size_t>(pick(0, static_cast<int>(openings.size()) - 1))];
        const int inner = pick(0, 4);
        for (int i = 0; i < inner; ++i)
            result += piece(broken);
        return result + closings[static_cast<std::size_t>(pick(0, static_cast<int>(closings.size()) - 1))];
    }

    std::mt19937 random_;
};

const std::string script = "<script type=\"text/javascript\">var a = [1, 2]; if (a < b) { f(); }</script>\r\n";

// An HTML page of about `size` bytes: paragraphs of mixed Chinese and English, scripts and styles.
std::string page_of(std::size_t size)
{
    const std::string paragraph = g("<p class=\"c\">青简通 translates articles. 它保留版式！Is that so? "
                                    "Yes.\r\n第二句。</p>\r\n");
    const std::string style = "<style>p { color: red; }</style>\r\n";
    std::string page = "<html><head>" + style + "</head><body>\r\n";
    while (page.size() < size)
        page += paragraph + paragraph + script + paragraph + style;
    return page + "</body></html>";
}

} // namespace

TEST(Placeholder, IsNumberBetweenMarkers)
{
    EXPECT_EQ(placeholder(1), "[#*1*#]");
    EXPECT_EQ(placeholder(12), "[#*12*#]");
    EXPECT_EQ(placeholder(100), "[#*100*#]");
}

TEST(ProtectBlocks, ReplacesBlocksByNumberedPlaceholders)
{
    struct Case
    {
        std::string text, protected_text;
        Texts blocks;
    };
    const Case cases[] = {
        { "<html><script>a()</script><p>x</p><style>b{}</style>y<script>c</script></html>",
            "<html>[#*1*#]<p>x</p>[#*2*#]y[#*3*#]</html>",
            { "<script>a()</script>", "<style>b{}</style>", "<script>c</script>" } },
        { "<script>x</script>-<script>x</script>", "[#*1*#]-[#*2*#]", { "<script>x</script>", "<script>x</script>" } },
        { "<SCRIPT type=x>a</SCRIPT>", "[#*1*#]", { "<SCRIPT type=x>a</SCRIPT>" } },
        { "<script></script>", "[#*1*#]", { "<script></script>" } },
        // A match that ends inside a comment is no block: the comment holds it.
        { "<!--script>x</script>-->", "<!--script>x</script>-->", {} },
        { "<!--script>x</script>", "<!--script>x</script>", {} },
        { "<script>a>/script>", "<script>a>/script>", {} },
        { "<styles>a/style>", "[#*1*#]", { "<styles>a/style>" } },
        { "<objectx>b</object>!", "[#*1*#]!", { "<objectx>b</object>" } },
        { "<Object id=o>\r\n<param>\r\n</OBJECT>", "[#*1*#]", { "<Object id=o>\r\n<param>\r\n</OBJECT>" } },
        // A block runs to the first closing text of its kind, and the first block found hides any inside it.
        { "<style>a<style>b</style>c</style>", "[#*1*#]c</style>", { "<style>a<style>b</style>" } },
        { "<script>s='<style>x</style>'</script>", "[#*1*#]", { "<script>s='<style>x</style>'</script>" } },
        { "Hi <script>x</script> there. ", "Hi [#*1*#] there. ", { "<script>x</script>" } },
        // Not blocks: nothing between the opening tag and the closing text, no closing text, no block at all.
        { "<script>/script>", "<script>/script>", {} },
        // Nor is a match that ends where the page's script or style does not end, or begins inside a tag.
        { "<style>p{}/style> abc", "<style>p{}/style> abc", {} },
        { "abc<b x=\"<script>\">y/script>", "abc<b x=\"<script>\">y/script>", {} },
        { "<p>a</p><script>var x = 1;", "<p>a</p><script>var x = 1;", {} },
        { "", "", {} },
        { "<p>plain</p>", "<p>plain</p>", {} },
        // Numbers whose placeholder the text already holds stand for themselves; the blocks take the others.
        { "[#*1*#] <script>x</script> [#*3*#]<style>y</style>", "[#*1*#] [#*2*#] [#*3*#][#*4*#]",
            { "[#*1*#]", "<script>x</script>", "[#*3*#]", "<style>y</style>" } },
        { "<script>[#*1*#]</script>[#*1*#]", "[#*2*#][#*1*#]", { "[#*1*#]", "<script>[#*1*#]</script>" } },
    };
    for (const auto& c : cases) {
        const ProtectedText result = protect_blocks(c.text);
        EXPECT_EQ(result.text, c.protected_text) << c.text;
        EXPECT_EQ(result.blocks, c.blocks) << c.text;
        EXPECT_EQ(restore_blocks(result.text, result.blocks), c.text);
    }
}

TEST(ProtectBlocks, BlockWithCharacterOutsideGbkIsProtected)
{
    const std::string block = g("<script>s = '😀𠀀ä';</script>");
    const std::string text = g("<p>字</p>") + block + g("<p>尾</p>");
    const ProtectedText result = protect_blocks(text);
    EXPECT_EQ(result.text, g("<p>字</p>[#*1*#]<p>尾</p>"));
    EXPECT_EQ(result.blocks, Texts { block });
    EXPECT_EQ(restore_blocks(result.text, result.blocks), text);
}

TEST(RestoreBlocks, PutsEachBlockAtFirstOccurrenceOfItsPlaceholder)
{
    struct Case
    {
        std::string text;
        Texts blocks;
        std::string expected;
    };
    Texts twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.push_back("<" + std::to_string(i) + ">");
    const Case cases[] = {
        { "b [#*2*#] a [#*1*#]", { "<s1>", "<s2>" }, "b <s2> a <s1>" }, // order in the text does not matter
        { "x [#*2*#]", { "<s1>", "<s2>" }, "x <s2>" }, // a lost placeholder loses its block
        { "[#*1*#][#*1*#]", { "<s1>" }, "<s1>[#*1*#]" },
        { "[#*12*#] [#*1*#]", twelve, "<12> <1>" },
        { "[#*01*#] [#*1*#] [#*3*#]", { "<s1>" }, "[#*01*#] <s1> [#*3*#]" },
        { "[#*1*#]", {}, "[#*1*#]" },
        { "", { "<s1>" }, "" },
        // "\xB0[" is one character, so no placeholder begins at that "[".
        { "\xB0[#*1*#] [#*1*#]", { "<s1>" }, "\xB0[#*1*#] <s1>" },
        // A block put back may itself hold a later placeholder, whose first occurrence is then inside it.
        { "[#*1*#] [#*2*#]", { "<script>'[#*2*#]'</script>", "<s2>" }, "<script>'<s2>'</script> [#*2*#]" },
        // A block ending in half a character takes the next byte with it.
        { "[#*1*#][#*2*#]", { "x\xB0", "<s2>" }, "x\xB0[#*2*#]" },
        // A block ending in part of a placeholder completes one.
        { "[#*1*#]2*#] [#*2*#]", { "[#*", "<s2>" }, "<s2> [#*2*#]" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(restore_blocks(c.text, c.blocks), c.expected) << c.text;
}

TEST(ProtectBlocks, RestoreGivesRandomArticlesBackByteForByte)
{
    ArticleGenerator articles(20240611);
    for (int i = 0; i < 400; ++i) {
        const std::string text = articles.text(i % 4 == 0);
        const ProtectedText result = protect_blocks(text);
        ASSERT_EQ(restore_blocks(result.text, result.blocks), text) << testing::PrintToString(text);
    }
}

TEST(ProtectBlocks, AgreesWithOneReplacementAtATime)
{
    ArticleGenerator articles(7);
    for (int i = 0; i < 400; ++i) {
        // Blocks with broken bytes do not come back from the Unicode form byte for byte, so searching for their
        // text again cannot find them; the random articles with broken bytes are checked by the round trip above.
        const std::string text = articles.text(false);
        const ProtectedText expected = protect_one_by_one(text);
        const ProtectedText result = protect_blocks(text);
        ASSERT_EQ(result.text, expected.text) << testing::PrintToString(text);
        ASSERT_EQ(result.blocks, expected.blocks) << testing::PrintToString(text);
    }
}

TEST(SplitSentences, AgreesWithThePatternsOnRandomArticles)
{
    ArticleGenerator articles(31);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = articles.text(i % 2 == 0);
        const Texts pieces = split_sentences(text);
        ASSERT_EQ(pieces, split_by_patterns(text)) << testing::PrintToString(text);
        // The views into a text without broken bytes are the same pieces.
        const std::string readable = with_invalid_bytes_as_question_marks(text);
        Texts views;
        for (const PieceSpan& span : sentence_spans(readable))
            views.emplace_back(span.in(readable));
        ASSERT_EQ(views, split_sentences(readable)) << testing::PrintToString(text);
    }
}

TEST(RestoreBlocks, AgreesWithOneReplacementAtATime)
{
    std::mt19937 random(99);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const Texts pieces = { "a", " ", g("中"), "\xB0", "[", "#", "*", "]", "1", "2", "[#*", "*#]", "<x>" };
    for (int i = 0; i < 500; ++i) {
        const int count = pick(0, 4);
        Texts blocks;
        for (int k = 0; k < count; ++k) {
            std::string block = pick(0, 2) == 0 ? "" : "<b" + std::to_string(k + 1) + ">";
            for (int n = pick(0, 2); n > 0; --n)
                block += pick(0, 1) ? pieces[static_cast<std::size_t>(pick(0, 12))] : placeholder(pick(1, 4));
            blocks.push_back(block);
        }
        std::string text;
        for (int n = pick(0, 8); n > 0; --n)
            text += pick(0, 1) ? pieces[static_cast<std::size_t>(pick(0, 12))] : placeholder(pick(1, 4));
        ASSERT_EQ(restore_blocks(text, blocks), restore_one_by_one(text, blocks))
            << testing::PrintToString(text) << " " << testing::PrintToString(blocks);
    }
}

TEST(SplitSentences, CutsAtTagsSentenceEndsAndLineBreaks)
{
    struct Case
    {
        std::string text;
        Texts pieces;
    };
    const Case cases[] = {
        { "Mr. Smith went home.", { "Mr", "Smith went home." } },
        { g("你好！再见。"), { g("你好"), g("再见") } },
        { "Hello! Bye?", { "Hello! Bye?" } },
        { g("真的？是的"), { g("真的"), g("是的") } },
        { "<p>  Hello  </p>\r\n\t\r\n<p>World</p>", { "Hello", "World" } },
        { "<p> <b> </b>\t</p>\n \t \n", {} },
        { g("　全角空格　。"), { g("全角空格") } },
        { "a\tb \t", { "a\tb" } }, // a tab inside stays, blanks at the ends go
        { "Same.\nSame.\n", { "Same.", "Same." } },
        { "one\rtwo\nthree\r\nfour", { "one", "two", "three", "four" } },
        { "x<a\r\nhref=1>y", { "x", "y" } }, // a tag spans lines
        { "a > b < c", { "a > b < c" } },
        { "[#*1*#]<p>Text with [#*2*#] inside. More</p>", { "[#*1*#]", "Text with [#*2*#] inside", "More" } },
        { "", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_sentences(c.text), c.pieces) << c.text;
}

TEST(SplitSentences, SentenceWithCharacterOutsideGbkComesOutByteForByte)
{
    EXPECT_EQ(split_sentences(g("<p>表情😀和𠀀字。ä ok</p>")), (Texts { g("表情😀和𠀀字"), g("ä ok") }));
}

TEST(StripAnnotations, RemovesItalicSpansAndBoldTags)
{
    struct Case
    {
        std::string text, expected;
    };
    const Case cases[] = {
        { "a<i>note</i>b", "ab" },
        { "a<I>note</I>b", "ab" },
        { "a<i>x\r\ny</i>b<i>z</i>c", "abc" },
        { "a</i>x</i>b", "ab" },
        { "<b><b>bold</b></B>", "bold" },
        { "<i></i>", "<i></i>" }, // a span needs something inside
        { "<i>open", "<i>open" },
        { g("中<i>注</i>文"), g("中文") },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip_annotations(c.text), c.expected) << c.text;
}

TEST(SegmentationBadInput, BrokenBytesAreKeptOrShownAsQuestionMarks)
{
    // A lead byte as the last byte, an invalid second byte, zero bytes.
    struct Case
    {
        std::string text;
        Texts blocks;
        std::string protected_text;
        Texts pieces;
    };
    const std::string zero(1, '\0');
    const Case cases[] = {
        { "<script>x</script>a\xB0", { "<script>x</script>" }, "[#*1*#]a\xB0", { "[#*1*#]a?" } },
        { "\x81 <style>y</style>", { "<style>y</style>" }, "\x81 [#*1*#]", { "? [#*1*#]" } },
        // A block holding a byte that is no character keeps its own bytes and is protected where it stands.
        { "<script>\xB0</script>", { "<script>\xB0</script>" }, "[#*1*#]", { "[#*1*#]" } },
        { "<script>\xB0</script><script>Q</script><script>?</script>",
            { "<script>\xB0</script>", "<script>Q</script>", "<script>?</script>" }, "[#*1*#][#*2*#][#*3*#]",
            { "[#*1*#][#*2*#][#*3*#]" } },
        // A lone lead byte before a block goes with it: it would take the placeholder's "[" as its second byte.
        { "a\xB0<script>x</script>b", { "\xB0<script>x</script>" }, "a[#*1*#]b", { "a[#*1*#]b" } },
        { "\x93q\x94<style>s=\"\x93q\x94\"</style>\x94", { "\x94<style>s=\"\x93q\x94\"</style>" }, "\x93q[#*1*#]\x94",
            { "\x93q[#*1*#]?" } },
        { "a" + zero + "<script>x</script>" + zero + "b. c", { "<script>x</script>" },
            "a" + zero + "[#*1*#]" + zero + "b. c", { "a" + zero + "[#*1*#]" + zero + "b", "c" } },
    };
    for (const auto& c : cases) {
        const ProtectedText result = protect_blocks(c.text);
        EXPECT_EQ(result.blocks, c.blocks) << testing::PrintToString(c.text);
        EXPECT_EQ(result.text, c.protected_text) << testing::PrintToString(c.text);
        EXPECT_EQ(restore_blocks(result.text, result.blocks), c.text);
        EXPECT_EQ(split_sentences(result.text), c.pieces) << testing::PrintToString(c.text);
    }
}

TEST(SegmentationBadInput, TenMegabytesOfOpeningBrackets)
{
    const std::string opens(10'000'000, '<');
    const ProtectedText result = protect_blocks(opens);
    EXPECT_TRUE(result.blocks.empty());
    EXPECT_EQ(result.text, opens);
    EXPECT_EQ(split_sentences(opens), Texts { opens });
}

TEST(SegmentationBadInput, UnclosedScriptBeforeLongPage)
{
    // An opening that never closes, followed by a long page full of tags and style blocks.
    const std::string text = "<p>a</p><script>var x = 1;" + substitute_text(page_of(2'000'000), script, "");
    const ProtectedText result = protect_blocks(text);
    // As in a browser, the script that never ends holds the rest of the page, style elements and all.
    EXPECT_TRUE(result.blocks.empty());
    EXPECT_EQ(restore_blocks(result.text, result.blocks), text);
    // As in a browser, a script that never ends holds the rest of the page.
    EXPECT_EQ(split_sentences("<p>a</p><script>var x = 1;<p>b</p>"), (Texts { "a" }));
}

TEST(SegmentationLargeText, TenMegabytePage)
{
    const std::string page = page_of(10'000'000);
    const ProtectedText result = protect_blocks(page);
    const std::size_t scripts = result.blocks.size() / 2; // one script and one style per round, plus the head style
    EXPECT_EQ(result.blocks.size(), 2 * scripts + 1);
    EXPECT_EQ(result.blocks.back(), "<style>p { color: red; }</style>");
    EXPECT_EQ(position_of(result.text, "<script"), -1);
    EXPECT_GT(position_of(result.text, placeholder(static_cast<long>(result.blocks.size())) + "\r\n</body>"), 0);
    EXPECT_EQ(restore_blocks(result.text, result.blocks), page);

    const Texts pieces = split_sentences(result.text);
    // Each paragraph gives four pieces and each block one (its placeholder).
    EXPECT_EQ(pieces.size(), 12 * scripts + result.blocks.size());
    EXPECT_EQ(pieces[1], g("青简通 translates articles"));
}
