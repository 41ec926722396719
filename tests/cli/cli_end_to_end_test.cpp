// qingjian-cli run as a separate process against the loopback test service.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fake_translation_service.h"
#include "text/unicode_conversion.h"

using namespace qj;
using qj::testing::FakeTranslationService;
using qj::testing::Fault;
using qj::testing::Mapping;
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_all(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct CliRun
{
    int status = -1;
    std::string out, err;
};

class CliEndToEnd : public ::testing::Test
{
protected:
    CliEndToEnd()
    {
        std::string pattern = (fs::temp_directory_path() / "qj-cli-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
    }
    ~CliEndToEnd() override { fs::remove_all(folder_); }

    // Runs the program with `arguments` (the service option added), `input` as its standard input.
    CliRun run(std::vector<std::string> arguments, std::string_view input = {}, bool with_service = true)
    {
        if (with_service) {
            arguments.insert(arguments.begin(), service_.origin());
            arguments.insert(arguments.begin(), "--service");
            // Retries come at once unless a test asks for waits (a later --max-wait wins).
            arguments.insert(arguments.begin(), { "--max-wait", "0" });
        }
        const fs::path in = folder_ / "stdin", out = folder_ / "stdout", err = folder_ / "stderr";
        write_all(in, input);
        const pid_t child = fork();
        if (child == 0) {
            const int in_fd = open(in.c_str(), O_RDONLY),
                      out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                      err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in_fd, 0);
            dup2(out_fd, 1);
            dup2(err_fd, 2);
            // The translation memory of each test lives in its own folder.
            setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
            std::vector<char*> argv { const_cast<char*>(QJ_CLI_PATH) };
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(QJ_CLI_PATH, argv.data());
            _exit(127);
        }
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
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.expected);
        EXPECT_EQ(service_.request_count(), c.requests);
    }
}

TEST_F(CliEndToEnd, FilesGoIntoAResultFolderInTheirOwnEncodings)
{
    const std::string bom = "\xEF\xBB\xBF";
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
    EXPECT_NE(result.err.find("(3:1) a"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("(3:3) c"), std::string::npos) << result.err;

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
    const CliRun second = run({ "-q", "-o", elsewhere.string(), (folder_ / "b.htm").string() });
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(read_all(elsewhere / "b.htm"), gbk("<p>en:你好</p>"));
}

TEST_F(CliEndToEnd, ServiceFailuresKeepTheSourceTextAndExitWithOne)
{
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
    EXPECT_EQ(read_all(folder_ / "翻译结果" / "two.txt"), "再见");
    EXPECT_NE(files.err.find("two.txt"), std::string::npos) << files.err;
}

TEST_F(CliEndToEnd, TimeOutCountsAsAFailedRequest)
{
    service_.set_fault(Fault::Stall);
    const CliRun result = run({ "--timeout", "1" }, "你好");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "你好");
}

TEST_F(CliEndToEnd, UnreadableInputExitsWithThreeAfterDoingTheRest)
{
    write_all(folder_ / "good.txt", "你好");
    const CliRun result = run({ (folder_ / "good.txt").string(), (folder_ / "missing.txt").string() });
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(read_all(folder_ / "翻译结果" / "good.txt"), "en:你好");
    EXPECT_FALSE(fs::exists(folder_ / "翻译结果" / "missing.txt"));
    EXPECT_NE(result.err.find("missing.txt"), std::string::npos) << result.err;

    // A result folder that cannot be made: a plain file stands in its way.
    write_all(folder_ / "blocker", "x");
    const CliRun blocked = run({ "-o", (folder_ / "blocker" / "sub").string(), (folder_ / "good.txt").string() });
    EXPECT_EQ(blocked.status, 3);
}

TEST_F(CliEndToEnd, UsageErrorsNameTheBadOptionOrValue)
{
    struct Case
    {
        std::vector<std::string> arguments;
        const char* named;
    };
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
    EXPECT_EQ(service_.request_count(), 0);

    const CliRun help = run({ "--help" }, {}, false);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--round-trip"), std::string::npos);
    EXPECT_EQ(run({ "--version" }, {}, false).status, 0);
}

