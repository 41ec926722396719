// The installed programs, run from a prefix that `cmake --install` filled (QJ_INSTALL_PREFIX, set by the test
// fixture), and the programs of the build folder: where the files land, --help and --version without a display,
// a translation through the installed qingjian-cli, the installed window starting, and the manual page and shell
// completion keeping up with `qingjian-cli --help`.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fake_translation_service.h"

// Declared here so start() can copy the parent's environment and build the child's from it.
extern char** environ;

namespace fs = std::filesystem;
using qj::testing::FakeTranslationService;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, which
// the callers then compare against.
std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Outcome
{
    int status = -1; ///< exit status; -1 when ended by a signal
    std::string out, err;
};

// Changes to the environment of a child: a value sets the variable, nullopt removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

// Removing all three variables leaves a child with no display to find, so --help, --version and
// the window program's start-up are checked headless.
const Environment k_no_display
    = { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt }, { "QT_QPA_PLATFORM", std::nullopt } };

// Each test gets a fresh temporary folder holding the child's stdin, stdout and stderr files and
// any home folder; the destructor deletes the folder and everything in it.
class Programs : public ::testing::Test
{
protected:
    Programs()
    {
        std::string pattern = (fs::temp_directory_path() / "qj-install-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, so the created folder's name is read
        // back from pattern's storage.
        folder_ = mkdtemp(pattern.data());
        if (const char* prefix = std::getenv("QJ_INSTALL_PREFIX"))
            prefix_ = prefix;
    }
    ~Programs() override { fs::remove_all(folder_); }

    void SetUp() override
    {
        // The skip is in SetUp rather than the constructor because GTEST_SKIP has to run inside
        // SetUp or a test body.
        if (prefix_.empty())
            GTEST_SKIP() << "QJ_INSTALL_PREFIX is not set (ctest sets it after installing into a prefix)";
    }

    fs::path installed(const std::string& relative) const { return prefix_ / relative; }

    // Starts `program`; returns its pid. Standard streams go to files in the test's folder.
    pid_t start(const fs::path& program, std::vector<std::string> arguments, const Environment& changes,
        const std::string& input = {})
    {
        // The input is written before forking so the child can open it read-only; empty input
        // leaves an empty file, and the child reads end of file at once.
        std::ofstream(folder_ / "stdin", std::ios::binary) << input;
        std::vector<std::string> environment;
        // A parent variable is kept only if its name, the text before the first '=', is not in
        // changes; with k_no_display, "DISPLAY=:0" is dropped.
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            if (!changes.count(variable.substr(0, variable.find('='))))
                environment.push_back(variable);
        }
        // Variables with a value are appended after the filtering; nullopt entries add nothing,
        // which is how a variable gets removed.
        for (const auto& [name, value] : changes) {
            if (value)
                environment.push_back(name + "=" + *value);
        }
        const pid_t child = fork();
        if (child == 0) {
            // In the child the three files become descriptors 0, 1 and 2; stdout and stderr are
            // truncated, so each run reads only its own output.
            dup2(open((folder_ / "stdin").c_str(), O_RDONLY), 0);
            dup2(open((folder_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
            dup2(open((folder_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            // A writable copy of the path, since argv needs char* and argv[0] is the program's own
            // path.
            std::string path = program.string();
            std::vector<char*> argv { path.data() };
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (auto& variable : environment)
                envp.push_back(variable.data());
            envp.push_back(nullptr);
            // execve does not search PATH, so program must be a full path, and the child sees
            // exactly the prepared environment.
            execve(path.c_str(), argv.data(), envp.data());
            // Reached only if execve failed; _exit skips the atexit handlers and destructors
            // copied from the test process, and finish() then sees status 127.
            _exit(127);
        }
        return child;
    }

    // Blocks until the child ends, then reads its output files; a child ended by a signal gets
    // status -1.
    Outcome finish(pid_t child)
    {
        int status = 0;
        waitpid(child, &status, 0);
        return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(folder_ / "stdout"),
            read_all(folder_ / "stderr") };
    }

    Outcome run(const fs::path& program, std::vector<std::string> arguments, const Environment& changes = {},
        const std::string& input = {})
    {
        return finish(start(program, std::move(arguments), changes, input));
    }

    fs::path folder_;
    fs::path prefix_;
};

// With no newline, find gives npos and the whole text comes back.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Width and height from a PNG's header.
std::pair<int, int> png_size(const fs::path& path)
{
    const std::string bytes = read_all(path);
    // A PNG starts with a signature whose bytes 1 to 3 spell "PNG"; 24 bytes reach the width at
    // offset 16 and the height at 20. A missing or short file gives {0, 0}, which fails the
    // comparison.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
        return { 0, 0 };
    // Reads four bytes as a big-endian number: 00 00 01 00 gives 256.
    auto number = [&](std::size_t at) {
        int value = 0;
        for (std::size_t i = at; i < at + 4; ++i)
            value = value * 256 + static_cast<unsigned char>(bytes[i]);
        return value;
    };
    return { number(16), number(20) };
}

} // namespace

TEST_F(Programs, InstalledFilesAreWhereDesktopsAndShellsLookForThem)
{
    const std::string id = QJ_APP_ID;
    const std::vector<std::string> files = {
        "bin/qingjian",
        "bin/qingjian-cli",
        "share/qingjian/qingjian.html",
        "share/applications/" + id + ".desktop",
        "share/metainfo/" + id + ".metainfo.xml",
        "share/icons/hicolor/scalable/apps/" + id + ".svg",
        "share/man/man1/qingjian.1.gz",
        "share/man/man1/qingjian-cli.1.gz",
        "share/bash-completion/completions/qingjian-cli",
        "share/zsh/vendor-completions/_qingjian-cli",
        "share/doc/qingjian/copyright",
        "share/doc/qingjian/changelog.gz",
    };
    for (const auto& file : files)
        EXPECT_TRUE(fs::is_regular_file(installed(file))) << file;
    // access with X_OK checks that the current user may execute the file.
    for (const char* program : { "bin/qingjian", "bin/qingjian-cli" })
        EXPECT_EQ(access(installed(program).c_str(), X_OK), 0) << program;
    for (int size : { 16, 24, 32, 48, 64, 128, 256 }) {
        const std::string square = std::to_string(size) + "x" + std::to_string(size);
        const fs::path png = installed("share/icons/hicolor/" + square + "/apps/" + id + ".png");
        EXPECT_EQ(png_size(png), std::make_pair(size, size)) << png;
    }
    // The desktop entry names the icon and the window class the program gives itself.
    const std::string entry = read_all(installed("share/applications/" + id + ".desktop"));
    // The newlines on both sides make the key start a line and the value match exactly; Exec is
    // only matched as a prefix, so arguments may follow.
    EXPECT_NE(entry.find("\nIcon=" + id + "\n"), std::string::npos);
    EXPECT_NE(entry.find("\nStartupWMClass=qingjian\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=qingjian"), std::string::npos);
}

TEST_F(Programs, HelpAndVersionAnswerOnStandardOutputWithoutADisplay)
{
    const std::string version = QJ_EXPECTED_VERSION;
    struct Case
    {
        std::string name;
        fs::path program;
        bool windows;
    };
    // Each program is checked both installed and in the build folder; windows says whether Qt must
    // appear on the libraries line.
    const Case cases[] = {
        { "qingjian", installed("bin/qingjian"), true },
        { "qingjian-cli", installed("bin/qingjian-cli"), false },
        { "qingjian", QJ_BUILD_QINGJIAN, true },
        { "qingjian-cli", QJ_BUILD_QINGJIAN_CLI, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.string());
        const Outcome shown = run(c.program, { "--version" }, k_no_display);
        EXPECT_EQ(shown.status, 0);
        EXPECT_EQ(shown.err, "");
        // "qingjian 1.05" or "qingjian 1.05 (git <description>)", exactly the project's version.
        const std::string head = first_line(shown.out);
        // rfind with position 0 is a starts-with test: "qingjian-cli 1.05 (git abc)" passes, and
        // so does exactly "qingjian-cli 1.05".
        EXPECT_TRUE(head == c.name + " " + version || head.rfind(c.name + " " + version + " (git ", 0) == 0) << head;
        // Skips the first line and its newline, so the rest must begin with the libraries line.
        const std::string libraries = shown.out.substr(head.size() + 1);
        EXPECT_EQ(libraries.rfind("libraries: ", 0), 0u) << shown.out;
        for (const char* library : { "PCRE2 ", "libcurl " })
            EXPECT_NE(libraries.find(library), std::string::npos) << library;
        EXPECT_EQ(libraries.find("Qt ") != std::string::npos, c.windows);

        const Outcome help = run(c.program, { "--help" }, k_no_display);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind("Usage: " + c.name + " ", 0), 0u) << help.out;
    }
}

TEST_F(Programs, WindowsProgramFindsItsHelpPageInstalledAndInTheBuildFolder)
{
    struct Case
    {
        fs::path program;
        fs::path page;
    };
    const fs::path build_program = QJ_BUILD_QINGJIAN;
    // The installed page is expected as a canonical path, so the help must print it with links
    // resolved; the build program must find the page beside itself.
    const Case cases[] = {
        { installed("bin/qingjian"), fs::canonical(installed("share/qingjian/qingjian.html")) },
        { build_program, build_program.parent_path() / "qingjian.html" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.string());
        const Outcome help = run(c.program, { "--help" }, k_no_display);
        // The expected line is matched with its exact spacing and trailing newline, so the printed
        // path must end the line.
        EXPECT_NE(help.out.find("help page   " + c.page.string() + "\n"), std::string::npos) << help.out;
    }
}

TEST_F(Programs, WindowsProgramWithoutADisplaySaysSo)
{
    const Outcome started = run(installed("bin/qingjian"), {}, k_no_display);
    EXPECT_EQ(started.status, 1);
    EXPECT_NE(started.err.find("no display found"), std::string::npos) << started.err;
}

TEST_F(Programs, InstalledWindowsProgramStartsOffscreen)
{
    // The home, config and cache folders point into the test's folder, so whatever the program
    // writes stays out of the user's real files.
    const std::string home = (folder_ / "home").string();
    fs::create_directories(home);
    const pid_t child = start(installed("bin/qingjian"), {},
        { { "QT_QPA_PLATFORM", "offscreen" }, { "HOME", home }, { "XDG_CONFIG_HOME", home + "/.config" },
            { "XDG_CACHE_HOME", home + "/.cache" } });
    // Still running after its start-up: libraries, plug-ins and its files were all found.
    int status = 0;
    pid_t ended = 0;
    // Polls up to 30 times at 100 ms intervals, about three seconds; waitpid with WNOHANG returns
    // 0 while the child still runs.
    for (int i = 0; i < 30 && ended == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = waitpid(child, &status, WNOHANG);
    }
    // A child still running is terminated and reaped, so no process outlives the test.
    if (ended == 0) {
        kill(child, SIGTERM);
        waitpid(child, &status, 0);
    }
    // ended stays 0 only if the child survived the whole wait, which counts as a successful start.
    EXPECT_EQ(ended, 0) << "ended early with status " << status << ": " << read_all(folder_ / "stderr");
}

TEST_F(Programs, InstalledCliTranslatesThroughTheLoopbackService)
{
    FakeTranslationService service;
    const std::string home = (folder_ / "home").string();
    // The text goes in through stdin; the expected output "en:你好" and a single request show that
    // the translation came from the loopback service.
    const Outcome translated = run(installed("bin/qingjian-cli"), { "--service", service.origin() },
        { { "HOME", home }, { "XDG_CONFIG_HOME", home + "/.config" }, { "XDG_CACHE_HOME", home + "/.cache" } }, "你好");
    EXPECT_EQ(translated.status, 0) << translated.err;
    EXPECT_EQ(translated.out, "en:你好");
    EXPECT_EQ(service.request_count(), 1);
}

TEST_F(Programs, ManualPageAndZshCompletionListEveryOptionOfTheHelp)
{
    const Outcome help = run(QJ_BUILD_QINGJIAN_CLI, { "--help" });
    ASSERT_EQ(help.status, 0);
    std::set<std::string> options;
    // An option needs at least two letters after "--" and must end on a letter: "--translate-code"
    // matches, and "--to=VALUE" yields "--to".
    const std::regex long_option("--[a-z][a-z-]*[a-z]");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), long_option); it != std::sregex_iterator();
         ++it)
        options.insert(it->str());
    // Guards against a help text that lists few or no options, which would make the loop below
    // pass without checking anything.
    ASSERT_GT(options.size(), 10u);

