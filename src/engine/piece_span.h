#pragma once

// Where a piece to translate lies in the protected text: a sentence in normal mode, a phrase in professional mode.
// Pieces are found in order and never overlap, so each translation goes back exactly where its piece was cut.

#include <cstddef>
#include <string_view>

namespace qj {

struct PieceSpan
{
    std::size_t at = 0; ///< byte offset in the protected text
    std::size_t length = 0;

    std::string_view in(std::string_view text) const { return text.substr(at, length); }
    bool operator==(const PieceSpan&) const = default;
};

} // namespace qj
