#include "text/charset.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/delimited_text.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace {

constexpr std::string_view k_utf8_mark = "\xEF\xBB\xBF";
constexpr std::string_view k_utf16le_mark = "\xFF\xFE";
constexpr std::string_view k_utf16be_mark = "\xFE\xFF";
constexpr const char* k_text_charset = "GB18030";

std::string_view up_to_first_zero(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

void cut_at_first_zero(std::string& text)
{
    const std::size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
}

CharsetCode normalized(CharsetCode charset)
{
    const int code = static_cast<int>(charset);
    return code < 0 || code > 6 ? CharsetCode::gbk : charset;
}

const char* converter_name(CharsetCode charset)
{
    switch (charset) {
    case CharsetCode::utf8:
        return "UTF-8";
    case CharsetCode::utf16le:
        return "UTF-16LE";
    case CharsetCode::utf16be:
        return "UTF-16BE";
    case CharsetCode::big5:
        return "BIG5";
    case CharsetCode::big5_hkscs:
        return "BIG5-HKSCS";
    default:
        return nullptr;
    }
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : fd_(fd)
    { }
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads a regular file whole into one buffer sized by the file. Anything else (a folder, a pipe, a device)
// counts as unreadable: reading it could block or never end. A read error gives nothing rather than a part.
std::optional<std::string> read_whole_file(const std::filesystem::path& path)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info
    {
    };
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    try {
        std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t filled = 0;
        char spare[4096];
        while (true) {
            const bool room = filled < bytes.size();
            const ssize_t count = room ? ::read(fd.get(), bytes.data() + filled, bytes.size() - filled)
                                       : ::read(fd.get(), spare, sizeof spare);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return std::nullopt;
            if (count == 0)
                break;
            if (!room)
                bytes.append(spare, static_cast<std::size_t>(count)); // the file grew since it was measured
            filled += static_cast<std::size_t>(count);
        }
        bytes.resize(filled); // the file shrank since it was measured
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

// Converts into GB18030. At each sequence iconv cannot convert, `repair` appends a stand-in to its second
// argument and gives the number of input bytes the stand-in covers.
template <typename Repair> std::string convert_repairing(std::string_view bytes, const char* from, Repair repair)
{
    const iconv_t cd = iconv_open(k_text_charset, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string out(bytes.size() + bytes.size() / 2 + 16, '\0');
    std::size_t produced = 0;
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::string stand_in;
    while (true) {
        char* dst = out.data() + produced;
        std::size_t dst_left = out.size() - produced;
        const std::size_t rc
            = in_left > 0 ? iconv(cd, &in, &in_left, &dst, &dst_left) : iconv(cd, nullptr, nullptr, &dst, &dst_left);
        const int error = errno;
        produced = out.size() - dst_left;
        if (rc != static_cast<std::size_t>(-1)) {
            if (in_left == 0)
                break;
            continue;
        }
        if (error == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        stand_in.clear();
        const std::size_t covered
            = std::clamp<std::size_t>(repair(std::string_view(in, in_left), stand_in), 1, in_left);
        in += covered;
        in_left -= covered;
        if (out.size() - produced < stand_in.size())
            out.resize(out.size() * 2 + stand_in.size());
        std::copy(stand_in.begin(), stand_in.end(), out.begin() + static_cast<std::ptrdiff_t>(produced));
        produced += stand_in.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    out.resize(produced);
    return out;
}

// The length of the UTF-8 sequence at `i`, and whether it is well formed. An ill-formed one is measured as its
// maximal subpart: it ends at the first byte that cannot continue it, and a byte that starts no sequence
// stands alone.
struct Utf8Sequence
{
    std::size_t length;
    bool well_formed;
};

Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80)
        return { 1, true };
    std::size_t needed = 0; // continuation bytes; none for C0, C1, F5 to FF and stray continuation bytes
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing beyond U+10FFFF
    }
    std::size_t found = 0;
    while (found < needed && i + 1 + found < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[i + 1 + found]);
        if (next < low || next > high)
            break;
        low = 0x80;
        high = 0xBF;
        ++found;
    }
    return { 1 + found, needed > 0 && found == needed };
}

bool is_well_formed_utf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint64_t word;
        if (i + sizeof word <= bytes.size()) {
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                i += sizeof word; // eight ASCII bytes at once
                continue;
            }
        }
        const Utf8Sequence sequence = utf8_sequence_at(bytes, i);
        if (!sequence.well_formed)
            return false;
        i += sequence.length;
    }
    return true;
}