    // The checks read the source templates rather than the installed compressed page.
    const std::string page = read_all(fs::path(QJ_SOURCE_DIR) / "data/man/qingjian-cli.1.in");
    const std::string zsh = read_all(fs::path(QJ_SOURCE_DIR) / "data/completion/_qingjian-cli");
    for (const auto& option : options) {
        // roff writes each "-" as "\-".
        EXPECT_NE(page.find(std::regex_replace(option, std::regex("-"), "\\-")), std::string::npos)
            << option << " is missing from the manual page";
        EXPECT_NE(zsh.find(option), std::string::npos) << option << " is missing from the zsh completion";
    }
}

TEST_F(Programs, BashCompletesOptionsAndTheirValues)
{
    const fs::path framework = "/usr/share/bash-completion/bash_completion";
    if (!fs::exists(framework))
        GTEST_SKIP() << "bash-completion is not installed";
    struct Case
    {
        std::string words; ///< the command line, the word being completed last
        std::string expected; ///< the candidates, space-separated and sorted
    };
    const Case cases[] = {
        { "qingjian-cli --fr", "--from" },
        { "qingjian-cli --tra", "--translate-code" },
        { "qingjian-cli -f zh", "zh-CN zh-TW" },
        { "qingjian-cli --to=j", "ja" },
        { "qingjian-cli -p en", "en-zh-CN en-zh-TW" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        // Sets up COMP_LINE, COMP_POINT, COMP_WORDS and COMP_CWORD the way bash does while
        // completing, then calls the completion function with the command, the current word and
        // the previous word; for "qingjian-cli -f zh", COMP_CWORD is 2, the current word "zh" and
        // the previous "-f". The candidates are printed sorted and joined by spaces.
        const std::string script = "source " + framework.string() + "\nsource "
            + installed("share/bash-completion/completions/qingjian-cli").string() + "\nCOMP_LINE='" + c.words
            + "'\nCOMP_POINT=${#COMP_LINE}\nCOMP_WORDS=(" + c.words
            + ")\nCOMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
              "_qingjian_cli qingjian-cli \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '\n";
        const char* path = std::getenv("PATH");
        // The installed bin folder goes first on PATH, so a qingjian-cli the script runs is the
        // installed one; if PATH is unset, the standard folders follow instead.
        const Outcome completed = run("/bin/bash", { "-c", script },
            { { "PATH", installed("bin").string() + ":" + (path ? path : "/usr/bin:/bin") } });
        EXPECT_EQ(completed.status, 0) << completed.err;
        // paste ends its single line with a newline, hence the "\n" after the expected candidates.
        EXPECT_EQ(completed.out, c.expected + "\n") << completed.err;
    }
}
