#pragma once

// Reading article files and service replies in any of the supported charsets into texts (GB18030 bytes), and
// writing texts back in an article's own encoding.

#include <filesystem>
#include <string>
#include <string_view>

namespace qj {

/// The charset of an input. `detect` is a request only and never given back; any value outside 0 to 6 is
/// treated like `gbk`.
enum class CharsetCode : int {
    detect = 0,
    gbk = 1, ///< the working code page: no conversion
    utf8 = 2,
    utf16le = 3,
    utf16be = 4,
    big5 = 5,
    big5_hkscs = 6, ///< Big5 with the Hong Kong supplement
};

/// The input of `convert_charset` and where its results go; every member may be left out, e.g.
/// `convert_charset({.file = path})` or `convert_charset({.charset = CharsetCode::utf8, .data = reply})`.
struct CharsetRequest
{
    std::filesystem::path file {}; ///< when not empty, the input is the whole file
    CharsetCode charset = CharsetCode::detect;
    CharsetCode* detected = nullptr; ///< receives the charset used
    std::string* text_out = nullptr; ///< receives the result as well
    std::string_view data {}; ///< input bytes, used when no file is named
    /// input text (up to its first zero byte), used when no file is named and `data` is empty
    std::string_view data_text {};
    bool* had_mark = nullptr; ///< receives whether a byte-order mark of the detected charset was left out
};

/// Reads the input in the requested or detected charset into a text that ends at its first zero byte.
/// Detection: byte-order mark, then the `<meta` declarations, then a trial as UTF-8, then GBK. A conversion that
/// refuses the input falls back to the lenient second way (UTF-8, Big5) and finally to the raw bytes read as GBK.
/// A file that cannot be read (missing, vanished, not a regular file) gives the empty text, also in `text_out`,
/// and leaves `detected` and `had_mark` alone. A file holding only a byte-order mark reads as an empty text in the
/// charset of that mark.
std::string convert_charset(const CharsetRequest& request);

/// The charset the `<meta` tags of an HTML text's head declare: `utf8`, `big5` or `big5_hkscs`, else `detect`.
CharsetCode detect_meta_charset(std::string_view text);

/// Decodes UTF-8 leniently into a text ending at its first zero byte: each maximal ill-formed subpart (the longest
/// start of a well-formed sequence, or else one byte) and each character GB18030 lacks becomes one "?".
std::string utf8_to_gbk(std::string_view bytes);

/// Decodes Big5 (`big5`) or Big5-HKSCS (`big5_hkscs`) leniently, up to the first zero byte of `bytes`. A pair the
/// chosen table lacks is tried with the other table; failing that, a lead byte with a non-ASCII second byte, or a
/// single byte, becomes one "?".
std::string big5_to_gbk(std::string_view bytes, CharsetCode table = CharsetCode::big5);

/// The bytes of `text` in the encoding a result is written in: UTF-8, UTF-16LE or UTF-16BE (with their byte-order
/// mark when `with_mark`) for those charsets, the GB18030 text itself for every other. Bytes that are no GB18030
/// character become "?".
std::string encode_for_charset(std::string_view text, CharsetCode charset, bool with_mark);

} // namespace qj
