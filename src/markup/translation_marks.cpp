/*
 * Feeds a page's tokens through an element nesting and keeps one translation state per open
 * element, so the innermost state decides whether text is translated. `TranslationMarks::take`
 * handles start and end tags. `TranslatableRuns::next` pulls tokens from a `MarkupScanner`, hands
 * markup to `take`, and returns text tokens only where translating is on. Ids given to the nesting
 * are indexes into `states_`, which keeps the two stacks in step.
 */
#include "markup/translation_marks.h"

#include <algorithm>
#include <array>

namespace qj {

namespace {

constexpr std::array<std::string_view, 5> k_code_elements = { "code", "kbd", "samp", "var", "pre" };

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

bool equal_nocase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
    });
}

std::string_view trimmed(std::string_view value)
{
    while (!value.empty() && is_space(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && is_space(value.back()))
        value.remove_suffix(1);
    return value;
}

// Whether a class attribute's value holds the class `name` among its space-separated classes.
bool has_class(std::string_view classes, std::string_view name)
{
    std::size_t at = 0;
    while (at < classes.size()) {
        while (at < classes.size() && is_space(classes[at]))
            ++at;
        std::size_t end = at;
        while (end < classes.size() && !is_space(classes[end]))
            ++end;
        if (classes.substr(at, end - at) == name)
            return true;
        at = end;
    }
    return false;
}

} // namespace

void TranslationMarks::take(std::string_view page, const MarkupToken& token)
{
    // The id is not needed: the nesting closes elements innermost first, and each open element
    // pushed exactly one state, so popping the last state drops the state of the element being
    // closed.
    auto close = [this](int, bool = false) { states_.pop_back(); };
    if (token.kind == TokenKind::end_tag) {
        nesting_.end(token.name, close);
        return;
    }
    // Empty tags such as «<br/>», comments and raw script or style text change nothing, and they
    // do not close an open p or li.
    if (token.kind != TokenKind::start_tag)
        return;
    nesting_.implied_by(token.name, close);
    // A void start tag still closes what it implies, but it opens nothing, so no state is pushed
    // that an end tag would have to pop.
    if (is_void_element(token.name))
        return;
    // A new element inherits its parent's state; the top level starts from translated, not code.
    State state = states_.empty() ? State {} : states_.back();
    const bool code = std::find(k_code_elements.begin(), k_code_elements.end(), token.name) != k_code_elements.end();
    if (code)
        state.code = true;
    // Only attributes can change anything else; most tags have none worth reading.
    const std::string_view tag = page.substr(token.begin, token.end - token.begin);
    if (tag.find('=') != std::string_view::npos) {
        bool said_no = false;
        bool said_yes = false;
        bool no_class = false;
        for (const MarkupAttribute& attribute : attributes_of(tag)) {
            // A bare `translate` with no "=" is skipped, while translate="" counts as yes.
            if (!attribute.has_value)
                continue;
            const std::string_view value
                = trimmed(tag.substr(attribute.value_begin, attribute.value_end - attribute.value_begin));
            if (attribute.name == "translate") {
                said_no = equal_nocase(value, "no");
                said_yes = equal_nocase(value, "yes") || value.empty();
            } else if (attribute.name == "class") {
                no_class = has_class(value, "notranslate");
            }
        }
        // Yes is applied before no, so a "notranslate" class wins. For example, «<span
        // translate="yes" class="notranslate">» ends with author_translates false and code false.
        if (said_yes) {
            state.author_translates = true;
            state.code = false;
        }
        if (said_no || no_class)
            state.author_translates = false;
    }
    const int id = static_cast<int>(states_.size());
    states_.push_back(state);
    nesting_.open(token.name, id);
}

bool TranslatableRuns::next(std::size_t& begin, std::size_t& end)
{
    while (scanner_.next(token_)) {
        if (token_.kind == TokenKind::text) {
            if (marks_.translating()) {
                begin = token_.begin;
                end = token_.end;
                return true;
            }
            continue;
        }
        marks_.take(page_, token_);
    }
    return false;
}

} // namespace qj
