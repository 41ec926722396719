// Entities and form encoding: decoding never grows a text without entities, and a query's form encoding holds
// only the characters a form body allows.
#include <cstdlib>

#include "engine/form_encoding.h"

using namespace qj;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = decode_entities(text);
    if (text.find('&') == std::string_view::npos && decoded != text)
        std::abort();
    const std::string encoded = encode_query(text);
    for (char c : encoded) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || std::string_view("%-_.").find(c) != std::string_view::npos;
        if (!allowed)
            std::abort();
    }
    wide_to_gbk(text);
    if (size >= 4) {
        std::int32_t value = 0;
        for (int k = 0; k < 4; ++k)
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 8 | data[k]);
        numeric_entity_text(value);
    }
    return 0;
}
