#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/regex_object.h"
#include "text/unicode_conversion.h"

using namespace qj;

namespace {

// Patterns and subjects are written in UTF-8 here and converted to texts.
std::string t(std::string_view utf8) { return utf8_to_text(utf8); }

std::vector<std::string> all_matches(RegexObject& re, std::string_view subject)
{
    std::vector<std::string> out;
    const long n = re.execute(subject);
    for (long i = 1; i <= n; ++i)
        out.push_back(text_to_utf8(re.match_text(i)));
    return out;
}

struct DialectCase
{
    const char* feature;
    std::string pattern;
    bool ignore_case;
    std::string subject;
    std::vector<std::string> expected; // UTF-8
    bool multiline = true;
};

} // namespace

TEST(RegexObject, DialectTable)
{
    using V = std::vector<std::string>;
    const DialectCase cases[] = {
        { "lazy any character across line breaks", "<[\\s\\S]+?>", true, "a<b\r\nc>d<e>", V { "<b\r\nc>", "<e>" } },
        { "empty alternative", "<(!--|)script>", true, "<script> <!--script>", V { "<script>", "<!--script>" } },
        { "class range by code point", "[\\u4e00-\\u9fa5]+", true, "中文ABC中文，好", V { "中文", "中文", "好" } },
        { "\\w is ASCII only", "\\w+", true, "中文abc_1 déf", V { "abc_1", "d", "f" } },
        { "\\d is ASCII only", "\\d", true, "１２3", V { "3" } },
        { "\\s excludes U+3000 and U+00A0", "\\s", true, "a　b\u00A0c\vd\fe", V { "\v", "\f" } },
        { "^ and $ at CR, LF and CR LF", "^x$", true, "x\rx\nx\r\nx", V { "x", "x", "x", "x" } },
        { "dot stops at CR and LF", ".+", true, "ab\rcd\nef", V { "ab", "cd", "ef" } },
        { "$ without multiline only at the very end", "a$", true, "a\n", V {}, false },
        { "escaped punctuation", "\\=\\\"\\.", true, "x=\".y", V { "=\"." } },
        { "literal full-width marks", "[！？。]", true, "你好！再见。Hi!", V { "！", "。" } },
        { "ignore case on", "abc", true, "ABC abc", V { "ABC", "abc" } },
        { "ignore case off", "abc", false, "ABC abc", V { "abc" } },
        { "\\u escape", "\\u4e2d", true, "中", V { "中" } },
        { "zero-length matches count", "x*", true, "ab", V { "", "", "" } },
        { "after an empty match the scan moves on", "x*|b", true, "b", V { "", "" } },
        { "four-byte characters survive", "[\\s\\S]", true, "\xF0\x9F\x98\x80", V { "\xF0\x9F\x98\x80" } },
    };
    for (const auto& c : cases) {
        RegexObject re;
        re.create(t(c.pattern), c.ignore_case, c.multiline, true);
        EXPECT_EQ(all_matches(re, t(c.subject)), c.expected) << c.feature;
    }
}

TEST(RegexObject, ReplacementsFollowEcmaScript)
{
    struct Case
    {
        std::string pattern;
        bool ignore_case;
        std::string subject, replacement, expected;
    };
    const Case cases[] = {
        { "([a-z])([A-Z])", false, "fooBar", "$1 $2", "foo Bar" },
        { "([a-z])([A-Z])", true, "foobar", "$1 $2", "f oo ba r" },
        { "b", true, "abc", "[$&|$`|$'|$$]", "a[b|a|c|$]c" },
        { "(a)(b)", true, "ab", "$3$0$", "$3$0$" }, // no such groups: taken literally
        { "(a)", true, "a", "$10", "a0" }, // $1 followed by "0"
        { "(a)|(b)", true, "b", "[$1]", "[]" }, // a group that took no part is empty
        { "x*", true, "abc", "-", "-a-b-c-" },
        { "x*|b", true, "b", "-", "-b-" },
        { "\\s+", true, "a \r\n b", "", "ab" },
        { "中", true, "中文中", "甲", "甲文甲" },
    };
    for (const auto& c : cases) {
        RegexObject re;
        re.create(t(c.pattern), c.ignore_case, true, true);
        EXPECT_EQ(text_to_utf8(re.replace(t(c.subject), t(c.replacement))), c.expected) << c.pattern;
    }
    RegexObject first_only;
    first_only.create("a", true, true, false);
    EXPECT_EQ(first_only.replace("aaa", "b"), "baa");
    EXPECT_EQ(first_only.execute("aaa"), 1);
}