// The input with every maximal ill-formed subpart replaced by "?".
std::string well_formed_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Sequence sequence = utf8_sequence_at(bytes, i);
        if (!sequence.well_formed) {
            out.append(bytes, copied, i - copied);
            out += '?';
            copied = i + sequence.length;
        }
        i += sequence.length;
    }
    out.append(bytes, copied);
    return out;
}

// The strict conversion into a text, up to its first zero byte; a refusal gives the empty text.
std::string strict_to_text(std::string_view bytes, const char* charset)
{
    // The converter refuses ill-formed UTF-8 anyway; checking first spares it a large output buffer.
    if (std::string_view(charset) == "UTF-8" && !is_well_formed_utf8(bytes))
        return {};
    std::optional<std::string> text = convert_strict(bytes, charset, k_text_charset);
    if (!text)
        return {};
    cut_at_first_zero(*text);
    return std::move(*text);
}

bool is_big5_lead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

} // namespace

CharsetCode detect_meta_charset(std::string_view text)
{
    struct Declaration
    {
        std::string forms;
        CharsetCode charset;
    };
    // Big5-HKSCS is tested before Big5: its declaration contains that of Big5.
    static const Declaration declarations[] = {
        { quotes_from_apostrophes("charset=UTF-8[fg]charset=''UTF-8''[fg]charset='UTF-8'"), CharsetCode::utf8 },
        { quotes_from_apostrophes("charset=Big5-HKSCS[fg]charset=''Big5-HKSCS''[fg]charset='Big5-HKSCS'"),
            CharsetCode::big5_hkscs },
        { quotes_from_apostrophes("charset=Big5[fg]charset=''Big5''[fg]charset='Big5'"), CharsetCode::big5 },
    };

    const std::string head = text_between(text, "<head>", "</head>");
    const std::string_view section = head.empty() ? text : std::string_view(head);
    long position = 0;
    while (true) {
        const std::string tag = text_between(section, "<meta", ">", &position);
        if (tag.empty())
            return CharsetCode::detect; // no further tag, or "<meta>" with nothing inside, ends the scan
        for (const Declaration& declaration : declarations) {
            if (contains_alternatives(tag, declaration.forms, true))
                return declaration.charset;
        }
    }
}

std::string utf8_to_gbk(std::string_view bytes)
{
    // A zero byte is never part of an ill-formed subpart, so cutting first gives the same text.
    const std::string input = well_formed_utf8(up_to_first_zero(bytes));
    return convert_repairing(input, "UTF-8", [](std::string_view rest, std::string& stand_in) {
        stand_in += '?'; // a character GB18030 lacks
        return utf8_sequence_at(rest, 0).length;
    });
}

std::string big5_to_gbk(std::string_view bytes, CharsetCode table)
{
    const bool hkscs = table == CharsetCode::big5_hkscs;
    const char* other_table = converter_name(hkscs ? CharsetCode::big5 : CharsetCode::big5_hkscs);
    return convert_repairing(up_to_first_zero(bytes),
        converter_name(hkscs ? CharsetCode::big5_hkscs : CharsetCode::big5),
        [other_table](std::string_view rest, std::string& stand_in) -> std::size_t {
            if (!is_big5_lead(static_cast<unsigned char>(rest[0])) || rest.size() < 2) {
                stand_in += '?';
                return 1;
            }
            if (std::optional<std::string> other = convert_strict(rest.substr(0, 2), other_table, k_text_charset)) {
                stand_in += *other;
                return 2;
            }
            stand_in += '?';
            // An ASCII second byte is read again on its own, so a broken pair cannot swallow markup.
            return static_cast<unsigned char>(rest[1]) >= 0x80 ? 2 : 1;
        });
}

