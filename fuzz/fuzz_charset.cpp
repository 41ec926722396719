// Charset detection and conversion of arbitrary bytes: every way in gives a text that ends at its first zero byte,
// and writing a text out in each encoding and reading it back in that charset gives the text again.
#include <cstdlib>

#include "fuzz_input.h"
#include "text/charset.h"

using namespace qj;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (int code = 0; code <= 6; ++code) {
        CharsetCode detected = CharsetCode::detect;
        const std::string text
            = convert_charset({ .charset = static_cast<CharsetCode>(code), .detected = &detected, .data = bytes });
        if (text.find('\0') != std::string::npos || detected == CharsetCode::detect)
            std::abort();
    }
    detect_meta_charset(bytes);
    utf8_to_gbk(bytes);
    big5_to_gbk(bytes, CharsetCode::big5_hkscs);

    const std::string text = convert_charset({ .charset = CharsetCode::gbk, .data = bytes });
    // Only characters survive a round trip: bytes that are no character are written as "?".
    const std::string clean
        = convert_charset({ .charset = CharsetCode::utf8, .data = encode_for_charset(text, CharsetCode::utf8, false) });
    for (CharsetCode charset : { CharsetCode::utf8, CharsetCode::utf16le, CharsetCode::utf16be }) {
        const std::string written = encode_for_charset(clean, charset, true);
        if (convert_charset({ .charset = CharsetCode::detect, .data = written }) != clean)
            std::abort();
    }
    return 0;
}
