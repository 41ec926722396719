// qingjian-cli run as a separate process against the loopback test service.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/epub_fixture.h"
#include "support/fake_translation_service.h"
#include "text/unicode_conversion.h"

using namespace qj;
using qj::testing::FakeTranslationService;
using qj::testing::Fault;
using namespace std::chrono_literals;
using qj::testing::Mapping;
namespace fs = std::filesystem;

namespace {

// Reads a whole file as bytes, both for results and for the child's captured stdout and stderr.
std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Binary mode, so encodings and byte order marks written by the tests reach the file unchanged.
void write_all(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// status is the child's exit code, or -1 when the child did not exit normally, e.g. when a signal
// killed it.
struct CliRun
{
    int status = -1;
    std::string out, err;
};

// Runs the built program as a child process against a fake translation service on the loopback.
// Each test gets a fresh temporary folder, which is removed afterwards.
class CliEndToEnd : public ::testing::Test
{
protected:
    CliEndToEnd()
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern needs a writable buffer.
        // The path of the created folder is kept.
        std::string pattern = (fs::temp_directory_path() / "qj-cli-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
    }
    ~CliEndToEnd() override { fs::remove_all(folder_); }

    // Runs the program with `arguments` (the service option added), `input` as its standard input.
    CliRun run(std::vector<std::string> arguments, std::string_view input = {}, bool with_service = true)
    {
        // Blocks until the child exits, then returns its status with everything it wrote.
        return finish(start(std::move(arguments), input, with_service));
    }

    // Starts the program as `run` does, or with `stdin_fd` as its standard input when that is not negative.
    pid_t start(
        std::vector<std::string> arguments, std::string_view input = {}, bool with_service = true, int stdin_fd = -1)
    {
        // Inserting at the front three times leaves "--max-wait 0 --service <origin>" ahead of the
        // test's own arguments. A later option of the same name from the test therefore takes
        // over.
        if (with_service) {
            arguments.insert(arguments.begin(), service_.origin());
            arguments.insert(arguments.begin(), "--service");
            // Retries come at once unless a test asks for waits (a later --max-wait wins).
            arguments.insert(arguments.begin(), { "--max-wait", "0" });
        }
        // Every child uses the same three file names. Only one child may run at a time, and finish
        // must be called before the next start.
        const fs::path in = folder_ / "stdin", out = folder_ / "stdout", err = folder_ / "stderr";
        write_all(in, input);
        const pid_t child = fork();
        if (child == 0) {
            // In the child, standard input is the given descriptor or the file just written.
            // Output and errors go to freshly truncated files that finish reads.
            const int in_fd = stdin_fd >= 0 ? stdin_fd : open(in.c_str(), O_RDONLY),
                      out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                      err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in_fd, 0);
            dup2(out_fd, 1);
            dup2(err_fd, 2);
            // The translation memory of each test lives in its own folder.
            setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
            // So are the settings the program reads: never the user's own.
            setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
            // HOME also points into the folder, so nothing falls back to the user's home.
            setenv("HOME", folder_.c_str(), 1);
            // argv[0] is the program's path. Each argument's buffer lives in the copied vector
            // until execv replaces the process.
            std::vector<char*> argv { const_cast<char*>(QJ_CLI_PATH) };
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(QJ_CLI_PATH, argv.data());
            // Reached only if execv fails. _exit ends the child without running the test process's
            // exit handlers, and 127 becomes its status.
            _exit(127);
        }
        return child;
    }

    // Waits for a child started by start and reads the files it wrote.
    CliRun finish(pid_t child)
    {
        const fs::path out = folder_ / "stdout", err = folder_ / "stderr";
        CliRun result;
        int status = 0;
        waitpid(child, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = read_all(out);
        result.err = read_all(err);
        return result;
    }

    fs::path folder_;
    FakeTranslationService service_;
};

// Converts UTF-8 through utf8_to_text. The GBK cases build both their input and their expected
// output with it.
std::string gbk(std::string_view utf8) { return utf8_to_text(utf8); }

} // namespace

TEST_F(CliEndToEnd, StandardInputToStandardOutput)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        std::string input; // UTF-8 unless noted
        std::string expected;
        int requests;
    };
    // The fake service answers each piece as "<target>:<piece>". A round trip sends en to fr and
    // back: two requests. Two cycles go en to de, de to en and en to de: three requests, ending in
    // the target. With -p only some runs go out, so "3 mp3." and "ABC" stay. -m 3 leaves the
    // two-character run and sends the three-character one.
    const Case cases[] = {
        { "default zh-CN to en, UTF-8 kept", {}, "你好", "en:你好", 1 },
        { "GBK input stays GBK", {}, gbk("你好"), gbk("en:你好"), 1 },
        { "from en to ja", { "-f", "en", "-t", "ja" }, "Hello", "ja:Hello", 1 },
        { "round trip ends in the source", { "-f", "en", "-t", "fr", "--round-trip" }, "Hello", "Hello", 2 },
        { "two cycles stop at the target", { "-f", "en", "-t", "de", "-c", "2" }, "Hello", "de:Hello", 3 },
        { "words to Chinese", { "-p", "en-zh-CN" }, "Big apple, 3 mp3.", "zh-CN:Big zh-CN:apple, 3 mp3.", 1 },
        { "words to traditional", { "-p", "en-zh-TW" }, "Hello", "zh-TW:Hello", 1 },
        { "Chinese runs to English", { "-p", "zh-en" }, "中文ABC汉字", "en:中文ABCen:汉字", 1 },
        { "minimum phrase length", { "-p", "zh-en", "-m", "3" }, "中文，汉字多", "中文，en:汉字多", 1 },
        { "file name - is standard input", { "-f", "en", "-t", "ja", "-" }, "Hi", "ja:Hi", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass's requests are counted: no memory serves a later pass.
        std::vector<std::string> arguments = { "--no-memory" };
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        service_.clear_requests();
        const CliRun result = run(arguments, c.input);
        // Each case must succeed; the child's stderr is shown when it does not.
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.expected);
        EXPECT_EQ(service_.request_count(), c.requests);
    }
}

