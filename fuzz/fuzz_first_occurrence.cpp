// First-occurrence replacement against the literal loop (each piece replaces its first occurrence with
// substitute_text, from the start), over texts and pieces of a small alphabet with lead bytes, on small leaves.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/first_occurrence_replacement.h"
#include "fuzz_input.h"
#include "text/text_primitives.h"

using namespace qj;

namespace {

// The literal loop. A consumed occurrence with an absent replacement becomes a byte no piece holds, which goes
// back to its source text at the end.
std::string literal_loop(std::string_view text, const std::vector<std::string>& pieces,
    const std::vector<std::optional<std::string>>& replacements, std::vector<bool>& found)
{
    const char marker = '\x01';
    struct Marker
    {
        std::size_t position;
        std::size_t piece;
    };
    std::vector<Marker> markers;
    std::string current(text);
    found.assign(pieces.size(), false);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const long at = pieces[k].empty() ? -1 : position_of(current, pieces[k]);
        if (at < 1)
            continue;
        const std::size_t hit = static_cast<std::size_t>(at - 1);
        const std::string with = replacements[k] ? *replacements[k] : std::string(1, marker);
        current.replace(hit, pieces[k].size(), with);
        for (auto& m : markers) {
            if (m.position > hit)
                m.position = m.position + with.size() - pieces[k].size();
        }
        if (!replacements[k])
            markers.push_back({ hit, k });
        found[k] = true;
    }
    std::sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) { return a.position > b.position; });
    for (const auto& m : markers)
        current.replace(m.position, 1, pieces[m.piece]);
    return current;
}

// Bytes mapped onto a small alphabet (two letters, a space, a lead byte and a trail-like byte), so that pieces
// recur and units matter.
std::string mapped(std::string_view bytes)
{
    static const char alphabet[] = { 'a', 'b', ' ', '\xB0', '\xA1', 'a', 'b', '[' };
    std::string out;
    for (char c : bytes)
        out.push_back(alphabet[static_cast<unsigned char>(c) % sizeof alphabet]);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input input(data, size);
    const std::size_t leaf_bytes = 1 + input.byte() % 9;
    const std::string text = mapped(input.part());
    std::vector<std::string> pieces;
    std::vector<std::optional<std::string>> replacements;
    while (!input.empty() && pieces.size() < 64) {
        const std::uint8_t kind = input.byte();
        pieces.push_back(mapped(input.part()));
        if (kind % 5 == 0)
            replacements.push_back(std::nullopt);
        else if (kind % 5 == 1)
            replacements.push_back(pieces.back()); // given back unchanged
        else
            replacements.push_back(mapped(input.part()));
    }
    std::vector<bool> expected_found, found;
    const std::string expected = literal_loop(text, pieces, replacements, expected_found);
    if (detail::replace_first_occurrences(text, pieces, replacements, &found, leaf_bytes) != expected
        || found != expected_found)
        std::abort();
    if (replace_first_occurrences(text, pieces, replacements) != expected)
        std::abort();
    return 0;
}
