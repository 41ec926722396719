// Block protection round trip: every text comes back byte for byte, and the placeholder of every block (other than
// the numbers the input's own placeholders keep for themselves) is in the protected text.
#include <cstdlib>

#include "engine/segmentation.h"

using namespace qj;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ProtectedText result = protect_blocks(text);
    if (restore_blocks(result.text, result.blocks) != text)
        std::abort();
    for (std::size_t k = 1; k <= result.blocks.size(); ++k) {
        if (result.blocks[k - 1] != placeholder(k) && result.text.find(placeholder(k)) == std::string::npos)
            std::abort();
    }
    return 0;
}
