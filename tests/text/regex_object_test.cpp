#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/regex_object.h"
#include "text/unicode_conversion.h"

using namespace qj;

namespace {

// Test texts are written in UTF-8 here and turned into the program's texts (GB18030 bytes).
std::string g(std::string_view utf8) { return utf8_to_text(utf8); }

// Every match of `pattern` over `subject`, with all three flags given.
std::vector<std::string> matches(std::string_view pattern, std::string_view subject, bool ignore_case = true,
    bool multiline = true, bool global = true)
{
    RegexObject regex;
    regex.create(pattern, ignore_case, multiline, global);
    std::vector<std::string> found;
    const long count = regex.execute(subject);
    for (long i = 1; i <= count; ++i)
        found.push_back(regex.match_text(i));
    return found;
}

std::string replaced(std::string_view pattern, std::string_view subject, std::string_view replacement,
    bool ignore_case = true, bool multiline = true, bool global = true)
{
    RegexObject regex;
    regex.create(pattern, ignore_case, multiline, global);
    return regex.replace(subject, replacement);
}

using Texts = std::vector<std::string>;

} // namespace

TEST(RegexEscaping, EscapesEachSetInOrder)
{
    struct Case
    {
        std::string text;
        std::string wildcard, literal, alternatives;
    };
    const Case cases[] = {
        { "*.txt", ".*\\.txt", "\\*\\.txt", "\\*\\.txt" },
        { "a?b.htm", "a.?b\\.htm", "a\\?b\\.htm", "a\\?b\\.htm" },
        { "x(1)=", "x\\(1\\)\\=", "x\\(1\\)\\=", "x\\(1\\)\\=" },
        { "a\\b", "a\\\\b", "a\\\\b", "a\\\\b" }, // a backslash comes out as two, never three or four
        { "\\^$", "\\\\\\^\\$", "\\\\\\^\\$", "\\\\\\^\\$" },
        { "a|b", "a|b", "a\\|b", "a|b" },
        { "*.txt|*.htm", ".*\\.txt|.*\\.htm", "\\*\\.txt\\|\\*\\.htm", "\\*\\.txt|\\*\\.htm" },
        { "{}[]+\"", "\\{\\}\\[\\]\\+\\\"", "\\{\\}\\[\\]\\+\\\"", "\\{\\}\\[\\]\\+\\\"" },
        // Second bytes 5C, 5B and 7C belong to their characters (乗, 昜, 亅) and are never escaped.
        { "\x81\x5C\x95\x5B\x81\x7C", "\x81\x5C\x95\x5B\x81\x7C", "\x81\x5C\x95\x5B\x81\x7C",
            "\x81\x5C\x95\x5B\x81\x7C" },
        { "\x81\x5C*", "\x81\x5C.*", "\x81\x5C\\*", "\x81\x5C\\*" },
        { "", "", "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegexObject::wildcard_to_pattern(c.text), c.wildcard) << c.text;
        EXPECT_EQ(RegexObject::escape_literal(c.text), c.literal) << c.text;
        EXPECT_EQ(RegexObject::escape_alternatives(c.text), c.alternatives) << c.text;
    }
}

TEST(RegexEscaping, EscapedTextMatchesItselfLiterally)
{
    for (const std::string text : { "a+b (c) [d] {2} ^$ \\ \"q\" x=y ?*|.", "\x81\x5C|\x95\x5B" }) {
        EXPECT_EQ(matches(RegexObject::escape_literal(text), "<" + text + ">"), Texts { text }) << text;
    }
    EXPECT_EQ(matches(RegexObject::escape_alternatives("a.b|c?d"), "axb a.b c?d cd"), (Texts { "a.b", "c?d" }));
    EXPECT_EQ(matches(RegexObject::wildcard_to_pattern("*.txt|*.htm"), "list.htm"), Texts { "list.htm" });
    EXPECT_EQ(matches(RegexObject::wildcard_to_pattern("a?.txt"), "ab.txt"), Texts { "ab.txt" });
    EXPECT_TRUE(matches(RegexObject::wildcard_to_pattern("*.txt"), "notes_txt").empty());
}

// One case per row of the dialect that the program's patterns rely on; each would fail on a plausible engine
// with other rules (Perl-style, Unicode classes, LF-only lines, greedy or non-ECMAScript empty matches).
TEST(RegexDialect, AnyCharacterClassIsLazyAcrossLineBreaks)
{
    EXPECT_EQ(matches("<[\\s\\S]+?>", "<a\r\nb>x<c>"), (Texts { "<a\r\nb>", "<c>" }));
    EXPECT_EQ(matches("a[\\s\\S]*?b", "a\nb a\rb"), (Texts { "a\nb", "a\rb" }));
    EXPECT_EQ(matches("a+?", "aaa"), (Texts { "a", "a", "a" }));
    EXPECT_EQ(matches("<[\\s\\S]+?>", "<>>"), Texts { "<>>" }); // at least one character before the ">"
}

TEST(RegexDialect, GroupsAlternationAndEmptyAlternative)
{
    RegexObject regex;
    regex.create("<(!--|)script>");
    ASSERT_EQ(regex.execute("<script> <!--script> <!script>"), 2);
    EXPECT_EQ(regex.submatch_text(1, 1), "");
    EXPECT_EQ(regex.submatch_text(2, 1), "!--");
    EXPECT_EQ(matches("(ab)+|c?d", "ababd cd"), (Texts { "abab", "d", "cd" }));
}

TEST(RegexDialect, ClassRangeCountsUnicodeCodePoints)
{
    // 中文 and 日本 are unified ideographs; the full-width comma and the extension-B character 𠀀 are not.
    EXPECT_EQ(matches("[\\u4e00-\\u9fa5]+", g("中文abc，日本𠀀")), (Texts { g("中文"), g("日本") }));
    EXPECT_EQ(matches("\\u4E2D", g("中")), Texts { g("中") });
    EXPECT_EQ(matches("\\x41", "a"), Texts { "a" }); // ignore case is on
}

TEST(RegexDialect, WordDigitAndSpaceClassesAreAscii)
{
    EXPECT_EQ(matches("\\w+", g("中文abc_1 def")), (Texts { "abc_1", "def" }));
    EXPECT_EQ(matches("\\w+", g("café д")), Texts { "caf" });
    EXPECT_EQ(matches("\\d+", g("１２3٣4")), (Texts { "3", "4" }));
    // \s is exactly space, form feed, line feed, carriage return, tab and vertical tab.
    EXPECT_EQ(matches("\\s", " \f\n\r\t\v").size(), 6u);
    EXPECT_TRUE(matches("\\s", g("\u3000\u00a0\u2028")).empty());
    EXPECT_EQ(matches("\\S+", g("a\u3000b")), Texts { g("a\u3000b") });
}

TEST(RegexDialect, LineAnchorsWithMultilineSeeCrAndLf)
{
    const std::string lines = "a\rb\nc\r\nd";
    EXPECT_EQ(matches("^\\w", lines), (Texts { "a", "b", "c", "d" }));
    EXPECT_EQ(matches("\\w$", lines), (Texts { "a", "b", "c", "d" }));
    // Without multiline "^" holds only at the start and "$" only at the very end, also before a final LF.
    EXPECT_EQ(matches("^\\w", lines, true, false), Texts { "a" });
    EXPECT_EQ(matches("\\w$", lines, true, false), Texts { "d" });
    EXPECT_TRUE(matches("a$", "a\n", true, false).empty());
    EXPECT_EQ(matches("a$", "a\n"), Texts { "a" });
    // CR and LF are each a line break: both anchors hold between the two of a CR LF, and "^" after a final break.
    RegexObject regex;
    struct Case
    {
        const char* pattern;
        const char* subject;
        long count;
    };
    const Case cases[] = { { "^", "a\r\nb", 3 }, { "$", "a\r\nb", 3 }, { "^", "a\n", 2 }, { "^$", "\r\n\r\n", 5 },
        { "$\\n", "a\r\n", 1 }, { "[$^]", "$^", 2 }, { "\\^\\$", "^$", 1 } };
    for (const auto& c : cases) {
        regex.create(c.pattern);
        EXPECT_EQ(regex.execute(c.subject), c.count) << c.pattern << " over " << testing::PrintToString(c.subject);
    }
}

TEST(RegexDialect, DotStopsAtCrAndLfOnly)
{
    EXPECT_EQ(matches(".+", g("ab\rc\u3000d\ne中")), (Texts { "ab", g("c\u3000d"), g("e中") }));
    EXPECT_EQ(matches("a.c",
                  "a\tc a\x0B"
                  "c"),
        (Texts { "a\tc",
            "a\x0B"
            "c" }));
}

TEST(RegexDialect, EscapedPunctuationAndNonAsciiLiterals)
{
    EXPECT_EQ(matches("\\\"\\=\\.", "x\"=.y \"=x"), Texts { "\"=." });
    EXPECT_EQ(matches("\\r\\n\\t", "a\r\n\tb"), Texts { "\r\n\t" });
    EXPECT_EQ(matches(g("[！？。]|\\. "), g("你好！再见。吗？ Hello! Bye? Mr. X.")),
        (Texts { g("！"), g("。"), g("？"), ". " }));
    EXPECT_EQ(matches(g("　+"), g("a　　b c")), Texts { g("　　") });
}

TEST(RegexDialect, IgnoreCaseFoldsAsciiLettersOnly)
{
    EXPECT_EQ(matches("abc", "ABC aBc"), (Texts { "ABC", "aBc" }));
    EXPECT_TRUE(matches("abc", "ABC", false).empty());
    EXPECT_TRUE(matches("1", g("１")).empty());
    // Letters in classes, ranges, escapes and after group syntax; names and property names stay as written.
    EXPECT_EQ(matches("[a-c]+|[^a-z0-9 ]", "xAbC9Z"), (Texts { "AbC" }));
    EXPECT_EQ(matches("\\x41\\u0062[\\x63-\\x64]", "abD ABc"), (Texts { "abD", "ABc" }));
    EXPECT_EQ(matches("(?<word>k)(?:s)\\p{Lu}", "KsQ"), (Texts { "KsQ" }));
    EXPECT_EQ(matches("\\w+", "Ab_1"), (Texts { "Ab_1" }));
    // No other character has a case: neither the two that Unicode folds into ASCII letters (the long s and the
    // Kelvin sign) nor the pairs of other scripts.
    struct Pair
    {
        const char* pattern;
        const char* subject;
    };
    const Pair pairs[]
        = { { "s", "ſ" }, { "k", "\u212A" }, { "[a-z]", "\u017F\u212A" }, { "[s]", "ſ" }, { "д", "Д" }, { "Д", "д" },
              { "å", "Å" }, { "Å", "å" }, { "µ", "μ" }, { "ß", "ẞ" }, { "i", "İı" }, { "σ", "ςΣ" }, { "ǆ", "ǅǄ" } };
    for (const auto& c : pairs)
        EXPECT_TRUE(matches(g(c.pattern), g(c.subject)).empty()) << c.pattern << " " << c.subject;
    EXPECT_TRUE(matches("<style", g("<ſtyle")).empty());
}

TEST(RegexDialect, GroupReferencesInReplacementFollowIgnoreCase)
{
    EXPECT_EQ(replaced("([a-z])([A-Z])", "fooBar", "$1 $2", false), "foo Bar");
    EXPECT_EQ(replaced("([a-z])([A-Z])", "foobar", "$1 $2", true), "f oo ba r");
}

TEST(RegexDialect, GlobalFindsAllNonOverlappingMatchesFromTheLeft)
{
    EXPECT_EQ(matches("aa", "aaaaa"), (Texts { "aa", "aa" }));
    EXPECT_EQ(matches("aa", "aaaaa", true, true, false), Texts { "aa" });
    EXPECT_EQ(replaced("a", "banana", "o"), "bonono");
    EXPECT_EQ(replaced("a", "banana", "o", true, true, false), "bonana");
}

TEST(RegexDialect, EmptyMatchesCountAndAdvanceOneCharacter)
{
    EXPECT_EQ(matches("x*", "abc").size(), 4u);
    EXPECT_EQ(replaced("x*", "abc", "-"), "-a-b-c-");
    // An empty match right after a non-empty one counts.
    EXPECT_EQ(replaced("b*", "abc", "-"), "-a--c-");
    // After an empty match the search moves on; it does not retry the same place for a longer match.
    EXPECT_EQ(matches("a*?", "aa").size(), 3u);
    EXPECT_EQ(replaced("a*?", "aa", "-"), "-a-a-");
    EXPECT_EQ(replaced("^", "a\nb", ">"), ">a\n>b");
    EXPECT_EQ(replaced("", "", "-"), "-");
    // A four-byte character is one character: an empty match never splits it.
    const std::string smile = g("😀");
    EXPECT_EQ(replaced("x*", smile, "-"), "-" + smile + "-");
    EXPECT_EQ(matches(".", smile), Texts { smile });
}

TEST(RegexReplace, ExpandsReplacementReferences)
{
    struct Case
    {
        std::string pattern, subject, replacement, expected;
    };
    const Case cases[] = {
        { "b(c)", "abcd", "[$&]", "a[bc]d" },
        { "b(c)", "abcd", "[$`]", "a[a]d" },
        { "b(c)", "abcd", "[$']", "a[d]d" },
        { "b(c)", "abcd", "[$$1]", "a[$1]d" },
        { "b(c)", "abcd", "[$1$1]", "a[cc]d" },
        { "b(c)", "abcd", "[$2]", "a[$2]d" }, // no such group: literal
        { "b(c)", "abcd", "[$0]", "a[$0]d" },
        { "b(c)", "abcd", "[$01]", "a[c]d" },
        { "b(c)", "abcd", "[$10]", "a[c0]d" }, // one group: "$1" followed by "0"
        { "b(c)", "abcd", "[$]", "a[$]d" },
        { "b(c)", "abcd", "$", "a$d" },
        { "b(c)", "abcd", "[$x]", "a[$x]d" },
        { "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "$10$9$1", "jia" },
        { "b(x)?", "abc", "[$1]", "a[]c" }, // a group that took no part gives nothing
        { "b", "abc", "", "ac" },
        { "\\w+", g("中文abc"), g("（$&）"), g("中文（abc）") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(replaced(c.pattern, c.subject, c.replacement), c.expected) << c.pattern << " / " << c.replacement;
}

TEST(RegexMatchList, AccessorsGiveEmptyValuesOutOfRange)
{
    RegexObject regex;
    regex.create("(\\d)(x)?");
    EXPECT_EQ(regex.match_count(), 0);
    EXPECT_EQ(regex.execute("a1 b2"), 2);
    EXPECT_EQ(regex.match_count(), 2);
    EXPECT_EQ(regex.submatch_count(), 2);
    EXPECT_EQ(regex.match_text(2), "2");
    EXPECT_EQ(regex.submatch_text(2, 1), "2");
    EXPECT_EQ(regex.submatch_text(2, 0), "2");
    EXPECT_EQ(regex.submatch_text(2, -1), "2");
    EXPECT_EQ(regex.submatch_text(2, 2), "");
    EXPECT_EQ(regex.submatch_text(2, 3), "");
    EXPECT_EQ(regex.match_text(0), "");
    EXPECT_EQ(regex.match_text(3), "");

    EXPECT_EQ(regex.execute("none"), 0);
    EXPECT_EQ(regex.match_text(1), "");
    EXPECT_EQ(regex.submatch_count(), 0);
}

TEST(RegexMatchList, CreateAndReplaceLeaveTheLastExecuteAlone)
{
    RegexObject regex;
    regex.create("b+");
    ASSERT_EQ(regex.execute("abbc"), 1);
    regex.create("c");
    EXPECT_EQ(regex.replace("acc", "d"), "add");
    EXPECT_EQ(regex.match_count(), 1);
    EXPECT_EQ(regex.match_text(1), "bb");
}

TEST(RegexCreate, SamePatternKeepsStateAndEmptyPatternKeepsPreviousPattern)
{
    RegexObject regex;
    EXPECT_EQ(regex.current_pattern(), "");
    EXPECT_TRUE(regex.create("a", false, true, true));
    EXPECT_EQ(regex.execute("aA"), 1);
    EXPECT_TRUE(regex.create("", true, true, true)); // new flags, same pattern
    EXPECT_EQ(regex.current_pattern(), "a");
    EXPECT_EQ(regex.execute("aA"), 2);
    EXPECT_TRUE(regex.create("a", true, true, false));
    EXPECT_EQ(regex.execute("aA"), 1);
}

TEST(RegexCreate, FreshObjectHoldsTheEmptyPatternWithoutFlags)
{
    RegexObject regex;
    EXPECT_EQ(regex.execute("abc"), 1); // one empty match: not global
    EXPECT_EQ(regex.match_text(1), "");
}

TEST(RegexCreate, InvalidPatternGivesEmptyValues)
{
    RegexObject regex;
    regex.create("a");
    ASSERT_EQ(regex.execute("a"), 1);
    EXPECT_TRUE(regex.create("(a"));
    EXPECT_EQ(regex.current_pattern(), "(a");
    EXPECT_EQ(regex.execute("a"), 0);
    EXPECT_EQ(regex.match_count(), 0);
    EXPECT_EQ(regex.match_text(1), "");
    EXPECT_EQ(regex.replace("a", "b"), "");
}

// Compiled patterns are kept and reused per thread: objects with the same pattern and other flags, and many
// patterns in turn (more than are kept), must each keep their own meaning.
TEST(RegexCreate, SamePatternWithOtherFlagsAndManyPatternsInTurn)
{
    RegexObject caseless, exact, first_only;
    caseless.create("ab", true, true, true);
    exact.create("ab", false, true, true);
    first_only.create("ab", true, true, false);
    EXPECT_EQ(caseless.execute("ab AB"), 2);
    EXPECT_EQ(exact.execute("ab AB"), 1);
    EXPECT_EQ(first_only.execute("ab AB"), 1);
    for (int round = 0; round < 2; ++round)
        for (int n = 0; n < 150; ++n) {
            RegexObject regex;
            regex.create("x" + std::to_string(n) + "y", false);
            ASSERT_EQ(regex.execute("x" + std::to_string(n) + "y x" + std::to_string(n + 1) + "y"), 1) << n;
        }
    EXPECT_EQ(caseless.execute("AB"), 1);
}

TEST(RegexCopy, CopiesShareMatchesButNotLaterChanges)
{
    RegexObject original;
    original.create("\\d");
    ASSERT_EQ(original.execute("1 2"), 2);
    RegexObject copy = original;
    EXPECT_EQ(copy.match_text(2), "2");
    EXPECT_EQ(copy.current_pattern(), "\\d");
    copy.create("x");
    EXPECT_EQ(copy.execute("x"), 1);
    EXPECT_EQ(original.match_count(), 2);
    EXPECT_EQ(original.replace("1", "n"), "n");
}

TEST(RegexText, CharactersOutsideGbkSurviveAndBrokenBytesBecomeQuestionMarks)
{
    const std::string smile = g("😀");
    EXPECT_EQ(matches("<[\\s\\S]+?>", "<" + smile + ">"), Texts { "<" + smile + ">" });
    EXPECT_EQ(replaced("a", "a" + smile, "b"), "b" + smile);
    EXPECT_EQ(matches(".", "a\xB0"), (Texts { "a", "?" })); // a lead byte as the last byte
    EXPECT_EQ(replaced("x", "a\x81 b", "y"), "a? b"); // an invalid second byte
    EXPECT_EQ(matches(".", std::string("a\0b", 3)), (Texts { "a", std::string(1, '\0'), "b" }));
    EXPECT_EQ(replaced("b", std::string("a\0b", 3), "c"), std::string("a\0c", 3));
}

TEST(RegexText, MatchSpansAreTheSubjectsOwnBytes)
{
    // A four-byte character is two units, a broken byte one "?": the spans still cover the subject's bytes.
    const std::string smile = g("😀");
    const std::string subject = "a" + smile + "<x\x81 >" + g("中") + "<\xB0>";
    RegexObject regex;
    regex.create("<[\\s\\S]+?>");
    ASSERT_EQ(regex.execute(subject), 2);
    using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(regex.match_spans(subject), (Spans { { 5, 5 }, { 12, 3 } }));
    EXPECT_EQ(regex.match_text(2), "<?>");
    regex.execute("none");
    EXPECT_TRUE(regex.match_spans("none").empty());
}

TEST(RegexMatchLimit, BoundedRunThatBacktracksWithoutEndFindsNothing)
{
    RegexObject regex;
    regex.create(".*a.*a.*a.*a.*a.*a.*a.*z");
    regex.set_match_limit(100000);
    EXPECT_EQ(regex.execute("z" + std::string(250, 'a')), 0);
    EXPECT_EQ(regex.replace("z" + std::string(250, 'a'), "x"), "");
    EXPECT_EQ(regex.execute("aaaaaaaz"), 1);
}

TEST(RegexLargeSubject, LazyScanCrossesTenMegabytes)
{
    const std::string body(10'000'000, 'a');
    RegexObject regex;
    regex.create("<[\\s\\S]+?>");
    ASSERT_EQ(regex.execute("x<" + body + ">y"), 1);
    EXPECT_EQ(regex.match_text(1).size(), body.size() + 2);
    regex.create("<style[\\s\\S]*?>[\\s\\S]+?/style>");
    EXPECT_EQ(regex.execute("<style>" + body + "</style>"), 1);
}

TEST(RegexLargeSubject, NoClosingCharacterEndsQuickly)
{
    const std::string opens(10'000'000, '<');
    RegexObject regex;
    regex.create("<[\\s\\S]+?>");
    EXPECT_EQ(regex.execute(opens), 0);
    EXPECT_EQ(regex.replace(opens, "x"), opens);
    // An opening that never closes, followed by many tags that could end it, must not be retried for each.
    std::string page = "<script>";
    while (page.size() < 2'000'000)
        page += "<p>text</p>";
    regex.create("<(!--|)script[\\s\\S]*?>[\\s\\S]+?/script>");
    EXPECT_EQ(regex.execute(page), 0);
}

TEST(RegexLargeSubject, ReplaceOverManyMatches)
{
    std::string page;
    while (page.size() < 10'000'000)
        page += "<p>Hello. World</p>\r\n";
    RegexObject regex;
    regex.create("<[\\s\\S]+?>");
    const std::string result = regex.replace(page, "");
    EXPECT_EQ(result.size(), page.size() / 21 * 14);
}
