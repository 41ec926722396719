#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/charset.h"
#include "text/unicode_conversion.h"

using namespace qj;
namespace fs = std::filesystem;

namespace {

// Fixtures are made from UTF-8 literals with the same converter the program uses.
std::string encoded(std::string_view utf8, const char* charset)
{
    std::optional<std::string> bytes = convert_strict(utf8, "UTF-8", charset);
    EXPECT_TRUE(bytes.has_value()) << utf8;
    return bytes.value_or("");
}

std::string gb(std::string_view utf8) { return encoded(utf8, "GB18030"); }

std::string bytes_of(std::string_view literal_with_zeros) { return std::string(literal_with_zeros); }

class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "charset_test.XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

    fs::path write(const std::string& name, std::string_view bytes) const
    {
        const fs::path file = path_ / name;
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

private:
    fs::path path_;
};

struct Outcome
{
    std::string text;
    CharsetCode detected = static_cast<CharsetCode>(-7); // a value convert_charset never gives
    bool had_mark = false;
    std::string text_out = "untouched";
};

Outcome convert(CharsetRequest request)
{
    Outcome outcome;
    request.detected = &outcome.detected;
    request.had_mark = &outcome.had_mark;
    request.text_out = &outcome.text_out;
    outcome.text = convert_charset(request);
    return outcome;
}

const std::string k_utf8_mark = "\xEF\xBB\xBF";

} // namespace