TEST(RegexObject, MatchListAndGroups)
{
    RegexObject re;
    re.create("(a)(x)?b");
    EXPECT_EQ(re.execute("ab axb"), 2);
    EXPECT_EQ(re.match_count(), 2);
    EXPECT_EQ(re.submatch_count(), 2);
    EXPECT_EQ(re.match_text(2), "axb");
    EXPECT_EQ(re.submatch_text(1, 1), "a");
    EXPECT_EQ(re.submatch_text(1, 2), "");
    EXPECT_EQ(re.submatch_text(2, 2), "x");
    EXPECT_EQ(re.submatch_text(2, 0), "axb");
    EXPECT_EQ(re.submatch_text(2, 3), "");
    EXPECT_EQ(re.match_text(0), "");
    EXPECT_EQ(re.match_text(3), "");
    // replace leaves the match list alone
    EXPECT_EQ(re.replace("ab", "-"), "-");
    EXPECT_EQ(re.match_count(), 2);
    EXPECT_EQ(re.execute("zzz"), 0);
    EXPECT_EQ(re.match_text(1), "");
    EXPECT_EQ(re.submatch_count(), 0);
}

TEST(RegexObject, CreateKeepsPatternAndFlagsAsTold)
{
    RegexObject re;
    EXPECT_EQ(re.execute("abc"), 0); // no pattern yet
    EXPECT_EQ(re.replace("abc", "x"), "");
    re.create("B", false);
    EXPECT_EQ(re.execute("abc"), 0);
    re.create("", true); // keeps "B", takes ignore case
    EXPECT_EQ(re.current_pattern(), "B");
    EXPECT_EQ(re.execute("abc"), 1);
    RegexObject copy = re; // copies share pattern and matches
    EXPECT_EQ(copy.match_text(1), "b");
}

TEST(RegexObject, InvalidPatternGivesEmptyValues)
{
    RegexObject re;
    EXPECT_TRUE(re.create("(unclosed"));
    EXPECT_EQ(re.execute("(unclosed"), 0);
    EXPECT_EQ(re.replace("x", "y"), "");
    EXPECT_EQ(re.match_text(1), "");
}

TEST(RegexObject, Escaping)
{
    struct Case
    {
        std::string text, wildcard, literal, alternatives;
    };
    const Case cases[] = {
        { "*.txt", ".*\\.txt", "\\*\\.txt", "\\*\\.txt" },
        { "a?b.htm", "a.?b\\.htm", "a\\?b\\.htm", "a\\?b\\.htm" },
        { "x(1)=", "x\\(1\\)\\=", "x\\(1\\)\\=", "x\\(1\\)\\=" },
        { "a\\b", "a\\\\b", "a\\\\b", "a\\\\b" },
        { "a|b", "a|b", "a\\|b", "a|b" },
        { "\"q\"", "\\\"q\\\"", "\\\"q\\\"", "\\\"q\\\"" },
        // A GBK character whose second byte is "\" or "|" or "[" is left alone.
        { "\x81\x5C\x81\x7C\x81\x5B", "\x81\x5C\x81\x7C\x81\x5B", "\x81\x5C\x81\x7C\x81\x5B",
            "\x81\x5C\x81\x7C\x81\x5B" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegexObject::wildcard_to_pattern(c.text), c.wildcard) << c.text;
        EXPECT_EQ(RegexObject::escape_literal(c.text), c.literal) << c.text;
        EXPECT_EQ(RegexObject::escape_alternatives(c.text), c.alternatives) << c.text;
    }
    RegexObject re;
    re.create(RegexObject::wildcard_to_pattern("read?e.txt"));
    for (const char* name : { "readme.txt", "reade.txt", "xreadme.txt.old" })
        EXPECT_EQ(re.execute(name), 1) << name;
    EXPECT_EQ(re.execute("readmme.txt"), 0);
}

TEST(RegexObject, LongSubjectsNeitherHitLimitsNorTakeQuadraticTime)
{
    const auto started = std::chrono::steady_clock::now();
    const std::size_t size = 10u << 20;
    RegexObject tags;
    tags.create("<[\\s\\S]+?>");
    EXPECT_EQ(tags.execute(std::string(size, '<')), 0); // no ">" anywhere
    EXPECT_EQ(tags.execute(std::string(size / 2, '<') + ">" + std::string(size / 2, '<')), 1);
    const std::string long_tag = "<" + std::string(size, 'a') + ">";
    ASSERT_EQ(tags.execute(long_tag), 1);
    EXPECT_EQ(tags.match_text(1).size(), long_tag.size());
    RegexObject lazy_block;
    lazy_block.create("<script[\\s\\S]*?>[\\s\\S]+?/script>");
    EXPECT_EQ(lazy_block.execute("<script>" + std::string(size, '\n') + "</script>"), 1);
    EXPECT_EQ(lazy_block.execute("<script>" + std::string(size, 'x')), 0); // unclosed
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}
