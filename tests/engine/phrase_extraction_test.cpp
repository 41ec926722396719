/*
 * Tests phrase extraction over the program's GB18030 texts, with the test texts written in UTF-8
 * and converted by g and g_all. Under options 2 and 3, extract_phrases yields English words: each
 * piece is the word as written, and its query splits camel case. Under options 0 and 1 it yields
 * runs of Chinese characters, and each query equals its piece. The file also checks how often the
 * global event-pump hook fires, how join_english_words closes single spaces between ASCII letters,
 * and how count_characters counts units.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/phrase_extraction.h"
#include "text/pump_events.h"
#include "text/unicode_conversion.h"

using namespace qj;

namespace {

// Test texts are written in UTF-8 here and turned into the program's texts (GB18030 bytes).
std::string g(std::string_view utf8) { return utf8_to_text(utf8); }

using Texts = std::vector<std::string>;

// Converts each UTF-8 literal in order, so an expected list can be written in readable form.
Texts g_all(const std::vector<std::string_view>& utf8)
{
    Texts out;
    for (auto text : utf8)
        out.push_back(g(text));
    return out;
}

TEST(ExtractPhrases, EnglishWords)
{
    struct Case
    {
        const char* name;
        std::string text;
        int minimum;
        Texts pieces;
        Texts queries;
    };
    const std::vector<Case> cases = {
        { "camel case split in the query only", "IgnoreRemoteRequests iPhone HTMLParser hello", 0,
            { "IgnoreRemoteRequests", "iPhone", "HTMLParser", "hello" },
            { "Ignore Remote Requests", "i Phone", "HTMLParser", "hello" } },
        { "words with digits are skipped, underscores belong to words", "mp3 b2 000208D5 foo_bar", 0, { "foo_bar" },
            { "foo_bar" } },
        { "minimum counts the phrase before the split", "ab aBc abcd", 3, { "aBc", "abcd" }, { "a Bc", "abcd" } },
        { "minimum 0 and negative keep every length", "a I", -2, { "a", "I" }, { "a", "I" } },
        { "repeated words are listed each time", "go go go", 0, { "go", "go", "go" }, { "go", "go", "go" } },
        { "only words of the text, none of its tags", g("<div class=\"x\">中文word，再见</div>"), 0, { "word" },
            { "word" } },
        { "no word from a comment, a doctype, an instruction or a quoted \">\"",
            "<!DOCTYPE html><?xml version=\"1.0\"?><!-- note > here --><p title='a>b'>c</p>", 0, { "c" }, { "c" } },
        { "no entity name, but a word after \"&\" that is none", "&lt;x&gt; &amp; &nbsp;y & z &copy", 0,
            { "x", "y", "z", "copy" }, { "x", "y", "z", "copy" } },
        { "no word right after a \"<\" that stands in the text", "a < b <_c> 1<2", 0, { "a", "b" }, { "a", "b" } },
        { "a \"<\" with no \">\" after it is text", "if a <b then", 0, { "if", "a", "then" },
            { "if", "a", "then" } },
        { "placeholder of a protected block is no phrase", "a[#*12*#]b", 0, { "a", "b" }, { "a", "b" } },
        { "adjacent pairs split without overlap", "aBcD abCd", 0, { "aBcD", "abCd" }, { "a Bc D", "ab Cd" } },
    };
    for (const auto& c : cases) {
        // Both English options must give exactly the same pieces and queries for every case.
        for (int option : { 2, 3 }) {
            const PhraseList list = extract_phrases(c.text, option, c.minimum);
            EXPECT_EQ(list.pieces, c.pieces) << c.name;
            EXPECT_EQ(list.queries, c.queries) << c.name;
        }
    }
}

TEST(ExtractPhrases, ChineseRuns)
{
    struct Case
    {
        const char* name;
        std::string text;
        int minimum;
        Texts pieces;
    };
    const std::vector<Case> cases = {
        { "Latin letters end a run", g("中文ABC中文"), 0, g_all({ "中文", "中文" }) },
        { "full-width punctuation and digits end a run", g("你好，世界。一二3四１五"), 0,
            g_all({ "你好", "世界", "一二", "四", "五" }) },
        { "minimum of 3 skips two characters", g("中文，三个字"), 3, g_all({ "三个字" }) },
        { "English words are untouched", "hello world", 0, {} },
        { "characters outside the range end a run", g("汉〇字ー語"), 0, g_all({ "汉", "字", "語" }) },
    };
    for (const auto& c : cases) {
        // Both Chinese options are run. Queries are compared with pieces because Chinese runs get
        // no camel-case split.
        for (int option : { 0, 1 }) {
            const PhraseList list = extract_phrases(c.text, option, c.minimum);
            EXPECT_EQ(list.pieces, c.pieces) << c.name;
            EXPECT_EQ(list.queries, c.pieces) << c.name;
        }
    }
}

TEST(ExtractPhrases, EnglishOptionsLeaveChineseAlone)
{
    // Under an English option the Chinese run is skipped entirely, so only the word after it is
    // listed.
    const PhraseList list = extract_phrases(g("中文 only"), 2, 0);
    EXPECT_EQ(list.pieces, Texts { "only" });
}

TEST(ExtractPhrases, HandlesEventsOncePerChineseRunOnly)
{
    int pumped = 0;
    // The hook is process-wide state. It is cleared at the end so that the counters of later tests
    // start clean.
    set_pump_events_hook([&] { ++pumped; });
    const std::string text = g("一二，三四，五 six seven");
    // A minimum of 9 rejects all three two-character runs, yet each run still pumps once, giving a
    // count of 3.
    extract_phrases(text, 0, 9); // skipped runs still count
    EXPECT_EQ(pumped, 3);
    // English extraction never pumps, so the count stays at 3 after it.
    extract_phrases(text, 2, 0);
    EXPECT_EQ(pumped, 3);
    set_pump_events_hook({});
}

TEST(ExtractPhrases, PiecesAreTheTextsBytes)
{
    // A four-byte GB18030 character and invalid bytes around the phrases do not change the phrases' bytes.
    const std::string text = g("𠀀中文𠀀") + "\xFF" + "word" + "\x81";
    // The four-byte characters on either side are outside the accepted range, so they end the run
    // and leave exactly one piece.
    const PhraseList chinese = extract_phrases(text, 0, 0);
    ASSERT_EQ(chinese.pieces.size(), 1u);
    // The piece must be a byte-for-byte substring of the input, not a re-encoded copy.
    EXPECT_NE(text.find(chinese.pieces[0]), std::string::npos);
    EXPECT_EQ(chinese.pieces[0], g("中文"));
    // The invalid byte before "word" and the lone lead byte after it must not attach to the
    // English word.
    EXPECT_EQ(extract_phrases(text, 2, 0).pieces, Texts { "word" });
}

TEST(JoinEnglishWords, RemovesSpacesBetweenLetters)
{
    struct Case
    {
        const char* text;
        const char* joined;
    };
    const Case cases[] = {
        { "Hello world", "HelloWorld" },
        { "the big dog", "theBigDog" },
        { "Big Apple", "BigApple" },
        { "I am", "iAm" },
        { "a b c", "aB c" }, // the search goes on behind the «b»
        { "go, now", "go, now" },
        { "x  y", "x  y" },
        { "1 2", "1 2" },
        { "", "" },
        // Every occurrence of a match is replaced, also one the search did not reach.
        { "a b a b", "aB aB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(join_english_words(c.text), c.joined) << c.text;
}

TEST(JoinEnglishWords, LeavesChineseAlone)
{
    // Spaces between Chinese characters are kept. Only a space with an ASCII letter on each side
    // is removed.
    EXPECT_EQ(join_english_words(g("中 文 and 英 文")), g("中 文 and 英 文"));
    EXPECT_EQ(join_english_words(g("中文 good day")), g("中文 goodDay"));
    // Only ASCII letters are letters here, whatever Unicode folds into them (the long s, the Kelvin sign).
    EXPECT_EQ(join_english_words(g("a \u017F b \u212A")), g("a \u017F b \u212A"));
}

TEST(CountCharacters, CountsUnitsAndLineBreaks)
{
    struct Case
    {
        std::string text;
        int count;
    };
    // A CR LF pair counts as one unit, and so does a lone CR or LF. For example, "\r\r\n" counts
    // as CR plus CR LF, which is 2.
    const std::vector<Case> cases = {
        { g("中文"), 2 }, { "yes", 3 }, { g("中a"), 2 }, { "a\r\nb", 3 }, { "\n\r", 2 }, { "\r\r\n", 2 }, { "", 0 },
        { "\x81", 1 }, // a lead byte at the end counts alone
        { g("𠀀"), 2 }, // four-byte sequences count as two units
    };
    // The text is streamed on failure so that the failing case can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(count_characters(c.text), c.count) << c.text;
}

} // namespace
