#pragma once

// Which text of a page is to be translated. Text between tags is, unless its author marked it otherwise: an element
// with translate="no" or the class "notranslate" keeps its text (translate="yes" on an element inside turns
// translation back on for that element), and code stays code: the text of code, kbd, samp, var and pre elements is
// kept when the caller asks for that (an element marked translate="yes" is translated all the same). Markup itself
// (tags, comments, doctypes, processing instructions, script and style contents) is never text to translate.

#include <cstddef>
#include <string_view>
#include <vector>

#include "markup/markup_tokens.h"

namespace qj {

/// Follows a page's elements token by token and tells whether text at the current point is translated.
class TranslationMarks
{
public:
    explicit TranslationMarks(bool keep_code)
        : keep_code_(keep_code)
    { }

    /// Takes the next token of `page`; start and end tags change what is open.
    void take(std::string_view page, const MarkupToken& token);

    /// Whether text here is translated.
    bool translating() const { return !marked_untranslated() && !(keep_code_ && in_code()); }
    /// Whether the author marked the text here untranslatable (translate="no", class "notranslate").
    bool marked_untranslated() const { return !states_.empty() && !states_.back().author_translates; }
    /// Whether the text here lies in code (code, kbd, samp, var, pre) not marked translate="yes".
    bool in_code() const { return !states_.empty() && states_.back().code; }

private:
    struct State
    {
        bool author_translates = true;
        bool code = false;
    };

    bool keep_code_;
    ElementNesting nesting_;
    std::vector<State> states_; ///< one per open element, innermost last
};

/// The text runs of a page that are translated, one at a time, in order: text tokens outside the elements
/// `TranslationMarks` keeps. A run is a whole text token, or none of it.
class TranslatableRuns
{
public:
    TranslatableRuns(std::string_view page, bool keep_code)
        : page_(page)
        , scanner_(page)
        , marks_(keep_code)
    { }

    /// The next run as [begin, end) into the page; false once the page is done.
    bool next(std::size_t& begin, std::size_t& end);

private:
    std::string_view page_;
    MarkupScanner scanner_;
    TranslationMarks marks_;
    MarkupToken token_;
};

} // namespace qj
