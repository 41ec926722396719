#pragma once

// Reading article files and service replies in any of the supported charsets into texts (GB18030 bytes), and
// writing texts back in an article's own encoding.

#include <filesystem>
#include <functional>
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
    /// When not empty, an iconv charset name that overrides `charset` and detection. A name that stands for one
    /// of the codes (UTF-8, UTF-16LE/BE, Big5, Big5-HKSCS, in any spelling iconv takes) is read as that code,
    /// except that UTF-16 without its mark is read from the first byte; any other name is read through iconv
    /// and reported in `detected` as `gbk` (its result is written as GB18030).
    std::string_view charset_name {};
    /// receives whether text was lost on reading: byte sequences invalid in the charset that stand as "?" in
    /// the result
    bool* repaired = nullptr;
};

/// Reads the input in the requested or detected charset into a text that ends at its first zero byte.
/// Detection: byte-order mark, then the `<meta` declarations, then a trial as UTF-8, then GBK. A conversion that
/// refuses the input falls back to the lenient second way (UTF-8, Big5) and finally to the raw bytes read as GBK.
/// A file that cannot be read (missing, vanished, not a regular file) gives the empty text, also in `text_out`,
/// and leaves `detected` and `had_mark` alone. A file holding only a byte-order mark reads as an empty text in the
/// charset of that mark.
std::string convert_charset(const CharsetRequest& request);

/// UTF-8 bytes with every maximal ill-formed subpart replaced by "?", the one repair of UTF-8 in the program.
std::string well_formed_utf8(std::string_view bytes);

/// Whether iconv can read `name` into a text.
bool is_known_charset(std::string_view name);

/// Why `bytes`, the start of a file, are no text: "zero bytes" (a zero byte in the first 8 KB that does not
/// belong to UTF-16 text with its mark; with `zeros_allowed`, for a charset of wide units, none counts), or
/// the kind of file its signature names ("a zip archive (.docx, .odt, .epub...)", "a PDF document", "an image",
/// "a compressed archive", "an Office 97-2003 document"). Empty for text.
std::string not_text_reason(std::string_view bytes, bool zeros_allowed = false);

/// What reading a file failed on, besides the C library's error numbers.
inline constexpr int k_read_not_a_file = -1; ///< a device or socket: reading it could block or never end
inline constexpr int k_read_stopped = -2; ///< the caller's stop request interrupted the reading

/// Reads a regular file or a pipe (such as «<(cmd)» or "/dev/stdin") whole into `bytes`, in a loop. Gives 0,
/// or why it failed: an `errno` value (EISDIR for a folder), `k_read_not_a_file` or `k_read_stopped`. A signal
/// that interrupts opening or reading (a pipe may wait for its writer) ends the reading when `stop_requested`
/// says so, and is passed over otherwise. Without `pipes`, a pipe counts as `k_read_not_a_file` (it may wait
/// for a writer for ever). On failure `bytes` is empty.
int read_file_bytes(const std::filesystem::path& path, std::string& bytes,
    const std::function<bool()>& stop_requested = {}, bool pipes = true);

/// `read_file_bytes` of an open descriptor (standard input), read to its end.
int read_descriptor_bytes(int fd, std::string& bytes, const std::function<bool()>& stop_requested = {});

/// A failure of `read_file_bytes` in words: "is a folder", "is a device or socket, not a file", "stopped", or
/// the C library's `strerror`.
std::string read_failure_text(int failure);

/// The text of an HTML or XML document with the charset its `<meta` tags (in the head, as detection reads
/// them) and its XML declaration name changed to the one a result in `written` is stored in: "utf-8" for
/// `utf8`, "gb18030" for every charset written as GB18030; only the name itself changes. Names the browser
/// reads as the written encoding anyway stay (for GB18030 results the GBK labels such as "gb2312" and "gbk"),
/// and UTF-16 results are left alone (their mark decides).
std::string with_declared_charset(std::string_view text, CharsetCode written);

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
