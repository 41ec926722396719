#include "markup/markup_tokens.h"

#include <algorithm>
#include <array>

namespace qj {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

bool is_name_char(char c)
{
    return is_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
}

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

std::size_t end_after(std::string_view page, std::size_t from, std::string_view closing)
{
    const std::size_t found = page.find(closing, from);
    return found == std::string_view::npos ? page.size() : found + closing.size();
}

// The end of a tag that starts at `at`: one past the first ">" outside quoted attribute values, or the page's end
// when a quoted value never closes.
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
            while (before > at && is_space(page[before - 1]))
                --before;
            if (before > at && page[before - 1] == '=')
                quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return page.size();
}

void read_tag_name(std::string_view page, std::size_t from, std::string& name)
{
    name.clear();
    while (from < page.size() && is_name_char(page[from]))
        name.push_back(lower(page[from++]));
}

constexpr std::array<std::string_view, 14> k_void_elements
    = { "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr" };

// Elements whose start closes an open p.
constexpr std::array<std::string_view, 27> k_closes_p = { "address", "article", "aside", "blockquote", "div", "dl",
    "fieldset", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "main", "nav", "ol",
    "p", "pre", "section", "table", "ul", "figcaption" };

} // namespace

bool is_void_element(std::string_view name)
{
    return std::find(k_void_elements.begin(), k_void_elements.end(), name) != k_void_elements.end();
}

bool ElementNesting::closes_paragraph(std::string_view name)
{
    return std::find(k_closes_p.begin(), k_closes_p.end(), name) != k_closes_p.end();
}

bool holds_text(std::string_view text)
{
    return std::any_of(
        text.begin(), text.end(), [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
}

bool MarkupScanner::markup_at(std::size_t lt, MarkupToken& token)
{
    const std::string_view page = page_;
    const char next = page[lt + 1];
    token.begin = lt;
    token.name.clear();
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
    } else if ((next == '/' && lt + 2 < page.size() && is_letter(page[lt + 2])) || is_letter(next)) {
        // A tag with no ">" after it is no tag: a plain text's «a <b» stays text. Once a "<" found none, none
        // further on can, so that is looked for once.
        if (lt >= no_close_from_)
            return false;
        if (page.find('>', lt + 2) == std::string_view::npos) {
            no_close_from_ = lt;
            return false;
        }
        token.end = tag_end(page, lt);
        if (next == '/') {
            token.kind = TokenKind::end_tag;
            read_tag_name(page, lt + 2, token.name);
        } else {
            read_tag_name(page, lt + 1, token.name);
            token.kind = token.end >= 2 && page[token.end - 1] == '>' && page[token.end - 2] == '/'
                ? TokenKind::empty_tag
                : TokenKind::start_tag;
        }
    } else {
        return false; // a "<" that starts no markup is text
    }
    return true;
}

bool MarkupScanner::next(MarkupToken& token)
{
    const std::string_view page = page_;
    if (at_ >= page.size())
        return false;
    if (!raw_end_.empty()) {
        // The contents of a script or style element, up to its end tag.
        // Its end tag is "</" and the name followed by a blank, "/" or ">", with a ">" somewhere after it (else it
        // would be no tag but text, and the element never ends: the raw text runs to the end of the page).
        std::size_t close = at_;
        std::size_t next_gt = 0; // the first ">" at or after the candidate, found again only once passed
        while (true) {
            close = page.find("</", close);
            if (close != std::string_view::npos && next_gt < close)
                next_gt = page.find('>', close);
            if (close == std::string_view::npos || next_gt == std::string_view::npos) {
                close = page.size();
                break;
            }
            const std::size_t after = close + 2 + raw_end_.size();
            if (starts_with_nocase(page, close + 2, raw_end_) && after < page.size()
                && (is_space(page[after]) || page[after] == '/' || page[after] == '>'))
                break;
            close += 2;
        }
        raw_end_.clear();
        search_ = close;
        if (close > at_) {
            token.kind = TokenKind::raw;
            token.begin = at_;
            token.end = close;
            token.name.clear();
            at_ = close;
            return true;
        }
    }
    if (has_pending_) {
        // Markup found while giving the text before it.
        has_pending_ = false;
        std::swap(token, pending_);
        at_ = search_ = token.end;
        if (token.kind == TokenKind::start_tag && (token.name == "script" || token.name == "style"))
            raw_end_ = token.name;
        return true;
    }
    while (true) {
        const std::size_t lt = page.find('<', std::max(search_, at_));
        if (lt == std::string_view::npos || lt + 1 >= page.size()) {
            // Text up to the end.
            token.kind = TokenKind::text;
            token.begin = at_;
            token.end = page.size();
            token.name.clear();
            at_ = search_ = page.size();
            return true;
        }
        if (!markup_at(lt, lt > at_ ? pending_ : token)) {
            search_ = lt + 1;
            continue;
        }
        if (lt > at_) {
            // The text before it first; the markup comes next time.
            has_pending_ = true;
            token.kind = TokenKind::text;
            token.begin = at_;
            token.end = lt;
            token.name.clear();
            at_ = search_ = lt;
            return true;
        }
        at_ = search_ = token.end;
        if (token.kind == TokenKind::start_tag && (token.name == "script" || token.name == "style"))
            raw_end_ = token.name;
        return true;
    }
}

std::vector<MarkupToken> scan_markup(std::string_view page)
{
    std::vector<MarkupToken> tokens;
    MarkupScanner scanner(page);
    MarkupToken token;
    while (scanner.next(token))
        tokens.push_back(token);
    return tokens;
}

std::vector<MarkupAttribute> attributes_of(std::string_view tag)
{
    std::vector<MarkupAttribute> attributes;
    std::size_t i = 1;
    while (i < tag.size() && !is_space(tag[i]) && tag[i] != '>' && tag[i] != '/')
        ++i;
    while (i < tag.size()) {
        while (i < tag.size() && (is_space(tag[i]) || tag[i] == '/'))
            ++i;
        if (i >= tag.size() || tag[i] == '>')
            break;
        MarkupAttribute attribute;
        const std::size_t name_begin = i;
        while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/')
            ++i;
        attribute.name.reserve(i - name_begin);
        for (std::size_t k = name_begin; k < i; ++k)
            attribute.name.push_back(lower(tag[k]));
        std::size_t after = i;
        while (after < tag.size() && is_space(tag[after]))
            ++after;
        if (after < tag.size() && tag[after] == '=') {
            i = after + 1;
            while (i < tag.size() && is_space(tag[i]))
                ++i;
            attribute.has_value = true;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const char quote = tag[i];
                attribute.value_begin = ++i;
                while (i < tag.size() && tag[i] != quote)
                    ++i;
                attribute.value_end = i;
                if (i < tag.size())
                    ++i;
            } else {
                attribute.value_begin = i;
                while (i < tag.size() && !is_space(tag[i]) && tag[i] != '>')
                    ++i;
                attribute.value_end = i;
            }
        }
        if (i == name_begin)
            ++i; // never stall on a stray byte
        attributes.push_back(std::move(attribute));
    }
    return attributes;
}