TEST(ConvertCharset, ReadsEachEncodingFromBytesAndFromFilesAlike)
{
    struct Case
    {
        const char* what;
        std::string input;
        CharsetCode charset;
        std::string text;
        CharsetCode detected;
        bool had_mark;
    };
    const std::string page_head_hkscs = "<HEAD><META CONTENT='text/html; charset=Big5-HKSCS'></HEAD>";
    const std::string gbk_page = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                                 "</head><body>中文</body></html>";
    const CharsetCode detect = CharsetCode::detect;
    const Case cases[] = {
        { "UTF-8 with its mark", k_utf8_mark + "中文 text", detect, gb("中文 text"), CharsetCode::utf8, true },
        { "UTF-8 without a mark, by the trial", "中文 text", detect, gb("中文 text"), CharsetCode::utf8, false },
        { "plain ASCII counts as UTF-8", "plain", detect, "plain", CharsetCode::utf8, false },
        { "UTF-8 ends at its first zero byte", bytes_of({ "ab\0cd", 5 }), detect, "ab", CharsetCode::utf8, false },
        { "UTF-16LE with its mark", "\xFF\xFE" + encoded("中文 text😀", "UTF-16LE"), detect, gb("中文 text😀"),
            CharsetCode::utf16le, true },
        { "UTF-16BE with its mark", "\xFE\xFF" + encoded("中文 text", "UTF-16BE"), detect, gb("中文 text"),
            CharsetCode::utf16be, true },
        { "UTF-16LE without a mark, ASCII: the UTF-8 trial ends at the first zero", encoded("ab", "UTF-16LE"), detect,
            "a", CharsetCode::utf8, false },
        { "UTF-16LE without a mark, Chinese: raw GBK up to the first zero", encoded("文字z", "UTF-16LE"), detect,
            "\x87\x65\x57\x5Bz", CharsetCode::gbk, false },
        { "UTF-16BE without a mark starts with a zero: empty", encoded("ab", "UTF-16BE"), detect, "", CharsetCode::gbk,
            false },
        { "GBK page declaring gb2312", gb(gbk_page), detect, gb(gbk_page), CharsetCode::gbk, false },
        { "Big5 page without head tags", encoded("<meta charset=\"Big5\"><p>中文</p>", "BIG5"), detect,
            gb("<meta charset=\"Big5\"><p>中文</p>"), CharsetCode::big5, false },
        { "Big5-HKSCS page with Cantonese characters", encoded(page_head_hkscs + "佢喺度食咗飯", "BIG5-HKSCS"), detect,
            gb(page_head_hkscs + "佢喺度食咗飯"), CharsetCode::big5_hkscs, false },
        { "Big5 page holding HKSCS characters: the second way's other table",
            encoded("<meta charset=big5>", "BIG5") + encoded("咗", "BIG5-HKSCS"), detect, gb("<meta charset=big5>咗"),
            CharsetCode::big5, false },
        { "Big5 page with a broken pair: one ? and the ASCII byte kept",
            encoded("<meta charset=big5>中", "BIG5") + "\xA4 end", detect, gb("<meta charset=big5>中") + "? end",
            CharsetCode::big5, false },
        { "page declaring UTF-8 but holding GBK: the lenient second way", gb("<meta charset='utf-8'>中文<"), detect,
            "<meta charset='utf-8'>\?\?\?\?<", CharsetCode::utf8, false },
        { "service reply with invalid UTF-8", "[[\"\xE4\xB8\xAD\xE6\x96\" ok \xFF]]", CharsetCode::utf8,
            gb("[[\"中?\" ok ?]]"), CharsetCode::utf8, false },
        { "requested UTF-8 skips its mark", k_utf8_mark + "x", CharsetCode::utf8, "x", CharsetCode::utf8, true },
        { "requested GBK that is no UTF-8 stays GBK", gb("中"), CharsetCode::gbk, gb("中"), CharsetCode::gbk, false },
        { "charset above 6 counts as GBK", "ascii", static_cast<CharsetCode>(9), "ascii", CharsetCode::utf8, false },
        { "charset below 0 counts as GBK", gb("中"), static_cast<CharsetCode>(-1), gb("中"), CharsetCode::gbk, false },
        { "requested UTF-16LE skips two bytes, mark or not", bytes_of({ "a\0b\0", 4 }), CharsetCode::utf16le, "b",
            CharsetCode::utf16le, false },
        { "only a UTF-8 mark: empty text", k_utf8_mark, detect, "", CharsetCode::utf8, true },
        { "only a UTF-16 mark: empty text", "\xFF\xFE", detect, "", CharsetCode::utf16le, true },
        { "odd-length UTF-16 is refused whole and read raw", bytes_of({ "\xFF\xFEz\0y", 5 }), detect, "\xFF\xFEz",
            CharsetCode::gbk, false },
        { "binary file: raw up to the first zero", bytes_of({ "\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16 }), detect,
            "\x89PNG\r\n\x1A\n", CharsetCode::gbk, false },
        { "empty input", "", detect, "", CharsetCode::gbk, false },
    };

    const TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome from_data = convert({ .charset = c.charset, .data = c.input });
        EXPECT_EQ(from_data.text, c.text);
        EXPECT_EQ(from_data.detected, c.detected);
        EXPECT_EQ(from_data.had_mark, c.had_mark);
        EXPECT_EQ(from_data.text_out, c.text);

        const Outcome from_file = convert({ .file = dir.write("article.html", c.input), .charset = c.charset });
        EXPECT_EQ(from_file.text, c.text);
        EXPECT_EQ(from_file.detected, c.detected);
        EXPECT_EQ(from_file.had_mark, c.had_mark);
    }
}

TEST(ConvertCharset, FileComesBeforeDataAndDataBeforeTheTextThatEndsAtItsZeroByte)
{
    const TempDir dir;
    const fs::path file = dir.write("a.txt", "from file");
    EXPECT_EQ(convert_charset({ .file = file, .data = "from data", .data_text = "from text" }), "from file");
    EXPECT_EQ(convert_charset({ .data = "from data", .data_text = "from text" }), "from data");
    const std::string text_with_zero("from text\0hidden", 16);
    EXPECT_EQ(convert_charset({ .data_text = text_with_zero }), "from text");
    EXPECT_EQ(convert_charset({}), "");
}

TEST(ConvertCharset, UnreadableSourceGivesEmptyTextAndLeavesDetectedAlone)
{
    const TempDir dir;
    const fs::path vanished = dir.write("listed.txt", "gone before reading");
    std::vector<fs::path> listed(fs::directory_iterator(dir.path()), fs::directory_iterator());
    fs::remove(vanished);
    const fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); // opening a pipe with no writer must not block

    const fs::path sources[] = { dir.path() / "missing.txt", listed.at(0), dir.path(), fifo };
    for (const fs::path& source : sources) {
        SCOPED_TRACE(source.string());
        const Outcome outcome = convert({ .file = source, .data = "ignored" });
        EXPECT_EQ(outcome.text, "");
        EXPECT_EQ(outcome.text_out, "");
        EXPECT_EQ(outcome.detected, static_cast<CharsetCode>(-7));
    }
}

