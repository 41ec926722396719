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

/// Where the replacements come from when the caller makes each one as its piece comes to be placed.
class ReplacementSource
{
public:
    virtual ~ReplacementSource() = default;
    /// The replacement of piece `k`, or absent to keep its source text; asked once per piece, in order.
    virtual std::optional<std::string> replacement(std::size_t k) = 0;
    /// Piece `k` is done (replaced or not found): what its replacement was made from may go.
    virtual void done(std::size_t k) = 0;
};

/// The same with the pieces as views (into `text` or elsewhere) that stay valid until it returns and each
/// replacement asked of `source` just before its piece is placed.
std::string replace_first_occurrences(std::string_view text, const std::vector<std::string_view>& pieces,
    ReplacementSource& source, std::vector<bool>* found = nullptr);

namespace detail {
/// The same with the text kept in leaves of `leaf_bytes` bytes (the default is tuned for large pages); small
/// leaves put many leaf boundaries into short texts.
std::string replace_first_occurrences(std::string_view text, const std::vector<std::string>& pieces,
    const std::vector<std::optional<std::string>>& replacements, std::vector<bool>* found, std::size_t leaf_bytes);
} // namespace detail

} // namespace qj
