// Phrase extraction: pieces and queries pair up, every piece is non-empty, and counting characters stays within
// the byte count.
#include <cstdlib>

#include "engine/phrase_extraction.h"
#include "fuzz_input.h"

using namespace qj;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input input(data, size);
    const int option = input.byte() % 4;
    const int minimum = input.byte() % 8;
    const std::string text(input.rest());
    const PhraseList phrases = extract_phrases(text, option, minimum);
    if (phrases.pieces.size() != phrases.queries.size())
        std::abort();
    for (const std::string& piece : phrases.pieces) {
        if (piece.empty() || count_characters(piece) < minimum)
            std::abort();
    }
    join_english_words(text);
    if (count_characters(text) > static_cast<int>(text.size()))
        std::abort();
    return 0;
}