TEST(ConvertCharset, ReadsAHundredMegabyteFile)
{
    const TempDir dir;
    const std::string line = "中文 text 123\n"; // 16 bytes in UTF-8, 14 in GBK
    const std::size_t lines = 100u * 1024 * 1024 / line.size();
    fs::path file = dir.path() / "big.txt";
    {
        std::string block;
        for (int i = 0; i < 4096; ++i)
            block += line;
        std::ofstream out(file, std::ios::binary);
        for (std::size_t written = 0; written < lines; written += 4096)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ASSERT_EQ(fs::file_size(file), 100u * 1024 * 1024);

    const Outcome outcome = convert({ .file = file });
    EXPECT_EQ(outcome.detected, CharsetCode::utf8);
    const std::string gbk_line = gb(line);
    ASSERT_EQ(outcome.text.size(), lines * gbk_line.size());
    EXPECT_EQ(outcome.text.substr(0, gbk_line.size()), gbk_line);
    EXPECT_EQ(outcome.text.substr(outcome.text.size() - gbk_line.size()), gbk_line);
}

TEST(DetectMetaCharset, FindsDeclarationsInAnyCaseAndQuoting)
{
    struct Case
    {
        const char* html;
        CharsetCode expected;
    };
    const Case cases[] = {
        { "<meta charset=\"Big5\">", CharsetCode::big5 },
        { "<meta charset='big5'>", CharsetCode::big5 },
        { "<Meta Charset=BIG5 />", CharsetCode::big5 },
        { "<META CONTENT='text/html; charset=Big5-HKSCS'>", CharsetCode::big5_hkscs },
        { "<meta charset=\"big5-hkscs\">", CharsetCode::big5_hkscs },
        { "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>", CharsetCode::utf8 },
        { "<meta charset=\"UTF-8\">", CharsetCode::utf8 },
        { "<head><meta charset=gb2312></head>", CharsetCode::detect },
        { "<meta name=\"author\" content=\"x\"><meta charset=big5>", CharsetCode::big5 },
        { "<meta><meta charset=big5>", CharsetCode::detect },
        { "<head><title>t</title></head><meta charset=big5>", CharsetCode::detect },
        { "<head><meta charset=utf-8></head>", CharsetCode::utf8 },
        { "<meta charset=big5", CharsetCode::detect },
        { "no markup at all", CharsetCode::detect },
        { "", CharsetCode::detect },
    };
    for (const Case& c : cases)
        EXPECT_EQ(detect_meta_charset(c.html), c.expected) << c.html;
}

TEST(Utf8ToGbk, EachMaximalIllFormedSubpartBecomesOneQuestionMark)
{
    struct Case
    {
        std::string bytes;
        std::string expected_utf8; // the expected text, written in UTF-8
    };
    const Case cases[] = {
        { "中文 text😀", "中文 text😀" },
        { "a\xE4\xB8z", "a?z" }, // a three-byte sequence cut short
        { "\xF0\x9F\x98x", "?x" }, // a four-byte sequence cut short
        { "中\xE4", "中?" }, // cut short by the end
        { "\xC0\x80", "??" }, // overlong: C0 starts nothing
        { "\xE0\x80\x80", "???" }, // overlong three-byte form
        { "\xED\xA0\x80", "???" }, // a surrogate
        { "\xF4\x90\x80\x80", "????" }, // beyond U+10FFFF
        { "\x80\xBF", "??" }, // stray continuation bytes
        { "\xFF\xFE", "??" },
        { "\xEE\x9E\x8Dz", "?z" }, // private-use character GB18030 lacks
        { bytes_of({ "a\0b", 3 }), "a" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_to_gbk(c.bytes), gb(c.expected_utf8)) << c.expected_utf8;
}

TEST(Big5ToGbk, BrokenPairsBecomeQuestionMarksWithoutLosingMarkup)
{
    struct Case
    {
        std::string bytes;
        CharsetCode table;
        std::string expected_utf8;
    };
    const Case cases[] = {
        { encoded("中文<b>", "BIG5"), CharsetCode::big5, "中文<b>" },
        { "\xA4<b>", CharsetCode::big5, "?<b>" }, // lead byte before ASCII
        { "\xA4\xFFx", CharsetCode::big5, "?x" }, // lead byte with a non-ASCII byte: one sequence
        { "x\xA4", CharsetCode::big5, "x?" }, // lead byte at the end
        { "\xFFz", CharsetCode::big5, "?z" },
        { encoded("佢喺度", "BIG5-HKSCS"), CharsetCode::big5, "佢喺度" }, // pairs only the other table holds
        { encoded("佢喺度", "BIG5-HKSCS"), CharsetCode::big5_hkscs, "佢喺度" },
        { bytes_of({ "\xA4\xA4\0\xA4\xA4", 5 }), CharsetCode::big5, "中" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(big5_to_gbk(c.bytes, c.table), gb(c.expected_utf8)) << c.expected_utf8;
}

TEST(EncodeForCharset, UnicodeResultsReadBackAsTheSameTextCharsetAndMark)
{
    const std::string text = gb("中文 text 😀 ä");
    struct Case
    {
        CharsetCode charset;
        bool with_mark;
    };
    const Case cases[] = { { CharsetCode::utf8, true }, { CharsetCode::utf8, false }, { CharsetCode::utf16le, true },
        { CharsetCode::utf16be, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.charset) * 10 + c.with_mark);
        const Outcome detected = convert({ .data = encode_for_charset(text, c.charset, c.with_mark) });
        EXPECT_EQ(detected.text, text);
        EXPECT_EQ(detected.detected, c.charset);
        EXPECT_EQ(detected.had_mark, c.with_mark);
    }
    EXPECT_EQ(encode_for_charset(text, CharsetCode::utf16le, false), encoded("中文 text 😀 ä", "UTF-16LE"));
    EXPECT_EQ(encode_for_charset(text, CharsetCode::utf16be, false), encoded("中文 text 😀 ä", "UTF-16BE"));
}

TEST(EncodeForCharset, OtherCharsetsKeepTheTextAndBrokenBytesBecomeQuestionMarks)
{
    const std::string text = gb("中文") + "\x81";
    for (int code : { 0, 1, 5, 6, 9 })
        EXPECT_EQ(encode_for_charset(text, static_cast<CharsetCode>(code), true), text);
    EXPECT_EQ(encode_for_charset(text, CharsetCode::utf8, false), "中文?");
    EXPECT_EQ(encode_for_charset(text, CharsetCode::utf16le, false), encoded("中文?", "UTF-16LE"));
}

TEST(ConvertCharset, RandomInputNeverBreaksItsPromises)
{
    // Pieces that reach every branch: marks, declarations, broken sequences, zero bytes.
    const std::string pieces[] = { k_utf8_mark, "\xFF\xFE", "\xFE\xFF", "<meta charset=big5>", "<meta charset=utf-8>",
        "<META content='charset=Big5-HKSCS'>", "<head>", "</head>", "<meta>", "\xE4\xB8\xAD", "\xE4\xB8", "\xA4\xA4",
        "\x9D\xF7", std::string(1, '\0'), "a", "\x80", "\xF0\x9F\x98\x80" };
    std::mt19937 random(20240611);
    for (int round = 0; round < 10000; ++round) {
        std::string input;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            if (random() % 3 == 0)
                input += static_cast<char>(random() % 256);
            else
                input += pieces[random() % std::size(pieces)];
        }
        const auto charset = static_cast<CharsetCode>(static_cast<int>(random() % 9) - 1);
        SCOPED_TRACE(::testing::PrintToString(input) + " as " + std::to_string(static_cast<int>(charset)));

        const Outcome outcome = convert({ .charset = charset, .data = input });
        EXPECT_EQ(outcome.text.find('\0'), std::string::npos);
        EXPECT_GE(static_cast<int>(outcome.detected), 1);
        EXPECT_LE(static_cast<int>(outcome.detected), 6);
        if (outcome.detected == CharsetCode::gbk)
            EXPECT_EQ(outcome.text, input.substr(0, input.find('\0'))); // only the raw reading is reported as GBK
        else
            EXPECT_TRUE(convert_strict(outcome.text, "GB18030", "UTF-8").has_value()); // converted: well formed

        for (const std::string& text : { utf8_to_gbk(input), big5_to_gbk(input, CharsetCode::big5_hkscs) }) {
            EXPECT_EQ(text.find('\0'), std::string::npos);
            EXPECT_TRUE(convert_strict(text, "GB18030", "UTF-8").has_value());
        }
        detect_meta_charset(input);
    }
}

TEST(ReadFileBytes, RegularFilesAndPipesAreReadOtherKindsNamed)
{
    const TempDir dir;
    const fs::path file = dir.write("a.txt", "file text");
    std::string bytes = "stale";
    EXPECT_EQ(read_file_bytes(file, bytes), 0);
    EXPECT_EQ(bytes, "file text");

    // A pipe with a writer that takes its time: read to its end, in a loop.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
        for (int k = 0; k < 3; ++k) {
            const std::string part = "part" + std::to_string(k) + std::string(70000, 'x');
            EXPECT_EQ(::write(ends[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(ends[1]);
    });
    EXPECT_EQ(read_file_bytes("/dev/fd/" + std::to_string(ends[0]), bytes), 0);
    writer.join();
    ::close(ends[0]);
    EXPECT_EQ(bytes.size(), 3 * (5 + 70000u));
    EXPECT_TRUE(bytes.starts_with("part0"));

    struct Case
    {
        fs::path path;
        int failure;
        const char* text;
    };
    const Case cases[] = {
        { dir.path() / "missing.txt", ENOENT, "No such file or directory" },
        { dir.path(), EISDIR, "is a folder" },
        { "/dev/null", k_read_not_a_file, "is a device or socket, not a file" },
        { file / "below", ENOTDIR, "Not a directory" },
    };
    for (const Case& c : cases) {
        bytes = "stale";
        EXPECT_EQ(read_file_bytes(c.path, bytes), c.failure) << c.path;
        EXPECT_EQ(bytes, "") << c.path;
        EXPECT_EQ(read_failure_text(c.failure), c.text);
    }
    const fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_file_bytes(fifo, bytes, {}, false), k_read_not_a_file); // never waits for a writer
}

TEST(NotTextReason, SignaturesAndZeroBytesOutsideUtf16)
{
    std::string late_zero(9000, 'a');
    late_zero[8500] = '\0';
    struct Case
    {
        const char* name;
        std::string bytes;
        bool zeros_allowed;
        std::string reason;
    };
    const Case cases[] = {
        { "plain text", "Hello, world.\n", false, "" },
        { "empty", "", false, "" },
        { "docx", bytes_of(std::string_view("PK\x03\x04\x14\0\x06\0", 8)), false,
            "a zip archive (.docx, .odt, .epub...)" },
        { "pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", false, "a PDF document" },
        { "png", bytes_of(std::string_view("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)), false, "an image" },
        { "jpeg", "\xFF\xD8\xFF\xE0", false, "an image" },
        { "gif", "GIF89a\x01", false, "an image" },
        { "webp", bytes_of(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), false, "an image" },
        { "zip even when zeros are allowed", "PK\x03\x04", true, "a zip archive (.docx, .odt, .epub...)" },
        { "zero byte", bytes_of(std::string_view("Hello\0world", 11)), false, "zero bytes" },
        { "zero byte allowed", bytes_of(std::string_view("H\0i\0", 4)), true, "" },
        { "zero after the first 8 KB", late_zero, false, "" },
        { "UTF-16LE with its mark", bytes_of(std::string_view("\xFF\xFEH\0i\0", 6)), false, "" },
        { "UTF-16BE with its mark", bytes_of(std::string_view("\xFE\xFF\0H\0i", 6)), false, "" },
        { "UTF-16 without a mark", bytes_of(std::string_view("H\0i\0", 4)), false, "zero bytes" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(not_text_reason(c.bytes, c.zeros_allowed), c.reason) << c.name;
}

TEST(ConvertCharset, NamedCharsetOverridesDetectionAndTellsWhatWasLost)
{
    const std::string big5_plain = encoded("中文繁體", "BIG5"); // plain Big5 would be read as GBK
    std::string utf16le_unmarked = encoded("Hi中", "UTF-16LE");
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string charset_name;
        std::string text_utf8;
        CharsetCode detected;
        bool lost;
    };
    const Case cases[] = {
        { "Big5 by name", big5_plain, "BIG5", "中文繁體", CharsetCode::big5, false },
        { "any spelling", big5_plain, "big-5", "中文繁體", CharsetCode::big5, false },
        { "Shift_JIS through iconv", encoded("日本語", "SHIFT_JIS"), "SHIFT_JIS", "日本語", CharsetCode::gbk, false },
        { "invalid bytes become ?",
            "ab\x82\xFF"
            "cd",
            "SHIFT_JIS", "ab??cd", CharsetCode::gbk, true },
        { "UTF-16LE without its mark", utf16le_unmarked, "UTF-16LE", "Hi中", CharsetCode::utf16le, false },
        { "UTF-8 named, broken", "a\xC3z", "utf8", "a?z", CharsetCode::utf8, true },
        { "no name: detection", big5_plain, "", "", CharsetCode::gbk, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CharsetCode detected = CharsetCode::detect;
        bool lost = !c.lost;
        const std::string text = convert_charset(
            { .detected = &detected, .data = c.bytes, .charset_name = c.charset_name, .repaired = &lost });
        if (!c.text_utf8.empty()) {
            EXPECT_EQ(text, gb(c.text_utf8));
        }
        EXPECT_EQ(detected, c.detected);
        EXPECT_EQ(lost, c.lost);
    }
    // Detection's own lenient readings say what they lost too.
    bool lost = false;
    EXPECT_EQ(convert_charset({ .data = "<meta charset=utf-8>a\xC3z", .repaired = &lost }), "<meta charset=utf-8>a?z");
    EXPECT_TRUE(lost);
    EXPECT_EQ(convert_charset({ .data = gb("纯中文"), .repaired = &lost }), gb("纯中文")); // GBK read raw
    EXPECT_FALSE(lost);

    EXPECT_TRUE(is_known_charset("BIG5"));
    EXPECT_TRUE(is_known_charset("shift_jis"));
    EXPECT_FALSE(is_known_charset("no-such-charset"));
    EXPECT_FALSE(is_known_charset(""));
}

TEST(WithDeclaredCharset, RenamesOnlyDeclarationsOfAnotherEncoding)
{
    struct Case
    {
        const char* name;
        std::string text;
        CharsetCode written;
        std::string expected;
    };
    const Case cases[] = {
        { "meta charset", "<head><meta charset=\"Big5\"></head>", CharsetCode::big5,
            "<head><meta charset=\"gb18030\"></head>" },
        { "http-equiv, single quotes", "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; Charset=Big5-HKSCS'>x",
            CharsetCode::big5_hkscs, "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; Charset=gb18030'>x" },
        { "blanks around =", "<meta charset = big5 >", CharsetCode::gbk, "<meta charset = gb18030 >" },
        { "GBK labels stay", "<meta charset=gb2312><meta charset=GBK>", CharsetCode::gbk,
            "<meta charset=gb2312><meta charset=GBK>" },
        { "UTF-8 result", "<meta charset=gb2312>", CharsetCode::utf8, "<meta charset=utf-8>" },
        { "UTF-8 declared, UTF-8 written", "<meta charset=UTF-8>", CharsetCode::utf8, "<meta charset=UTF-8>" },
        { "UTF-8 declared, GB18030 written", "<meta charset=utf-8>", CharsetCode::gbk, "<meta charset=gb18030>" },
        { "XML declaration", "<?xml version=\"1.0\" encoding=\"Big5\"?>\n<html><head><meta charset=big5/></head>",
            CharsetCode::big5,
            "<?xml version=\"1.0\" encoding=\"gb18030\"?>\n<html><head><meta charset=gb18030/></head>" },
        { "XML declaration not at the start is text", "a <?xml encoding=\"Big5\"?>", CharsetCode::gbk,
            "a <?xml encoding=\"Big5\"?>" },
        { "body meta untouched when there is a head", "<head></head><body><meta charset=big5></body>", CharsetCode::gbk,
            "<head></head><body><meta charset=big5></body>" },
        { "no head: every meta", "<p>x</p><meta charset=big5>", CharsetCode::gbk, "<p>x</p><meta charset=gb18030>" },
        { "other meta untouched", "<meta name=\"charset\" content=\"x\">", CharsetCode::gbk,
            "<meta name=\"charset\" content=\"x\">" },
        { "UTF-16 left alone", "<meta charset=big5>", CharsetCode::utf16le, "<meta charset=big5>" },
        { "plain text", "charset=big5", CharsetCode::gbk, "charset=big5" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_declared_charset(c.text, c.written), c.expected) << c.name;
    // Chinese around the declaration is passed over whole.
    const std::string chinese = gb("<head><title>繁體中文</title><meta charset=big5></head>");
    EXPECT_EQ(with_declared_charset(chinese, CharsetCode::big5),
        gb("<head><title>繁體中文</title><meta charset=gb18030></head>"));
}
