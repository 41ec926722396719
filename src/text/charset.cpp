#include "text/charset.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <iconv.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/delimited_text.h"
#include "text/iconv_loop.h"
#include "text/text_primitives.h"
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

// Whether a call interrupted by a signal should give up: the caller asked to stop.
bool stop_now(const std::function<bool()>& stop_requested) { return stop_requested && stop_requested(); }

// What may be read as an input: a regular file or a pipe. A folder has its own failure; a device or socket
// could block or never end.
int kind_failure(mode_t mode, bool pipes)
{
    if (S_ISDIR(mode))
        return EISDIR;
    return S_ISREG(mode) || (pipes && S_ISFIFO(mode)) ? 0 : k_read_not_a_file;
}

// Converts into GB18030. At each sequence iconv cannot convert, `repair` appends a stand-in to its second
// argument and gives the number of input bytes the stand-in covers; `repaired` then becomes true.
template <typename Repair>
std::string convert_repairing(std::string_view bytes, const char* from, Repair repair, bool* repaired = nullptr)
{
    const iconv_t cd = iconv_open(k_text_charset, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string out;
    detail::run_iconv(cd, bytes, out, [&](std::string_view rest, std::string& stand_in, std::size_t& skip) {
        if (repaired)
            *repaired = true;
        skip = repair(rest, stand_in);
        return true;
    });
    iconv_close(cd);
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

} // namespace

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

namespace {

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

// A charset name in upper case without "-" and "_", the way iconv compares most names.
std::string folded_name(std::string_view name)
{
    std::string folded;
    for (const char c : name) {
        if (c != '-' && c != '_')
            folded += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return folded;
}

// The code a charset name stands for, `detect` when none does.
CharsetCode code_for_name(std::string_view name)
{
    const std::string folded = folded_name(name);
    if (folded == "UTF8")
        return CharsetCode::utf8;
    if (folded == "UTF16LE")
        return CharsetCode::utf16le;
    if (folded == "UTF16BE")
        return CharsetCode::utf16be;
    if (folded == "BIG5")
        return CharsetCode::big5;
    if (folded == "BIG5HKSCS")
        return CharsetCode::big5_hkscs;
    return CharsetCode::detect;
}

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

namespace {

std::string utf8_to_text_repairing(std::string_view bytes, bool* repaired)
{
    // A zero byte is never part of an ill-formed subpart, so cutting first gives the same text.
    const std::string_view cut = up_to_first_zero(bytes);
    // Most files are well-formed: they are converted as they are, without a repaired copy.
    std::string copy;
    std::string_view input = cut;
    if (!is_well_formed_utf8(cut)) {
        copy = well_formed_utf8(cut);
        input = copy;
        if (repaired)
            *repaired = true;
    }
    return convert_repairing(
        input, "UTF-8",
        [](std::string_view rest, std::string& stand_in) {
            stand_in += '?'; // a character GB18030 lacks
            return utf8_sequence_at(rest, 0).length;
        },
        repaired);
}

std::string big5_to_text_repairing(std::string_view bytes, CharsetCode table, bool* repaired)
{
    const bool hkscs = table == CharsetCode::big5_hkscs;
    const char* other_table = converter_name(hkscs ? CharsetCode::big5 : CharsetCode::big5_hkscs);
    bool lost = false;
    std::string text = convert_repairing(up_to_first_zero(bytes),
        converter_name(hkscs ? CharsetCode::big5_hkscs : CharsetCode::big5),
        [other_table, &lost](std::string_view rest, std::string& stand_in) -> std::size_t {
            if (!is_big5_lead(static_cast<unsigned char>(rest[0])) || rest.size() < 2) {
                stand_in += '?';
                lost = true;
                return 1;
            }
            if (std::optional<std::string> other = convert_strict(rest.substr(0, 2), other_table, k_text_charset)) {
                stand_in += *other;
                return 2;
            }
            stand_in += '?';
            lost = true;
            // An ASCII second byte is read again on its own, so a broken pair cannot swallow markup.
            return static_cast<unsigned char>(rest[1]) >= 0x80 ? 2 : 1;
        });
    if (repaired && lost)
        *repaired = true;
    return text;
}

} // namespace

std::string utf8_to_gbk(std::string_view bytes) { return utf8_to_text_repairing(bytes, nullptr); }

std::string big5_to_gbk(std::string_view bytes, CharsetCode table)
{
    return big5_to_text_repairing(bytes, table, nullptr);
}

std::string convert_charset(const CharsetRequest& request)
{
    std::string file_bytes;
    std::string_view input;
    const bool from_file = !request.file.empty();
    if (from_file) {
        if (read_file_bytes(request.file, file_bytes, {}, false) != 0) {
            if (request.text_out)
                request.text_out->clear();
            return {};
        }
        input = file_bytes;
    } else if (!request.data.empty()) {
        input = request.data;
    } else {
        input = up_to_first_zero(request.data_text);
    }

    bool lost = false;
    auto finish = [&](std::string text, CharsetCode charset, bool mark) {
        if (request.detected)
            *request.detected = charset;
        if (request.had_mark)
            *request.had_mark = mark;
        if (request.repaired)
            *request.repaired = lost;
        if (request.text_out)
            *request.text_out = text;
        return text;
    };

    CharsetCode charset = normalized(request.charset);
    if (!request.charset_name.empty()) {
        const CharsetCode named = code_for_name(request.charset_name);
        const bool wide = named == CharsetCode::utf16le || named == CharsetCode::utf16be;
        const bool marked = input.starts_with(named == CharsetCode::utf16le ? k_utf16le_mark : k_utf16be_mark);
        if (named != CharsetCode::detect && (!wide || marked)) {
            charset = named;
        } else {
            const std::string from(request.charset_name);
            std::string text = convert_repairing(
                input, from.c_str(),
                [](std::string_view, std::string& stand_in) {
                    stand_in += '?';
                    return std::size_t { 1 };
                },
                &lost);
            cut_at_first_zero(text);
            return finish(std::move(text), wide ? named : CharsetCode::gbk, false);
        }
    }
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
            text = utf8_to_text_repairing(body, &lost);
        else if (text.empty() && (charset == CharsetCode::big5 || charset == CharsetCode::big5_hkscs))
            text = big5_to_text_repairing(body, charset, &lost);
    }
    if (text.empty() && !only_mark) {
        charset = CharsetCode::gbk;
        mark = false;
        lost = false;
        if (from_file) {
            file_bytes.resize(up_to_first_zero(file_bytes).size());
            text = std::move(file_bytes);
        } else {
            text = up_to_first_zero(input);
        }
    }
    return finish(std::move(text), charset, mark);
}

bool is_known_charset(std::string_view name)
{
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return false;
    const iconv_t cd = iconv_open(k_text_charset, std::string(name).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

std::string not_text_reason(std::string_view bytes, bool zeros_allowed)
{
    struct Signature
    {
        std::string_view start;
        const char* kind;
    };
    using namespace std::string_view_literals;
    static constexpr Signature signatures[] = {
        { "PK\x03\x04"sv, "a zip archive (.docx, .odt, .epub...)" },
        { "PK\x05\x06"sv, "a zip archive (.docx, .odt, .epub...)" },
        { "%PDF-"sv, "a PDF document" },
        { "\x89PNG\r\n\x1A\n"sv, "an image" },
        { "\xFF\xD8\xFF"sv, "an image" },
        { "GIF87a"sv, "an image" },
        { "GIF89a"sv, "an image" },
        { "II*\0"sv, "an image" },
        { "MM\0*"sv, "an image" },
        { "\x1F\x8B"sv, "a compressed archive" },
        { "7z\xBC\xAF\x27\x1C"sv, "a compressed archive" },
        { "Rar!\x1A\x07"sv, "a compressed archive" },
        { "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "an Office 97-2003 document" },
    };
    for (const Signature& signature : signatures) {
        if (bytes.starts_with(signature.start))
            return signature.kind;
    }
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
        return "an image";
    // UTF-16 with its mark holds zero bytes as halves of its characters; a zero character there is the text's
    // own affair (it ends the text, and the reader says so).
    if (zeros_allowed || bytes.starts_with(k_utf16le_mark) || bytes.starts_with(k_utf16be_mark))
        return {};
    constexpr std::size_t k_sniffed = 8192;
    if (bytes.substr(0, k_sniffed).find('\0') != std::string_view::npos)
        return "zero bytes";
    return {};
}

int read_descriptor_bytes(int fd, std::string& bytes, const std::function<bool()>& stop_requested)
{
    bytes.clear();
    struct stat info
    {
    };
    try {
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
            bytes.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        while (true) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                if (stop_now(stop_requested)) {
                    bytes.clear();
                    return k_read_stopped;
                }
                continue;
            }
            if (count < 0) {
                const int error = errno;
                bytes.clear();
                return error;
            }
            if (count == 0)
                return 0;
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) { }
    bytes.clear();
    bytes.shrink_to_fit();
    return ENOMEM;
}

int read_file_bytes(
    const std::filesystem::path& path, std::string& bytes, const std::function<bool()>& stop_requested, bool pipes)
{
    bytes.clear();
    // The kind is looked at before opening: opening a device can have effects of its own (a tape rewinds, a
    // terminal becomes the controlling one), and a folder opens but cannot be read.
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    if (const int failure = kind_failure(info.st_mode, pipes))
        return failure;
    int fd = -1;
    while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0) {
        if (errno != EINTR)
            return errno;
        if (stop_now(stop_requested)) // a pipe waits for its writer; Ctrl-C ends the wait
            return k_read_stopped;
    }
    const FileDescriptor owner(fd);
    // The name may have been given to something else between looking and opening.
    if (::fstat(fd, &info) != 0)
        return errno;
    if (const int failure = kind_failure(info.st_mode, pipes))
        return failure;
    return read_descriptor_bytes(fd, bytes, stop_requested);
}

std::string read_failure_text(int failure)
{
    switch (failure) {
    case 0:
        return {};
    case EISDIR:
        return "is a folder";
    case k_read_not_a_file:
        return "is a device or socket, not a file";
    case k_read_stopped:
        return "stopped";
    default:
        return ::strerror(failure);
    }
}

namespace {

// Labels a browser reads with the decoder of the written encoding.
bool names_written_encoding(std::string_view name, CharsetCode written)
{
    static constexpr std::string_view gb18030_labels[] = { "gb18030", "gbk", "gb2312", "gb_2312", "gb_2312-80", "x-gbk",
        "chinese", "csgb2312", "csiso58gb231280", "iso-ir-58" };
    static constexpr std::string_view utf8_labels[]
        = { "utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8" };
    auto any_of = [name](const auto& labels) {
        return std::any_of(std::begin(labels), std::end(labels),
            [name](std::string_view label) { return same_bytes(name, label, true); });
    };
    return written == CharsetCode::utf8 ? any_of(utf8_labels) : any_of(gb18030_labels);
}

bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == ':';
}

// Where the name after `key` (0-based, at or after `from` and before `end`), an optional "=" with blanks and an
// optional quote begins and how long it is; nothing when there is no such name.
struct NameSpan
{
    std::size_t at = 0;
    std::size_t length = 0;
};

std::optional<NameSpan> declared_name(std::string_view text, std::string_view key, std::size_t from, std::size_t end)
{
    const std::string_view region = text.substr(0, end);
    for (long found = position_of(region, key, static_cast<long>(from) + 1, true); found > 0;
         found = position_of(region, key, found + static_cast<long>(key.size()), true)) {
        std::size_t at = static_cast<std::size_t>(found - 1) + key.size();
        auto skip_blanks = [&] {
            while (at < end && (region[at] == ' ' || region[at] == '\t' || region[at] == '\r' || region[at] == '\n'))
                ++at;
        };
        skip_blanks();
        if (at >= end || region[at] != '=')
            continue;
        ++at;
        skip_blanks();
        if (at < end && (region[at] == '"' || region[at] == '\''))
            ++at;
        std::size_t length = 0;
        while (at + length < end && is_name_char(region[at + length]))
            ++length;
        if (length > 0)
            return NameSpan { at, length };
    }
    return std::nullopt;
}

} // namespace

std::string with_declared_charset(std::string_view text, CharsetCode written)
{
    if (written == CharsetCode::utf16le || written == CharsetCode::utf16be)
        return std::string(text);
    const std::string_view new_name = written == CharsetCode::utf8 ? "utf-8" : "gb18030";
    std::vector<NameSpan> changes;
    auto consider = [&](const std::optional<NameSpan>& span) {
        if (span && !names_written_encoding(text.substr(span->at, span->length), written))
            changes.push_back(*span);
    };

    // The XML declaration opens the document, after blanks at most.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && text.substr(first).starts_with("<?xml")) {
        const std::size_t close = text.find("?>", first);
        if (close != std::string_view::npos)
            consider(declared_name(text, "encoding", first, close));
    }
    // The `<meta` tags where detection looks for them: in the head, or anywhere when there is no head.
    const long head_end = position_of(text, "</head>", 1, true);
    const std::size_t meta_end = head_end > 0 ? static_cast<std::size_t>(head_end - 1) : text.size();
    for (long tag = position_of(text.substr(0, meta_end), "<meta", 1, true); tag > 0;
         tag = position_of(text.substr(0, meta_end), "<meta", tag + 5, true)) {
        const std::size_t start = static_cast<std::size_t>(tag - 1);
        const std::size_t close = std::min(text.find('>', start), meta_end);
        consider(declared_name(text, "charset", start, close));
    }

    std::sort(changes.begin(), changes.end(), [](const NameSpan& a, const NameSpan& b) { return a.at < b.at; });
    std::string out;
    out.reserve(text.size() + changes.size() * 8);
    std::size_t copied = 0;
    for (const NameSpan& change : changes) {
        if (change.at < copied)
            continue;
        out.append(text, copied, change.at - copied);
        out += new_name;
        copied = change.at + change.length;
    }
    out.append(text, copied);
    return out;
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
