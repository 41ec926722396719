#pragma once

// Cutting an HTML or XHTML page into its markup and its character data, byte for byte, and finding which element
// each stretch of text belongs to. The engine keeps a page's markup and changes only its text, so two versions of
// one page line up token by token; the book and bilingual units work on that.
//
// The scanner never fails: a "<" that starts no tag is text, an unclosed comment or tag runs to the end. It looks
// only at ASCII bytes, so it works on UTF-8 and on GB18030 texts alike (neither uses "<", ">", "&" or quotes
// inside a multi-byte character). Script and style contents are one raw token each.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qj {

enum class TokenKind {
    text, ///< character data between markup
    start_tag,
    end_tag,
    empty_tag, ///< «<br/>»
    other, ///< comment, CDATA section, doctype, processing instruction
    raw, ///< the contents of a script or style element
};

struct MarkupToken
{
    TokenKind kind = TokenKind::text;
    std::size_t begin = 0;
    std::size_t end = 0; ///< one past the last byte
    std::string name; ///< tag name in lower case (start, end and empty tags)
};

std::vector<MarkupToken> scan_markup(std::string_view page);

/// An element as the token list nests it. HTML's optional end tags are closed the usual way (a new li closes the
/// open li, a block closes an open p, an end tag closes what is open inside it).
struct MarkupElement
{
    std::string name;
    std::size_t start = 0; ///< index of its start tag
    std::size_t close = 0; ///< index of its end tag, or of the token before which it ended without one
    bool explicit_end = false;
    int parent = -1;
};

struct MarkupTree
{
    std::vector<MarkupElement> elements; ///< in the order of their start tags
    std::vector<int> token_parent; ///< per token: the innermost element open at it (its own for a start tag), or -1
    std::vector<int> element_at; ///< per token: the element a start tag opens, or -1
};

MarkupTree build_markup_tree(const std::vector<MarkupToken>& tokens);

/// Whether a text token holds anything but white space.
bool holds_text(std::string_view text);

} // namespace qj