// 200 sentences of real length go out as one request of some 30 KB and all come back translated.
TEST_F(CliEndToEnd, FullBatchOfRealSentences)
{
    // Each line is about 110 bytes (99 fixed, plus "Sentence " and the number). 200 lines
    // therefore hold some 22 KB, and the request body exceeds 20,000 bytes.
    std::string input, expected;
    for (int k = 1; k <= 200; ++k) {
        const std::string line = "Sentence " + std::to_string(k)
            + " tells of the river, the mill and the long road home, as every traveller of the valley has heard it";
        input += line + "\n";
        expected += "ja:" + line + "\n";
    }
    const CliRun result = run({ "-f", "en", "-t", "ja" }, input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    // All 200 lines fit in one request, one query per line.
    ASSERT_EQ(service_.request_count(), 1);
    EXPECT_EQ(service_.requests()[0].queries.size(), 200u);
    EXPECT_GT(service_.requests()[0].body.size(), 20000u);
}

TEST_F(CliEndToEnd, FilesGoIntoAResultFolderInTheirOwnEncodings)
{
    // The UTF-8 byte order mark, which must be kept at the head of a.txt's result.
    const std::string bom = "\xEF\xBB\xBF";
    // UTF-16 little endian: the mark, then each code unit's low byte before its high byte.
    std::string utf16 = "\xFF\xFE";
    for (char16_t unit : std::u16string(u"你好")) {
        utf16.push_back(static_cast<char>(unit & 0xFF));
        utf16.push_back(static_cast<char>(unit >> 8));
    }
    write_all(folder_ / "a.txt", bom + "你好");
    write_all(folder_ / "b.htm", gbk("<p>你好</p>"));
    write_all(folder_ / "c.txt", utf16);

    const CliRun result
        = run({ (folder_ / "a.txt").string(), (folder_ / "b.htm").string(), (folder_ / "c.txt").string() });
    EXPECT_EQ(result.status, 0) << result.err;
    // Progress lines give the file's index among the three, then its name.
    EXPECT_NE(result.err.find("(3:1) a"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("(3:3) c"), std::string::npos) << result.err;

    // Without -o, results go into a folder of this name beside the first input.
    const fs::path results = folder_ / "翻译结果";
    EXPECT_EQ(read_all(results / "a.txt"), bom + "en:你好");
    EXPECT_EQ(read_all(results / "b.htm"), gbk("<p>en:你好</p>"));
    std::string expected_utf16 = "\xFF\xFE";
    for (char16_t unit : std::u16string(u"en:你好")) {
        expected_utf16.push_back(static_cast<char>(unit & 0xFF));
        expected_utf16.push_back(static_cast<char>(unit >> 8));
    }
    EXPECT_EQ(read_all(results / "c.txt"), expected_utf16);

    // An explicit output folder, created with its parents.
    const fs::path elsewhere = folder_ / "out" / "deeper";
    // -q silences progress, so stderr stays empty. The missing parents of the output folder are
    // created.
    const CliRun second = run({ "-q", "-o", elsewhere.string(), (folder_ / "b.htm").string() });
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(read_all(elsewhere / "b.htm"), gbk("<p>en:你好</p>"));
}

TEST_F(CliEndToEnd, ServiceFailuresKeepTheSourceTextAndExitWithOne)
{
    // Every request is refused. The source text is written back unchanged, the status is 1, and
    // stderr says that pieces are untranslated.
    service_.set_fault(Fault::TooManyRequests);
    const CliRun piped = run({}, "你好");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "你好");
    EXPECT_NE(piped.err.find("untranslated"), std::string::npos) << piped.err;

    // Only the second file's request fails: both results are written, the second names the trouble.
    service_.set_fault(Fault::ForbiddenJson, 2);
    service_.clear_requests();
    write_all(folder_ / "one.txt", "你好");
    write_all(folder_ / "two.txt", "再见");
    const CliRun files = run({ (folder_ / "one.txt").string(), (folder_ / "two.txt").string() });
    EXPECT_EQ(files.status, 1);
    EXPECT_EQ(read_all(folder_ / "翻译结果" / "one.txt"), "en:你好");
    // The failed file's result holds its source text, while the first file's result is translated.
    EXPECT_EQ(read_all(folder_ / "翻译结果" / "two.txt"), "再见");
    EXPECT_NE(files.err.find("two.txt"), std::string::npos) << files.err;
}

TEST_F(CliEndToEnd, TimeOutCountsAsAFailedRequest)
{
    // The service never answers. The one-second timeout counts as a failed request, so the source
    // comes back with status 1.
    service_.set_fault(Fault::Stall);
    const CliRun result = run({ "--timeout", "1" }, "你好");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "你好");
}

