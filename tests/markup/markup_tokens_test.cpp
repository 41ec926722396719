/*
 * Checks that scan_markup splits a page into tokens whose byte ranges cover it with no gaps, and
 * that build_markup_tree turns those tokens into nested elements. The helper described prints each
 * token as its kind letter followed by its bytes, so one string comparison checks both kinds and
 * boundaries. The tree test refers to tokens by their position in the scan, so it depends on the
 * scan order.
 */
#include <gtest/gtest.h>

#include "markup/markup_tokens.h"

using namespace qj;

namespace {

// Each token as kind letter and its bytes: t text, s start, e end, x empty, o other, r raw.
std::string described(std::string_view page)
{
    std::string out;
    for (const MarkupToken& token : scan_markup(page)) {
        const char* kinds = "tsexor";
        // The letter is picked by the kind's integer value, so this string must list letters in
        // the order of the MarkupToken kind enumerators: kind 0 prints t and kind 5 prints r.
        out += kinds[static_cast<int>(token.kind)];
        // begin is inclusive and end exclusive, so a token with begin 0 and end 3 in "<p>x" prints
        // [<p>].
        out += "[" + std::string(page.substr(token.begin, token.end - token.begin)) + "]";
    }
    return out;
}

TEST(ScanMarkup, CutsMarkupFromTextByteForByte)
{
    struct Case
    {
        std::string_view page;
        std::string_view tokens;
    };
    // Each expected string joins the tokens in order, so a byte dropped or repeated between two
    // tokens shows as a mismatch. The cases cover quoted values that hide >, raw script and style
    // bodies that end only at their own end tag in any letter case, unterminated comments and
    // tags, and a < that begins no tag name and so stays in text.
    const Case cases[] = {
        { "<p class=\"a>b\">x</p>", "s[<p class=\"a>b\">]t[x]e[</p>]" },
        { "<!-- a > b -->y", "o[<!-- a > b -->]t[y]" },
        { "<?xml version=\"1.0\"?><!DOCTYPE html [ <!ENTITY e \">\"> ]><br/>",
            "o[<?xml version=\"1.0\"?>]o[<!DOCTYPE html [ <!ENTITY e \">\"> ]>]x[<br/>]" },
        { "<script>if (a<b) x(\"</p>\");</script>z", "s[<script>]r[if (a<b) x(\"</p>\");]e[</script>]t[z]" },
        { "<STYLE>p{}</Style>", "s[<STYLE>]r[p{}]e[</Style>]" },
        { "a < b <3 c", "t[a < b <3 c]" },
        { "<![CDATA[<p>]]>", "o[<![CDATA[<p>]]>]" },
        { "<p>unclosed <b", "s[<p>]t[unclosed <b]" },
        { "a <b c='x>' d", "t[a ]s[<b c='x>' d]" },
        { "<p title='a>b'>c", "s[<p title='a>b'>]t[c]" },
        { "<p title='a>b", "s[<p title='a>b]" },
        { "a<中>b</中>", "t[a<中>b</中>]" },
        { "x<!-- never closed > y", "t[x]o[<!-- never closed > y]" },
        { "<a href=x>y</a >", "s[<a href=x>]t[y]e[</a >]" },
        { "<style>p{}</style", "s[<style>]r[p{}</style]" },
        { "<script>a</scripts>b</script >", "s[<script>]r[a</scripts>b]e[</script >]" },
        { "x<", "t[x<]" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(described(c.page), c.tokens) << c.page;
}

TEST(BuildMarkupTree, ClosesOptionalEndTagsAndNests)
{
    // «<ul><li>a<li><p>b<p>c</ul>»: the second li closes the first, the second p the first, </ul> the rest.
    const std::string page = "<ul><li>a<li><p>b<p>c</ul><br>";
    const auto tokens = scan_markup(page);
    const MarkupTree tree = build_markup_tree(tokens);
    struct Expected
    {
        std::string name;
        std::size_t start, close;
        bool explicit_end;
        int parent;
    };
    // start and close are token indices: 0 <ul>, 1 <li>, 2 a, 3 <li>, 4 <p>, 5 b, 6 <p>, 7 c, 8
    // </ul>, 9 <br>. An element ended by a later tag has its close at that tag and explicit_end
    // false. parent indexes elements, and -1 marks a top-level element.
    const Expected expected[] = {
        { "ul", 0, 8, true, -1 },
        { "li", 1, 3, false, 0 },
        { "li", 3, 8, false, 0 },
        { "p", 4, 6, false, 2 },
        { "p", 6, 8, false, 2 },
    };
    ASSERT_EQ(tree.elements.size(), std::size(expected)); // the void br opens nothing
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tree.elements[i].name, expected[i].name);
        EXPECT_EQ(tree.elements[i].start, expected[i].start);
        EXPECT_EQ(tree.elements[i].close, expected[i].close);
        EXPECT_EQ(tree.elements[i].explicit_end, expected[i].explicit_end);
        EXPECT_EQ(tree.elements[i].parent, expected[i].parent);
    }
    // token_parent is indexed by token and holds the index of the innermost open element.
    EXPECT_EQ(tree.token_parent[7], 4); // "c" lies in the second p
    EXPECT_EQ(tree.token_parent[9], -1); // the br after the list
}

} // namespace
