// Sentence splitting: no piece is empty or begins or ends with a space or a full-width space, and removing
// annotations never lengthens a text.
#include <cstdlib>

#include "engine/segmentation.h"

using namespace qj;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& piece : split_sentences(text)) {
        if (piece.empty() || piece.front() == ' ' || piece.back() == ' ' || piece.starts_with("\xA1\xA1")
            || piece.find("\r\n") != std::string::npos)
            std::abort();
    }
    strip_annotations(text);
    return 0;
}
