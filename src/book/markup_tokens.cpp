/*
 * Splits a page into byte-offset tokens and then nests those tokens into elements. scan_markup
 * runs first and records each stretch of text, markup or script/style contents by its begin and
 * end offsets, together with a lower-cased tag name. build_markup_tree takes that token list and
 * replays it on a stack of open elements, closing HTML's optional end tags as it goes. It returns,
 * for each token, the element open at it and the element it opens. Letters are compared and
 * lowered as ASCII only, so bytes of 0x80 and above are never treated as letters or name
 * characters.
 */
#include "book/markup_tokens.h"

#include <algorithm>
#include <array>

namespace qj {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_name_char(char c)
{
    return is_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
}

// `prefix` must already be lower case, since only the text side is lowered.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[at + i]) != prefix[i])
            return false;
    }
    return true;
}

// An unclosed construct runs to the end of the page, so the returned offset never exceeds
// page.size().
std::size_t end_after(std::string_view page, std::size_t from, std::string_view closing)
{
    const std::size_t found = page.find(closing, from);
    return found == std::string_view::npos ? page.size() : found + closing.size();
}

// The end of a tag that starts at `at`: the first ">" outside quoted attribute values.
std::size_t tag_end(std::string_view page, std::size_t at)
{
    char quote = 0;
    for (std::size_t i = at + 1; i < page.size(); ++i) {
        const char c = page[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            // Only a quote that opens an attribute value counts; a stray one in a broken tag would hide the rest.
            std::size_t before = i;
            // Steps back over white space; the quote opens a value only if "=" comes before that
            // white space. In «<a title="x>y">» the first quote follows "=", so the ">" inside it
            // is skipped and the tag ends after the last ">".
            while (before > at
                && (page[before - 1] == ' ' || page[before - 1] == '\t' || page[before - 1] == '\n'
                    || page[before - 1] == '\r'))
                --before;
            if (before > at && page[before - 1] == '=')
                quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    // No ">" outside quotes: the tag runs to the end of the page.
    return page.size();
}

std::string tag_name(std::string_view page, std::size_t from)
{
    std::string name;
    while (from < page.size() && is_name_char(page[from]))
        name.push_back(lower(page[from++]));
    return name;
}

constexpr std::array<std::string_view, 14> k_void_elements
    = { "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr" };

// Elements whose start closes an open p.
constexpr std::array<std::string_view, 27> k_closes_p = { "address", "article", "aside", "blockquote", "div", "dl",
    "fieldset", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "main", "nav", "ol",
    "p", "pre", "section", "table", "ul", "figcaption" };

template <std::size_t N> bool one_of(const std::array<std::string_view, N>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool holds_text(std::string_view text)
{
    return std::any_of(
        text.begin(), text.end(), [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
}

std::vector<MarkupToken> scan_markup(std::string_view page)
{
    std::vector<MarkupToken> tokens;
    std::size_t text_start = 0;
    std::size_t at = 0;
    // Text between the last markup and `upto` becomes one token; an empty stretch adds none.
    auto flush_text = [&](std::size_t upto) {
        if (upto > text_start)
            tokens.push_back({ TokenKind::text, text_start, upto, {} });
    };
    while (at < page.size()) {
        const std::size_t lt = page.find('<', at);
        // A "<" that is the page's last byte starts nothing and stays in the final text token.
        if (lt == std::string_view::npos || lt + 1 >= page.size())
            break;
        const char next = page[lt + 1];
        MarkupToken token;
        token.begin = lt;
        // Comments and CDATA are tested before the general "<!" branch, because both also begin
        // with "<!".
        if (page.compare(lt, 4, "<!--") == 0) {
            token.kind = TokenKind::other;
            token.end = end_after(page, lt + 4, "-->");
        } else if (page.compare(lt, 9, "<![CDATA[") == 0) {
            token.kind = TokenKind::other;
            token.end = end_after(page, lt + 9, "]]>");
        } else if (next == '!') {
            // A doctype, with an internal subset in brackets that may hold ">".
            token.kind = TokenKind::other;
            std::size_t i = lt + 2;
            int depth = 0;
            // Brackets are counted, so in «<!DOCTYPE x [<!ENTITY a ">">]>» the ">" inside the
            // subset does not end the token. Without any ">", i reaches page.size() and std::min
            // keeps the end there.
            for (; i < page.size(); ++i) {
                if (page[i] == '[')
                    ++depth;
                else if (page[i] == ']')
                    --depth;
                else if (page[i] == '>' && depth <= 0)
                    break;
            }
            token.end = std::min(i + 1, page.size());
        } else if (next == '?') {
            token.kind = TokenKind::other;
            token.end = end_after(page, lt + 2, "?>");
        } else if (next == '/' && lt + 2 < page.size() && is_letter(page[lt + 2])) {
            token.kind = TokenKind::end_tag;
            token.name = tag_name(page, lt + 2);
            token.end = tag_end(page, lt);
        } else if (is_letter(next)) {
            token.name = tag_name(page, lt + 1);
            token.end = tag_end(page, lt);
            // A tag that runs to the end of the page without a ">" counts as a start tag even if
            // it holds "/".
            token.kind = token.end >= 2 && page[token.end - 1] == '>' && page[token.end - 2] == '/'
                ? TokenKind::empty_tag
                : TokenKind::start_tag;
        } else {
            // text_start is left alone, so this "<" joins the text around it.
            at = lt + 1; // a "<" that starts no markup is text
            continue;
        }
        flush_text(lt);
        tokens.push_back(token);
        at = token.end;
        text_start = at;
        // For script and style, the contents up to the next "</" plus that name (case-insensitive)
        // become one raw token. The end tag itself is scanned as usual on the next pass of the
        // loop.
        if (token.kind == TokenKind::start_tag && (token.name == "script" || token.name == "style")) {
            std::size_t close = at;
            while (true) {
                close = page.find("</", close);
                if (close == std::string_view::npos) {
                    close = page.size();
                    break;
                }
                if (starts_with_nocase(page, close + 2, token.name))
                    break;
                close += 2;
            }
            // Empty contents add no raw token.
            if (close > at)
                tokens.push_back({ TokenKind::raw, at, close, {} });
            at = close;
            text_start = at;
        }
    }
    flush_text(page.size());
    return tokens;
}

MarkupTree build_markup_tree(const std::vector<MarkupToken>& tokens)
{
    MarkupTree tree;
    tree.token_parent.assign(tokens.size(), -1);
    tree.element_at.assign(tokens.size(), -1);
    std::vector<int> open;
    // Records the token index at which the innermost open element ends, then pops it off the
    // stack.
    auto close_top = [&](std::size_t at, bool explicit_end) {
        tree.elements[static_cast<std::size_t>(open.back())].close = at;
        tree.elements[static_cast<std::size_t>(open.back())].explicit_end = explicit_end;
        open.pop_back();
    };
    // Closes the innermost open `name` unless one of `barriers` is open inside the way to it.
    auto close_open = [&](std::size_t at, std::initializer_list<std::string_view> names,
                          std::initializer_list<std::string_view> barriers) {
        // Walks from the innermost open element outwards. For example, in «<ul><li>a<ul><li>b»,
        // the inner ul is a barrier, so the second li does not close the first.
        for (std::size_t depth = open.size(); depth-- > 0;) {
            const std::string& name = tree.elements[static_cast<std::size_t>(open[depth])].name;
            if (std::find(barriers.begin(), barriers.end(), name) != barriers.end())
                return;
            if (std::find(names.begin(), names.end(), name) != names.end()) {
                while (open.size() > depth)
                    close_top(at, false);
                return;
            }
        }
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const MarkupToken& token = tokens[i];
        if (token.kind == TokenKind::start_tag) {
            const std::string& name = token.name;
            if (name == "li")
                close_open(i, { "li" }, { "ul", "ol", "menu" });
            else if (name == "dt" || name == "dd")
                close_open(i, { "dt", "dd" }, { "dl" });
            else if (name == "td" || name == "th")
                close_open(i, { "td", "th" }, { "tr", "table" });
            else if (name == "tr")
                close_open(i, { "tr" }, { "table", "tbody", "thead", "tfoot" });
            // A block start closes a p only when that p is the innermost open element.
            if (one_of(k_closes_p, name) && !open.empty()
                && tree.elements[static_cast<std::size_t>(open.back())].name == "p")
                close_top(i, false);
            // Void elements get no element entry and element_at stays -1; their parent is the
            // enclosing open element.
            if (one_of(k_void_elements, name)) {
                tree.token_parent[i] = open.empty() ? -1 : open.back();
                continue;
            }
            // close is set to tokens.size() until an end tag or an implicit close replaces it.
            tree.elements.push_back({ name, i, tokens.size(), false, open.empty() ? -1 : open.back() });
            const int id = static_cast<int>(tree.elements.size()) - 1;
            tree.element_at[i] = id;
            open.push_back(id);
            tree.token_parent[i] = id;
            continue;
        }
        if (token.kind == TokenKind::end_tag) {
            // Finds the innermost open element with this name. Everything open inside it is closed
            // at this token without an explicit end, so «<p><b>x</p>» ends b at the "</p>" index.
            const auto found = std::find_if(open.rbegin(), open.rend(),
                [&](int id) { return tree.elements[static_cast<std::size_t>(id)].name == token.name; });
            if (found != open.rend()) {
                const auto depth = static_cast<std::size_t>(open.rend() - found) - 1;
                while (open.size() > depth + 1)
                    close_top(i, false);
                // The end tag's parent is the element it closes, taken before that element is
                // popped.
                tree.token_parent[i] = open.back();
                close_top(i, true);
                continue;
            }
        }
        // Text, empty tags, other and raw tokens, and end tags that match no open element, all
        // belong to the innermost open element.
        tree.token_parent[i] = open.empty() ? -1 : open.back();
    }
    // Elements still open at the end close at tokens.size(), one past the last token.
    while (!open.empty())
        close_top(tokens.size(), false);
    return tree;
}

} // namespace qj