std::string convert_charset(const CharsetRequest& request)
{
    std::string file_bytes;
    std::string_view input;
    const bool from_file = !request.file.empty();
    if (from_file) {
        std::optional<std::string> bytes = read_whole_file(request.file);
        if (!bytes) {
            if (request.text_out)
                request.text_out->clear();
            return {};
        }
        file_bytes = std::move(*bytes);
        input = file_bytes;
    } else if (!request.data.empty()) {
        input = request.data;
    } else {
        input = up_to_first_zero(request.data_text);
    }

    CharsetCode charset = normalized(request.charset);
    bool mark = false;
    std::size_t start = 0;
    switch (charset) {
    case CharsetCode::utf16le:
    case CharsetCode::utf16be:
        // The caller vouches for the mark: two bytes are skipped either way; `mark` only says whether it was there.
        mark = input.starts_with(charset == CharsetCode::utf16le ? k_utf16le_mark : k_utf16be_mark);
        start = std::min<std::size_t>(2, input.size());
        break;
    case CharsetCode::utf8:
        mark = input.starts_with(k_utf8_mark);
        start = mark ? k_utf8_mark.size() : 0;
        break;
    case CharsetCode::detect:
        if (input.starts_with(k_utf8_mark)) {
            charset = CharsetCode::utf8;
            start = k_utf8_mark.size();
        } else if (input.starts_with(k_utf16le_mark)) {
            charset = CharsetCode::utf16le;
            start = k_utf16le_mark.size();
        } else if (input.starts_with(k_utf16be_mark)) {
            charset = CharsetCode::utf16be;
            start = k_utf16be_mark.size();
        } else {
            charset = detect_meta_charset(up_to_first_zero(input));
            if (charset == CharsetCode::detect)
                charset = CharsetCode::gbk;
        }
        mark = start > 0;
        break;
    default:
        break;
    }

    const std::string_view body = input.substr(start);
    // A mark with nothing behind it is an empty text in that charset, not the mark's bytes read as GBK.
    const bool only_mark = mark && body.empty();
    std::string text;
    if (charset == CharsetCode::gbk) {
        text = strict_to_text(body, "UTF-8");
        if (!text.empty())
            charset = CharsetCode::utf8; // valid UTF-8, plain ASCII included
    } else {
        text = strict_to_text(body, converter_name(charset));
        if (text.empty() && charset == CharsetCode::utf8)
            text = utf8_to_gbk(body);
        else if (text.empty() && (charset == CharsetCode::big5 || charset == CharsetCode::big5_hkscs))
            text = big5_to_gbk(body, charset);
    }
    if (text.empty() && !only_mark) {
        charset = CharsetCode::gbk;
        mark = false;
        if (from_file) {
            file_bytes.resize(up_to_first_zero(file_bytes).size());
            text = std::move(file_bytes);
        } else {
            text = up_to_first_zero(input);
        }
    }

    if (request.detected)
        *request.detected = charset;
    if (request.had_mark)
        *request.had_mark = mark;
    if (request.text_out)
        *request.text_out = text;
    return text;
}

std::string encode_for_charset(std::string_view text, CharsetCode charset, bool with_mark)
{
    std::string_view mark;
    std::string bytes;
    switch (charset) {
    case CharsetCode::utf8:
        mark = k_utf8_mark;
        bytes = text_to_utf8(text);
        break;
    case CharsetCode::utf16le:
        mark = k_utf16le_mark;
        bytes = convert_lenient(text, k_text_charset, "UTF-16LE", std::string_view("?\0", 2));
        break;
    case CharsetCode::utf16be:
        mark = k_utf16be_mark;
        bytes = convert_lenient(text, k_text_charset, "UTF-16BE", std::string_view("\0?", 2));
        break;
    default:
        return std::string(text);
    }
    if (with_mark)
        bytes.insert(0, mark);
    return bytes;
}

} // namespace qj