TEST_F(CliEndToEnd, UnreadableInputExitsWithThreeAfterDoingTheRest)
{
    write_all(folder_ / "good.txt", "你好");
    const CliRun result = run({ (folder_ / "good.txt").string(), (folder_ / "missing.txt").string() });
    // An input that cannot be read gives status 3. The readable input is still translated, and the
    // missing one gets no result.
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(read_all(folder_ / "翻译结果" / "good.txt"), "en:你好");
    EXPECT_FALSE(fs::exists(folder_ / "翻译结果" / "missing.txt"));
    EXPECT_NE(result.err.find("missing.txt"), std::string::npos) << result.err;

    // A result folder that cannot be made: a plain file stands in its way.
    write_all(folder_ / "blocker", "x");
    // No folder can be made under a plain file, which also ends in status 3.
    const CliRun blocked = run({ "-o", (folder_ / "blocker" / "sub").string(), (folder_ / "good.txt").string() });
    EXPECT_EQ(blocked.status, 3);
}

// Each case runs without the service option. It must give status 2, exactly one line on stderr
// naming the offending option or value, and nothing on stdout.
TEST_F(CliEndToEnd, UsageErrorsNameTheBadOptionOrValue)
{
    struct Case
    {
        std::vector<std::string> arguments;
        const char* named;
    };
    // For -f and -p the bad value is named; for -c, the missing --timeout value and --stdout with
    // two files, the option itself is named.
    const Case cases[] = {
        { { "--bogus" }, "--bogus" },
        { { "-f", "xx" }, "xx" },
        { { "-c", "zero" }, "-c" },
        { { "-p", "zh-fr" }, "zh-fr" },
        { { "--timeout" }, "--timeout" },
        { { "--stdout", "a.txt", "b.txt" }, "--stdout" },
    };
    for (const auto& c : cases) {
        const CliRun result = run(c.arguments, {}, false);
        EXPECT_EQ(result.status, 2) << c.named;
        EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // No usage error reaches the service.
    EXPECT_EQ(service_.request_count(), 0);

    // --help prints to stdout and exits with 0.
    const CliRun help = run({ "--help" }, {}, false);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--round-trip"), std::string::npos);
    EXPECT_EQ(run({ "--version" }, {}, false).status, 0);
}

// An input that is no text (zero bytes early on, outside UTF-16 with its mark) is skipped with exit 3. Texts end at
// their first zero character: a later one cuts the article, and the program says so and exits with 1.
TEST_F(CliEndToEnd, ZeroBytesMakeAnInputNoTextOrCutTheArticle)
{
    // The fixed seed gives the same bytes on every run. Byte 100 is then set to zero, so a zero
    // byte comes early whatever the seed produces.
    std::mt19937 random(11);
    std::string binary;
    for (int k = 0; k < 65536; ++k)
        binary.push_back(static_cast<char>(random()));
    binary[100] = '\0';
    // 9005 bytes come before the zero, more than the first 8 KB (8192 bytes). The input is taken
    // as text and cut at the zero.
    std::string late_zero = "Hello" + std::string(9000, ' ');
    // The explicit length 5 keeps the zero byte in the string.
    late_zero += std::string("\0rest", 5);
    struct Case
    {
        const char* name;
        std::string input;
        int status;
        const char* message;
        std::string expected; // the result, when checked
    };
    // Empty input succeeds with nothing written, no text gives 3, and a cut article gives 1. The
    // UTF-16 case has a byte order mark and zero high bytes; it translates normally and is written
    // back in UTF-16.
    const Case cases[] = {
        { "empty", "", 0, nullptr, "" },
        { "zero byte inside", std::string("Hello\0world. Bye.", 17), 3, "not a text file (zero bytes)", "" },
        { "random bytes", binary, 3, "not a text file (zero bytes)", "" },
        { "zero after the first 8 KB", late_zero, 1, "holds a zero character", "ja:Hello" + std::string(9000, ' ') },
        { "UTF-16 holds zero bytes but no zero character", std::string("\xFF\xFEH\0i\0", 6), 0, nullptr,
            std::string("\xFF\xFEj\0a\0:\0H\0i\0", 12) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun piped = run({ "-f", "en", "-t", "ja" }, c.input);
        EXPECT_EQ(piped.status, c.status) << piped.err;
        if (c.message) {
            EXPECT_NE(piped.err.find(c.message), std::string::npos) << piped.err;
        } else {
            EXPECT_EQ(piped.err, "");
        }
        EXPECT_EQ(piped.out, c.expected);

        // The same input is then given as a file with an output folder. The folder is removed
        // first, so each case starts without an earlier result.
        write_all(folder_ / "article.txt", c.input);
        fs::remove_all(folder_ / "out");
        const CliRun batch = run(
            { "-q", "-f", "en", "-t", "ja", "-o", (folder_ / "out").string(), (folder_ / "article.txt").string() });
        EXPECT_EQ(batch.status, c.status) << batch.err;
        if (c.message) {
            EXPECT_NE(batch.err.find("article.txt: "), std::string::npos) << batch.err;
        }
        // A result is written unless the input was skipped as no text. A cut article's result
        // holds only the translated part.
        EXPECT_EQ(fs::exists(folder_ / "out" / "article.txt"), c.status != 3);
        if (c.status != 3) {
            EXPECT_EQ(read_all(folder_ / "out" / "article.txt"), c.expected);
        }
    }
}

// Folders, devices and missing files among the inputs are named with the reason; the others are still done.
// A missing input alone creates no result folder.
TEST_F(CliEndToEnd, InputsThatAreNoTextFilesAreNamedAndTheOthersAreDone)
{
    write_all(folder_ / "good.txt", "你好");
    // A .png file, which the program must report as an image according to the expected message.
    write_all(folder_ / "photo.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    fs::create_directory(folder_ / "folder");
    // Five inputs: a folder, a device, a missing file, an image and one text file. Only the last
    // one is translated.
    const CliRun result = run({ (folder_ / "folder").string(), "/dev/null", (folder_ / "missing.txt").string(),
        (folder_ / "photo.png").string(), (folder_ / "good.txt").string() });
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_EQ(read_all(folder_ / "翻译结果" / "good.txt"), "en:你好");
    for (const std::string line :
        { "folder: cannot read it (is a folder)", "/dev/null: cannot read it (is a device or socket, not a file)",
            "missing.txt: cannot read it (No such file or directory)",
            "photo.png: cannot read it (not a text file: an image)" })
        EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    // The result folder holds exactly one entry, good.txt's result.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "翻译结果"), fs::directory_iterator()), 1);

    fs::remove_all(folder_ / "翻译结果");
    // A missing file as the only input leaves no result folder behind.
    const CliRun missing = run({ (folder_ / "missing.txt").string() });
    EXPECT_EQ(missing.status, 3);
    EXPECT_FALSE(fs::exists(folder_ / "翻译结果"));
    // A folder given with --stdout is refused with status 3 as well.
    const CliRun directory = run({ "--stdout", (folder_ / "folder").string() });
    EXPECT_EQ(directory.status, 3);
    EXPECT_NE(directory.err.find("is a folder"), std::string::npos) << directory.err;
}

// Pipes such as <(cmd) and /dev/stdin are read to their end.
TEST_F(CliEndToEnd, PipesAreInputsLikeFiles)
{
    // The text is written and the write end closed before the child starts, so the child reads up
    // to end of file. The read end is inherited through fork and named by its /dev/fd path.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string text = "再见";
    ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(ends[1]);
    const std::string pipe_path = "/dev/fd/" + std::to_string(ends[0]);
    const CliRun from_pipe = finish(start({ "-o", (folder_ / "out").string(), pipe_path }));
    close(ends[0]);
    EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
    // The result is named after the last part of the input path, which is the descriptor number.
    EXPECT_EQ(read_all(folder_ / "out" / std::to_string(ends[0])), "en:再见");

    // /dev/stdin reads the piped standard input like a file.
    const CliRun from_stdin = run({ "--stdout", "/dev/stdin" }, "你好");
    EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
    EXPECT_EQ(from_stdin.out, "en:你好");
}

// Results never replace an input and never each other: the second of two names gets a number.
TEST_F(CliEndToEnd, ResultsOfTheSameNameAreNumberedAndInputsAreNeverOverwritten)
{
    fs::create_directories(folder_ / "a");
    fs::create_directories(folder_ / "b");
    write_all(folder_ / "a" / "x.txt", "你好");
    write_all(folder_ / "b" / "x.txt", "再见");
    // Both results go into the result folder beside the first input. The second x.txt becomes "x
    // (2).txt", and stderr says where it went.
    const CliRun result = run({ (folder_ / "a" / "x.txt").string(), (folder_ / "b" / "x.txt").string() });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_all(folder_ / "a" / "翻译结果" / "x.txt"), "en:你好");
    EXPECT_EQ(read_all(folder_ / "a" / "翻译结果" / "x (2).txt"), "en:再见");
    EXPECT_NE(result.err.find("b/x.txt: its result is " + (folder_ / "a" / "翻译结果" / "x (2).txt").string()),
        std::string::npos)
        << result.err;

    // With the inputs' own folder as the output, x.txt stays as it was and its result takes a
    // number.
    const CliRun into_inputs = run({ "-q", "-o", (folder_ / "a").string(), (folder_ / "a" / "x.txt").string() });
    EXPECT_EQ(into_inputs.status, 0) << into_inputs.err;
    EXPECT_EQ(read_all(folder_ / "a" / "x.txt"), "你好");
    EXPECT_EQ(read_all(folder_ / "a" / "x (2).txt"), "en:你好");
}

// A rerun while the service fails keeps the good results; --skip-existing leaves out what is up to date.
TEST_F(CliEndToEnd, RerunsKeepGoodResultsAndCanSkipThem)
{
    write_all(folder_ / "one.txt", "你好");
    write_all(folder_ / "two.txt", "再见");
    // Without the memory, so that the rerun asks the failing service again.
    const std::vector<std::string> inputs
        = { "--no-memory", (folder_ / "one.txt").string(), (folder_ / "two.txt").string() };
    // A first run with a working service writes both results.
    ASSERT_EQ(run(inputs).status, 0);

    service_.set_fault(Fault::TooManyRequests);
    // Every request is refused this time. The first run's good results are kept rather than
    // overwritten with source text.
    const CliRun failing = run(inputs);
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(read_all(folder_ / "翻译结果" / "one.txt"), "en:你好");
    EXPECT_EQ(read_all(folder_ / "翻译结果" / "two.txt"), "en:再见");
    EXPECT_NE(failing.err.find("2 files: their earlier result was kept"), std::string::npos) << failing.err;

    service_.set_fault(Fault::None);
    service_.clear_requests();
    // The new input is dated two seconds after its result, so it counts as newer. one.txt is older
    // than its result and is skipped.
    const auto later = fs::last_write_time(folder_ / "翻译结果" / "two.txt") + std::chrono::seconds(2);
    write_all(folder_ / "two.txt", "谢谢");
    fs::last_write_time(folder_ / "two.txt", later);
    std::vector<std::string> skipping = inputs;
    skipping.insert(skipping.begin(), "--skip-existing");
    const CliRun resumed = run(skipping);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    // Only two.txt is sent: one request.
    EXPECT_EQ(service_.request_count(), 1);
    EXPECT_EQ(read_all(folder_ / "翻译结果" / "two.txt"), "en:谢谢");
    EXPECT_NE(resumed.err.find("1 file skipped"), std::string::npos) << resumed.err;
}

// Many files failing for one cause give one summary, not a line each.
TEST_F(CliEndToEnd, OneSummaryForManyFilesWithTheSameTrouble)
{
    std::vector<std::string> inputs;
    for (int i = 1; i <= 12; ++i) {
        inputs.push_back((folder_ / ("f" + std::to_string(i) + ".txt")).string());
        write_all(inputs.back(), "你好");
    }
    service_.set_fault(Fault::TooManyRequests);
    // -q removes the progress lines, so stderr holds only the summary that the newline count below
    // measures.
    inputs.insert(inputs.begin(), "-q");
    const CliRun result = run(inputs);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("qingjian-cli: 12 files: 12 pieces left untranslated"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("  ... and 2 more\n"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 12) << result.err; // 1 + 10 names + 1
}

TEST_F(CliEndToEnd, EncodingOptionReadsEveryInputInTheNamedCharset)
{
    // The Big5 bytes of the two characters. The file carries no declaration, so the program has to
    // guess.
    const std::string big5 = *convert_strict("中文", "UTF-8", "BIG5");
    write_all(folder_ / "big5.txt", big5);
    const CliRun detected = run({ "--stdout", (folder_ / "big5.txt").string() });
    EXPECT_NE(detected.out, gbk("en:中文")); // plain Big5 looks like GBK
    const CliRun named = run({ "--encoding", "BIG5", "--stdout", (folder_ / "big5.txt").string() });
    EXPECT_EQ(named.status, 0) << named.err;
    // With --encoding BIG5 the service receives the characters, and the output is written in the
    // gbk form.
    EXPECT_EQ(named.out, gbk("en:中文"));
    EXPECT_EQ(service_.requests().back().queries, std::vector<std::string> { "中文" });

    // The literal is split so that \xFF is a single byte followed by "cd". As one literal, the hex
    // escape would take "cd" as more hex digits.
    const CliRun lossy = run({ "--encoding", "UTF-8" },
        "ab\xFF"
        "cd");
    EXPECT_EQ(lossy.status, 1);
    // The byte that is not UTF-8 is read as "?", and the run ends with status 1.
    EXPECT_NE(lossy.err.find("read as \"?\""), std::string::npos) << lossy.err;

    // An unknown charset is a usage error: status 2, with the name in the message.
    const CliRun unknown = run({ "--encoding", "NO-SUCH-CHARSET" }, {}, false);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("NO-SUCH-CHARSET"), std::string::npos) << unknown.err;
}

// A Big5 page is written in GB18030 and says so: decoding the written bytes by the written declaration gives
// the translated page.
TEST_F(CliEndToEnd, ABig5PageDeclaresTheEncodingItIsWrittenIn)
{
    // The page declares big5 in its meta element, and the file is written in Big5.
    const std::string page_utf8 = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">"
                                  "</head><body><p>中文</p></body></html>";
    write_all(folder_ / "page.html", *convert_strict(page_utf8, "UTF-8", "BIG5"));
    const CliRun result = run({ (folder_ / "page.html").string() });
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string written = read_all(folder_ / "翻译结果" / "page.html");
    // Reads the declared charset: 8 skips "charset=", and the value ends at the next quote.
    const std::size_t at = written.find("charset=");
    ASSERT_NE(at, std::string::npos);
    const std::string declared = written.substr(at + 8, written.find('"', at) - at - 8);
    EXPECT_EQ(declared, "gb18030");
    // Decoding the result by its own declaration gives the translated page with the changed
    // declaration.
    const auto decoded = convert_strict(written, declared.c_str(), "UTF-8");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded,
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb18030\">"
        "</head><body><p>en:中文</p></body></html>");
}

// An HTML page's "&lt;" stays an entity in its translation instead of turning into markup.
TEST_F(CliEndToEnd, EscapedMarkupInAPageStaysEscaped)
{
    // Identity returns each piece as sent, so any change in the output comes from how the program
    // handles markup and entities.
    service_.set_mapping(Mapping::Identity);
    const CliRun result = run({ "-f", "en", "-t", "ja" }, "<p>if a &lt;b then</p>");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "<p>if a &lt;b then</p>");
}

