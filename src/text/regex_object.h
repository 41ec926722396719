#pragma once

// The system's one means of pattern matching: a compiled pattern with three flags (ignore case, multiline,
// global), run over texts, with the matches of the last run handed out by number and replacements made in the
// ECMAScript manner. Texts are GB18030; the engine matches their Unicode form, so classes and \uhhhh escapes
// refer to code points and a two-byte character counts as one character.
//
// The dialect: ECMAScript patterns, with \w, \d and \s limited to ASCII (\s is space, tab, LF, VT, FF and CR
// only), CR and LF both line breaks for ^, $ and ".", lazy repetition, and "$1".."$99", "$&", "$`", "$'",
// "$$" in replacements. An invalid pattern or a failing run gives the empty values (0, the empty text).
// Ignore case folds ASCII letters only: no other character has a case (not Д and д, nor ſ and the Kelvin sign,
// which Unicode folds into s and k); a back-reference compares exactly. With multiline, "^" holds at the start and
// after each CR and each LF and "$" at the end and before each CR and each LF, so both hold between the CR and the
// LF of a CR LF, and "^" after a final line break.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qj {

class RegexObject
{
public:
    RegexObject();
    ~RegexObject();
    RegexObject(const RegexObject&);
    RegexObject& operator=(const RegexObject&);

    /// A file-name wildcard as a pattern: the characters \ ^ $ + . { } [ ] = ( ) and the double quote escaped,
    /// then "*" as ".*" and "?" as ".?"; "|" stays an alternation. Unanchored.
    static std::string wildcard_to_pattern(std::string_view text);
    /// A pattern that matches `text` literally (also ? * | escaped).
    static std::string escape_literal(std::string_view text);
    /// Like `escape_literal`, but "|" stays an alternation between literal alternatives.
    static std::string escape_alternatives(std::string_view text);

    /// Text of match `index` (from 1) of the last `execute`; empty when there is none.
    std::string match_text(long index) const;
    /// Text of capture group `group` (from 1) of match `index`; a group of 0 or less gives the whole match.
    std::string submatch_text(long index, long group) const;
    /// Where the matches of the last `execute` lie in `subject`, which must be the text it ran on: byte offset and
    /// byte length of each, in order. Unlike `match_text`, a span covers the subject's own bytes, also where they
    /// are no valid characters (those read as "?" in the Unicode form).
    std::vector<std::pair<std::size_t, std::size_t>> match_spans(std::string_view subject) const;
    /// Runs the pattern over `subject`, keeps the matches (all with the global flag, else the first) and gives
    /// their number.
    long execute(std::string_view subject);
    /// `subject` with its matches (all with the global flag, else the first) replaced; the matches of the last
    /// `execute` stay as they were.
    std::string replace(std::string_view subject, std::string_view replacement) const;
    /// Sets the pattern and flags. The same pattern and flags again change nothing; an empty pattern keeps the
    /// previous one but takes the new flags. Always true.
    bool create(std::string_view pattern, bool ignore_case = true, bool multiline = true, bool global = true);
    std::string current_pattern() const { return pattern_text_; }
    /// Bounds the work of each later match attempt (0: unbounded, the default). For patterns that come from the
    /// user, which may backtrack without end: a run that reaches the bound gives no match.
    void set_match_limit(std::uint32_t limit) { match_limit_ = limit; }
    long match_count() const;
    /// Number of capture groups of the first match of the last `execute`.
    long submatch_count() const;

    static constexpr int k_ignore_case = 1;
    static constexpr int k_multiline = 2;
    static constexpr int k_global = 4;

private:
    struct Compiled;
    struct Matches;
    static std::shared_ptr<const Compiled> compiled_pattern(const std::string& pattern, int flags);
    std::shared_ptr<const Compiled> compiled_;
    std::shared_ptr<const Matches> matches_;
    std::string pattern_text_;
    int flags_ = 0;
    std::uint32_t match_limit_ = 0;
};

} // namespace qj
