#pragma once

// Cutting an HTML or XHTML page into its markup and its character data, byte for byte, and finding which element
// each stretch of text belongs to. The engine changes only a page's text, never its markup, so two versions of one
// page line up token by token; the engine, the book reader and the bilingual layout all tell markup from text here.
//
// What is markup: a tag is "<" followed by an ASCII letter (a start tag) or "</" and a letter (an end tag), up to
// the first ">" outside quoted attribute values (a quote counts only where it opens a value, after "="). A comment
// runs to "-->", a CDATA section to "]]>", a processing instruction to "?>", a doctype or other declaration to the
// first ">" outside its internal subset in brackets; each is markup as a whole. The contents of script and style
// elements are one raw token each. Everything else is text, among it a "<" that starts none of these.
//
// The scanner never fails. A tag with no ">" anywhere after its "<" is text (a plain-text "a <b" stays text); a tag
// whose quoted value never closes, and a comment, section, instruction or declaration that never ends, run to the
// end of the page. Either way a change to the text before or after can never turn text into markup or markup into
// text, as long as the change brings no "<" or ">". The scanner looks only at ASCII bytes, so it works on UTF-8 and
// on GB18030 texts alike (neither uses "<", ">", "=", "&" or quotes inside a multi-byte character).

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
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

/// The tokens of a page one at a time, for walks that need no list of them all (large pages).
class MarkupScanner
{
public:
    explicit MarkupScanner(std::string_view page)
        : page_(page)
    { }

    /// The next token into `token` (its name's room is reused); false once the page is done.
    bool next(MarkupToken& token);

private:
    bool markup_at(std::size_t lt, MarkupToken& token);

    std::string_view page_;
    std::size_t at_ = 0; ///< where the next token begins
    std::size_t search_ = 0; ///< where to look for the next "<" that may start markup
    std::size_t no_close_from_ = std::string_view::npos; ///< no ">" lies at or after this position
    std::string raw_end_; ///< after a script or style start tag: the element's name, whose end tag ends the raw text
    MarkupToken pending_; ///< markup found behind a stretch of text, given after it
    bool has_pending_ = false;
};

std::vector<MarkupToken> scan_markup(std::string_view page);

/// An attribute of a tag: its name in lower case and where its value lies in the tag's text.
struct MarkupAttribute
{
    std::string name;
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
    bool has_value = false;
};

/// The attributes of a start or empty tag's text, in order.
std::vector<MarkupAttribute> attributes_of(std::string_view tag);

/// Whether an element of this (lower-case) name never has content or an end tag (br, img, meta, …).
bool is_void_element(std::string_view name);

/// The elements open at a point of a page, with HTML's optional end tags closed the usual way: a new li closes
/// the open li, a block closes an open p, an end tag closes what is open inside it, an end tag that matches no
/// open element is passed over. Each step costs time in proportion to the elements it closes.
class ElementNesting
{
public:
    /// Before a start tag of `name`: closes what its start implies (an open li before a new li, an open p before
    /// a block), calling `close(id, false)` for each element closed, innermost first.
    template <class Close> void implied_by(const std::string& name, Close&& close) { close_implied(name, close); }

    /// After `implied_by`: a start tag of `name` (not void) opens element `id`.
    void open(const std::string& name, int id)
    {
        open_.push_back({ name, id });
        ++open_count_[name];
    }

    /// An end tag of `name`: closes the innermost open element of that name and all inside it, calling
    /// `close(id, explicit_end)` innermost first (explicit for the named one). False when none is open.
    template <class Close> bool end(const std::string& name, Close&& close)
    {
        const auto count = open_count_.find(name);
        if (count == open_count_.end() || count->second == 0)
            return false;
        while (open_.back().name != name)
            pop(close, false);
        pop(close, true);
        return true;
    }

    /// Closes everything still open, innermost first.
    template <class Close> void close_all(Close&& close)
    {
        while (!open_.empty())
            pop(close, false);
    }

    /// The id of the innermost open element, or -1.
    int innermost() const { return open_.empty() ? -1 : open_.back().id; }

private:
    struct Open
    {
        std::string name;
        int id;
    };

    template <class Close> void pop(Close& close, bool explicit_end)
    {
        Open top = std::move(open_.back());
        open_.pop_back();
        --open_count_[top.name];
        close(top.id, explicit_end);
    }

    // Closes the innermost open element named in `names` unless one of `barriers` is open inside the way to it.
    template <class Close>
    void close_open(
        std::initializer_list<std::string_view> names, std::initializer_list<std::string_view> barriers, Close& close)
    {
        for (std::size_t depth = open_.size(); depth-- > 0;) {
            const std::string& name = open_[depth].name;
            for (std::string_view barrier : barriers) {
                if (name == barrier)
                    return;
            }
            for (std::string_view wanted : names) {
                if (name == wanted) {
                    while (open_.size() > depth)
                        pop(close, false);
                    return;
                }
            }
        }
    }

    template <class Close> void close_implied(const std::string& name, Close& close)
    {
        // Only an open li, dt, dd, td, th, tr or p can be closed by a start; none open, nothing to look for.
        auto any_open = [this](std::initializer_list<std::string_view> names) {
            for (std::string_view wanted : names) {
                const auto count = open_count_.find(std::string(wanted));
                if (count != open_count_.end() && count->second > 0)
                    return true;
            }
            return false;
        };
        if (name == "li" && any_open({ "li" }))
            close_open({ "li" }, { "ul", "ol", "menu" }, close);
        else if ((name == "dt" || name == "dd") && any_open({ "dt", "dd" }))
            close_open({ "dt", "dd" }, { "dl" }, close);
        else if ((name == "td" || name == "th") && any_open({ "td", "th" }))
            close_open({ "td", "th" }, { "tr", "table" }, close);
        else if (name == "tr" && any_open({ "tr" }))
            close_open({ "tr" }, { "table", "tbody", "thead", "tfoot" }, close);
        if (!open_.empty() && open_.back().name == "p" && closes_paragraph(name))
            pop(close, false);
    }

    static bool closes_paragraph(std::string_view name);

    std::vector<Open> open_;
    std::unordered_map<std::string, int> open_count_; ///< open elements per name, so a stray end tag costs nothing
};

/// An element as the token list nests it (see `ElementNesting`).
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