// The service option and the requests read addresses alike, IPv6 literals included.
TEST_F(CliEndToEnd, ServiceAtAnIpv6Literal)
{
    httplib::Server server;
    // Stands in for the service with a fixed reply at the request path.
    server.Post("/translate_a/t", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(FakeTranslationService::reply_body({ "ipv6:你好" }), "application/json");
    });
    // A port of 0 or below means the IPv6 loopback could not be bound, and the test is skipped.
    const int port = server.bind_to_any_port("::1");
    if (port <= 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    std::thread listener([&] { server.listen_after_bind(); });
    // Waits until the server listens before starting the program, so that the first request finds
    // it.
    while (!server.is_running())
        std::this_thread::sleep_for(1ms);
    // The bracketed IPv6 literal is given as the service; the fixture's own service is not added.
    const CliRun result = run({ "--service", "http://[::1]:" + std::to_string(port) }, "你好", false);
    server.stop();
    listener.join();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "ipv6:你好");
}

// Ctrl-C is seen at once, also while a pipe waits for its writer or standard input for its data; a second one
// ends the program at once. Either way the exit status is 130 and no partial result is written.
TEST_F(CliEndToEnd, CtrlCStopsAtOnceWithStatus130)
{
    // Sleeps 400 ms so the child is blocked in its wait, then sends the signals 50 ms apart. It
    // checks that the child ended within the limit and announced the stop.
    auto stopped_within = [&](pid_t child, int signals, std::chrono::milliseconds limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto begin = std::chrono::steady_clock::now();
        for (int k = 0; k < signals; ++k) {
            kill(child, SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const CliRun result = finish(child);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, limit);
        EXPECT_NE(result.err.find("stopping after the current request"), std::string::npos) << result.err;
        return result;
    };

    const fs::path fifo = folder_ / "fifo";
    // Opening a FIFO for reading blocks until a writer opens it, and no writer ever does here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_all(folder_ / "later.txt", "你好");
    const CliRun waiting_pipe = stopped_within(
        start({ fifo.string(), (folder_ / "later.txt").string() }), 1, std::chrono::milliseconds(1500));
    EXPECT_EQ(waiting_pipe.status, 130) << waiting_pipe.err;
    EXPECT_NE(waiting_pipe.err.find("stopped by Ctrl-C after 0 of 2 files; 2 files not processed"), std::string::npos)
        << waiting_pipe.err;
    // No file was finished, so no result folder was made.
    EXPECT_FALSE(fs::exists(folder_ / "翻译结果"));

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The child reads from the pipe while the parent keeps the write end open, so its standard
    // input never reaches end of file.
    const pid_t reader = start({}, {}, true, ends[0]);
    const CliRun waiting_stdin = stopped_within(reader, 1, std::chrono::milliseconds(1500));
    // Both pipe ends are closed only after the child has been reaped.
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(waiting_stdin.status, 130) << waiting_stdin.err;
    EXPECT_EQ(waiting_stdin.out, "");

    // A stalled request: the first Ctrl-C abandons it, and the file's unfinished translation is not written.
    service_.set_fault(Fault::Stall);
    write_all(folder_ / "next.txt", "再见");
    // The 30 s timeout is far above the 1.5 s limit, so only the Ctrl-C can end the stalled
    // request in time.
    const CliRun stalled = stopped_within(
        start({ "--timeout", "30", (folder_ / "later.txt").string(), (folder_ / "next.txt").string() }), 1,
        std::chrono::milliseconds(1500));
    EXPECT_EQ(stalled.status, 130) << stalled.err;
    EXPECT_NE(stalled.err.find("stopped by Ctrl-C after 0 of 2 files; 2 files not processed"), std::string::npos)
        << stalled.err;
    EXPECT_FALSE(fs::exists(folder_ / "翻译结果"));

    // Two signals 50 ms apart: the second ends the program at once, still with status 130 and no
    // result for later.txt.
    const CliRun twice = stopped_within(
        start({ "--timeout", "30", (folder_ / "later.txt").string() }), 2, std::chrono::milliseconds(1500));
    EXPECT_EQ(twice.status, 130) << twice.err;
    EXPECT_FALSE(fs::exists(folder_ / "翻译结果" / "later.txt"));
}

// A service that cannot be reached ends the run after the first file: the rest is not sent into it.
TEST_F(CliEndToEnd, ADeadServiceEndsTheRunAfterOneFile)
{
    int port = 0;
    {
        FakeTranslationService gone; // a free port with nothing listening once it is gone
        // The port is the part of the origin after its last ':'.
        port = std::stoi(gone.origin().substr(gone.origin().rfind(':') + 1));
    }
    std::string article;
    // 650 lines at 200 per request make four requests: 200, 200, 200 and 50 lines.
    for (int k = 1; k <= 650; ++k)
        article += "Line " + std::to_string(k) + "\n"; // four requests
    // The service options are given here because with_service is false, so the fixture's service
    // is not added.
    std::vector<std::string> arguments
        = { "--no-memory", "--max-wait", "0", "--service", "http://127.0.0.1:" + std::to_string(port) };
    for (int i = 1; i <= 10; ++i) {
        arguments.push_back((folder_ / ("a" + std::to_string(i) + ".txt")).string());
        write_all(arguments.back(), article);
    }
    const CliRun result = run(arguments, {}, false);
    EXPECT_EQ(result.status, 1) << result.err;
    // Being refused on the first file ends the run. The other nine are reported as not processed,
    // and a2.txt gets no result.
    EXPECT_NE(result.err.find("could not be reached (connection refused); 9 files not processed"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(folder_ / "翻译结果" / "a2.txt"));
}

TEST_F(CliEndToEnd, PlainSwitchesSendTheRequestsOfOldOneByOne)
{
    // 450 lines, three of them alike, with two cycles: without the switches equal lines go once and later
    // passes come from the memory; with them every request is the plain one, in order.
    std::string input;
    for (int k = 1; k <= 450; ++k)
        input += (k % 150 == 0 ? std::string("Same line") : "Line " + std::to_string(k)) + "\n";
    service_.set_mapping(Mapping::Rotate);
    const std::vector<std::string> languages = { "-f", "en", "-t", "de", "-c", "2" };

    // No retries, no memory, one job and code translated: each request goes out the plain way, in
    // order.
    std::vector<std::string> plain_arguments = { "--retries", "0", "--no-memory", "--jobs", "1", "--translate-code" };
    plain_arguments.insert(plain_arguments.end(), languages.begin(), languages.end());
    const CliRun plain = run(plain_arguments, input);
    EXPECT_EQ(plain.status, 0) << plain.err;
    const auto requests = service_.requests();
    // Two cycles make three passes. Each pass sends 200, 200 and 50 lines, numbered 1 to 3 within
    // the pass.
    ASSERT_EQ(requests.size(), 9u); // three passes of 200, 200 and 50 queries
    for (std::size_t r = 0; r < requests.size(); ++r) {
        EXPECT_EQ(requests[r].request_number, static_cast<int>(r % 3 + 1));
        EXPECT_EQ(requests[r].queries.size(), r % 3 == 2 ? 50u : 200u);
    }
    EXPECT_EQ(requests[0].queries[0], "Line 1");
    EXPECT_EQ(requests[0].queries[149], "Same line");

    service_.clear_requests();
    // The default switches must give the same output while sending each distinct line once.
    const CliRun product = run(languages, input);
    EXPECT_EQ(product.out, plain.out);
    // Pass 1 sends 448 distinct lines, pass 2 the way back; pass 3 is served by the memory.
    int queries = 0;
    for (const auto& request : service_.requests())
        queries += static_cast<int>(request.queries.size());
    EXPECT_EQ(queries, 2 * 448);

    // A second run sends nothing at all and gives the same bytes; --stats says why.
    if (!fs::exists(folder_ / "cache" / "墨禾" / "translations.sqlite"))
        GTEST_SKIP() << "this build's translation memory keeps nothing between runs";
    service_.clear_requests();
    // --stats reports on stderr how many requests were sent and what the memory served.
    const CliRun again = run({ "--stats", "-f", "en", "-t", "de", "-c", "2" }, input);
    EXPECT_EQ(again.out, plain.out);
    EXPECT_EQ(service_.request_count(), 0);
    EXPECT_NE(again.err.find("stats: 0 request(s) sent"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("from the translation memory"), std::string::npos) << again.err;

    // Until the memory is cleared.
    EXPECT_EQ(run({ "--clear-memory" }, {}, false).status, 0);
    // After the memory is cleared, the same run asks the service again.
    run(languages, input);
    EXPECT_GT(service_.request_count(), 0);
}

TEST_F(CliEndToEnd, RetriesAndTheirCap)
{
    service_.set_mapping(Mapping::Rotate);
    // The first attempt gets HTTP 503 with a Retry-After of 30 seconds.
    service_.refuse_first_attempts(1, Fault::Unavailable);
    service_.set_retry_after("30");
    // The wait is capped at one second; the second attempt succeeds.
    const CliRun result = run({ "--max-wait", "1", "-f", "en", "-t", "de" }, "Hello");
    EXPECT_EQ(result.status, 0) << result.err;
    // The Rotate mapping's answer for "Hello".
    EXPECT_EQ(result.out, "Uryyb");
    EXPECT_EQ(service_.request_count(), 2);
    // The message gives the retry number, the limit of 3 and the capped wait.
    EXPECT_NE(result.err.find("retry 1 of 3 in 1.0 s"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("HTTP 503"), std::string::npos) << result.err;

    service_.clear_requests();
    // With -q no retry message appears on stderr.
    const CliRun quiet = run({ "-q", "--max-wait", "1", "-f", "en", "-t", "ja" }, "Hello");
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("retry"), std::string::npos) << quiet.err;

    service_.clear_requests();
    // With no retries allowed and no memory, the test expects one request, the source back as
    // output and status 1.
    const CliRun no_retry = run({ "--retries", "0", "--no-memory", "-f", "en", "-t", "de" }, "Hello");
    EXPECT_EQ(no_retry.status, 1);
    EXPECT_EQ(no_retry.out, "Hello");
    EXPECT_EQ(service_.request_count(), 1);
}

TEST_F(CliEndToEnd, ProxyFromTheEnvironmentUnlessOneIsGiven)
{
    FakeTranslationService proxy_stand_in; // a proxy receives the whole address; the fake rejects it, but counts it
    // Strips the scheme to get the host and port for http_proxy.
    const std::string proxy_address = proxy_stand_in.origin().substr(std::string("http://").size());
    setenv("http_proxy", ("http://" + proxy_address).c_str(), 1);
    const CliRun through_environment = run({ "--retries", "0" }, "你好");
    // Either proxy_stand_in counted the request or the service saw none; either one shows that the
    // proxy from the environment was used.
    const int reached_proxy = proxy_stand_in.request_count() + static_cast<int>(service_.request_count() == 0);
    const CliRun direct = run({ "--retries", "0", "--proxy", "" }, "你好");
    // Unset at once, so that later tests in this process run without a proxy.
    unsetenv("http_proxy");
    EXPECT_EQ(through_environment.out, "你好"); // the proxy did not pass the request on
    EXPECT_GE(reached_proxy, 1);
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(direct.out, "en:你好");
    // One request in all: the run through the environment never reached the service, and the
    // direct run did.
    EXPECT_EQ(service_.request_count(), 1);
}

TEST_F(CliEndToEnd, BooksAndBilingualArticles)
{
    service_.set_mapping(Mapping::FullWidth);
    ASSERT_TRUE(qj::testing::write_zip((folder_ / "small.epub").string(), qj::testing::small_book(false)));
    write_all(folder_ / "bad.epub", "not a zip");
    write_all(folder_ / "page.txt", "Hello\n");
    // One book, one file that is not a zip and one text file, all bilingual into a folder. The bad
    // book gives status 3, while the others are written.
    const CliRun result = run({ "--from", "en", "--to", "zh-CN", "--bilingual", "-o", (folder_ / "out").string(),
        (folder_ / "small.epub").string(), (folder_ / "bad.epub").string(), (folder_ / "page.txt").string() });
    EXPECT_EQ(result.status, 3) << result.err;
    // Progress for a book names its title and the page within the book.
    EXPECT_NE(result.err.find("(3:1) A Small Book (page 1 of 3)"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("bad.epub: the archive is damaged"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(folder_ / "out" / "bad.epub"));
    const auto entries = qj::testing::read_zip((folder_ / "out" / "small.epub").string());
    EXPECT_NE(qj::testing::entry_of(entries, "OEBPS/chapter1.xhtml").find("class=\"qj-translation\" xml:lang=\"zh-CN\""),
        std::string::npos);
    // A bilingual text keeps each source line, followed by its translation on the next line.
    EXPECT_EQ(read_all(folder_ / "out" / "page.txt"), "Hello\n" + FakeTranslationService::full_width("Hello") + "\n");

    // Books are written only into a folder, so --stdout with a book is a usage error: status 2.
    const CliRun to_stdout = run({ "--stdout", (folder_ / "small.epub").string() });
    EXPECT_EQ(to_stdout.status, 2);
    EXPECT_NE(to_stdout.err.find("a book is written into a folder"), std::string::npos) << to_stdout.err;
}

TEST_F(CliEndToEnd, CodeIsKeptUnlessAskedToTranslateIt)
{
    const std::string page = "<p>Run <code>make</code> now.</p><pre>ls</pre>";
    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
        std::string expected;
    };
    // The default answer prefixes each piece with "zh-CN:". Content inside code and pre is kept
    // unless --translate-code is given.
    const Case cases[] = {
        { "kept by default", {}, "<p>zh-CN:Run <code>make</code> zh-CN:now.</p><pre>ls</pre>" },
        { "translated with --translate-code", { "--translate-code" },
            "<p>zh-CN:Run <code>zh-CN:make</code> zh-CN:now.</p><pre>zh-CN:ls</pre>" },
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = { "-f", "en", "-t", "zh-CN" };
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The local CliRun is named run, so the fixture's method has to be reached through this->.
        const CliRun run = this->run(arguments, page);
        EXPECT_EQ(run.status, 0) << c.what << run.err;
        EXPECT_EQ(run.out, c.expected) << c.what;
    }
}