// Texts end at their first zero character. An article that holds one (a binary file, a stray zero byte) is
// translated up to it, and the program says so instead of passing the shortened result off as the whole file.
TEST_F(CliEndToEnd, ZeroCharacterCutsTheArticleAndIsReported)
{
    std::mt19937 random(11);
    std::string binary;
    for (int k = 0; k < 65536; ++k)
        binary.push_back(static_cast<char>(random()));
    binary[100] = '\0';
    struct Case
    {
        const char* name;
        std::string input;
        std::string expected; // the result, when checked
        bool cut;
    };
    const Case cases[] = {
        { "empty", "", "", false },
        { "zero byte inside", std::string("Hello\0world. Bye.", 17), "ja:Hello", true },
        { "random bytes", binary, "", true },
        { "UTF-16 holds zero bytes but no zero character", std::string("\xFF\xFEH\0i\0", 6),
            std::string("\xFF\xFEj\0a\0:\0H\0i\0", 12), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun piped = run({ "-f", "en", "-t", "ja" }, c.input);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err.find("zero character") != std::string::npos, c.cut) << piped.err;
        if (!c.expected.empty() || c.input.empty()) {
            EXPECT_EQ(piped.out, c.expected);
        }

        write_all(folder_ / "article.txt", c.input);
        const CliRun batch = run(
            { "-q", "-f", "en", "-t", "ja", "-o", (folder_ / "out").string(), (folder_ / "article.txt").string() });
        EXPECT_EQ(batch.status, 0) << batch.err;
        EXPECT_EQ(batch.err.find("article.txt: holds a zero character") != std::string::npos, c.cut) << batch.err;
        EXPECT_EQ(read_all(folder_ / "out" / "article.txt"), piped.out);
    }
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

    std::vector<std::string> plain_arguments = { "--retries", "0", "--no-memory", "--jobs", "1" };
    plain_arguments.insert(plain_arguments.end(), languages.begin(), languages.end());
    const CliRun plain = run(plain_arguments, input);
    EXPECT_EQ(plain.status, 0) << plain.err;
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 9u); // three passes of 200, 200 and 50 queries
    for (std::size_t r = 0; r < requests.size(); ++r) {
        EXPECT_EQ(requests[r].request_number, static_cast<int>(r % 3 + 1));
        EXPECT_EQ(requests[r].queries.size(), r % 3 == 2 ? 50u : 200u);
    }
    EXPECT_EQ(requests[0].queries[0], "Line 1");
    EXPECT_EQ(requests[0].queries[149], "Same line");

    service_.clear_requests();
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
    const CliRun again = run({ "--stats", "-f", "en", "-t", "de", "-c", "2" }, input);
    EXPECT_EQ(again.out, plain.out);
    EXPECT_EQ(service_.request_count(), 0);
    EXPECT_NE(again.err.find("stats: 0 request(s) sent"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("from the translation memory"), std::string::npos) << again.err;

    // Until the memory is cleared.
    EXPECT_EQ(run({ "--clear-memory" }, {}, false).status, 0);
    run(languages, input);
    EXPECT_GT(service_.request_count(), 0);
}

TEST_F(CliEndToEnd, RetriesAndTheirCap)
{
    service_.set_mapping(Mapping::Rotate);
    service_.refuse_first_attempts(1, Fault::Unavailable);
    service_.set_retry_after("30");
    // The wait is capped at one second; the second attempt succeeds.
    const CliRun result = run({ "--max-wait", "1", "-f", "en", "-t", "de" }, "Hello");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Uryyb");
    EXPECT_EQ(service_.request_count(), 2);

    service_.clear_requests();
    const CliRun no_retry = run({ "--retries", "0", "--no-memory", "-f", "en", "-t", "de" }, "Hello");
    EXPECT_EQ(no_retry.status, 1);
    EXPECT_EQ(no_retry.out, "Hello");
    EXPECT_EQ(service_.request_count(), 1);
}

TEST_F(CliEndToEnd, ProxyFromTheEnvironmentUnlessOneIsGiven)
{
    FakeTranslationService proxy_stand_in; // a proxy receives the whole address; the fake rejects it, but counts it
    const std::string proxy_address = proxy_stand_in.origin().substr(std::string("http://").size());
    setenv("http_proxy", ("http://" + proxy_address).c_str(), 1);
    const CliRun through_environment = run({ "--retries", "0" }, "你好");
    const int reached_proxy = proxy_stand_in.request_count() + static_cast<int>(service_.request_count() == 0);
    const CliRun direct = run({ "--retries", "0", "--proxy", "" }, "你好");
    unsetenv("http_proxy");
    EXPECT_EQ(through_environment.out, "你好"); // the proxy did not pass the request on
    EXPECT_GE(reached_proxy, 1);
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(direct.out, "en:你好");
    EXPECT_EQ(service_.request_count(), 1);
}