MarkupTree build_markup_tree(const std::vector<MarkupToken>& tokens)
{
    MarkupTree tree;
    tree.token_parent.assign(tokens.size(), -1);
    tree.element_at.assign(tokens.size(), -1);
    ElementNesting nesting;
    std::size_t at = 0; // the token being read: where closed elements end
    auto close = [&](int id, bool explicit_end) {
        tree.elements[static_cast<std::size_t>(id)].close = at;
        tree.elements[static_cast<std::size_t>(id)].explicit_end = explicit_end;
    };
    for (; at < tokens.size(); ++at) {
        const MarkupToken& token = tokens[at];
        if (token.kind == TokenKind::start_tag && !is_void_element(token.name)) {
            const int id = static_cast<int>(tree.elements.size());
            // The parent is what stays open once the start has closed what it implies.
            nesting.implied_by(token.name, close);
            tree.elements.push_back({ token.name, at, tokens.size(), false, nesting.innermost() });
            nesting.open(token.name, id);
            tree.element_at[at] = id;
            tree.token_parent[at] = id;
            continue;
        }
        if (token.kind == TokenKind::start_tag)
            nesting.implied_by(token.name, close);
        if (token.kind == TokenKind::end_tag) {
            // The end tag belongs to the element it closes.
            const int before = nesting.innermost();
            int closed = -1;
            if (nesting.end(token.name, [&](int id, bool explicit_end) {
                    close(id, explicit_end);
                    if (explicit_end)
                        closed = id;
                })) {
                tree.token_parent[at] = closed;
                continue;
            }
            tree.token_parent[at] = before;
            continue;
        }
        tree.token_parent[at] = nesting.innermost();
    }
    nesting.close_all(close);
    return tree;
}

} // namespace qj
