#pragma once

// Putting translations back into a text: each piece in turn replaces its first occurrence in the text as it
// stands after the replacements before it. Done literally, every piece searches from the start of a text that
// grows with every translation, which is quadratic on large pages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qj {

/// For k = 0..n-1 in order: find the first occurrence of pieces[k] in the text as it now stands (searching from
/// the start, case-sensitive, byte-wise) and replace it with *replacements[k]. A piece not found is skipped.
/// An absent replacement (std::nullopt) keeps that occurrence's source text in place, but the occurrence is
/// consumed: no later piece can match any byte of it (it behaves like an opaque marker that is turned back
/// into the source text at the very end). Returns the finished text; `found`, if given, gets one flag per piece.
///
/// Occurrences begin on whole units as `substitute_text` finds them (a match never starts on the second byte of
/// a two-byte unit), an empty piece is never found, and a marker counts as one single-byte character for the
/// units around it. A piece beyond the end of `replacements` counts as one with an absent replacement.
std::string replace_first_occurrences(std::string_view text, const std::vector<std::string>& pieces,
    const std::vector<std::optional<std::string>>& replacements, std::vector<bool>* found = nullptr);

/// The same, for a caller that needs neither list afterwards: the text of each piece and of its replacement is
/// let go (left empty, the replacement still present) as soon as that piece is done, so that a large page is not
/// held in the lists and in the text at once. A piece whose occurrence keeps its source text stays until the end.
std::string replace_first_occurrences_releasing(std::string_view text, std::vector<std::string>& pieces,
    std::vector<std::optional<std::string>>& replacements, std::vector<bool>* found = nullptr);

/// The same with the pieces as views (into `text` or elsewhere) that stay valid until it returns; each
/// replacement's text is let go as soon as its piece is done.
std::string replace_first_occurrences_releasing(std::string_view text, const std::vector<std::string_view>& pieces,
    std::vector<std::optional<std::string>>& replacements, std::vector<bool>* found = nullptr);

namespace detail {
/// The same with the text kept in leaves of `leaf_bytes` bytes (the default is tuned for large pages); small
/// leaves put many leaf boundaries into short texts.
std::string replace_first_occurrences(std::string_view text, const std::vector<std::string>& pieces,
    const std::vector<std::optional<std::string>>& replacements, std::vector<bool>* found, std::size_t leaf_bytes);
} // namespace detail

} // namespace qj
