/*
 * Exercises TranslationMemory, an SQLite-backed store of translations keyed by source language,
 * target language and query bytes, including trimming under a byte limit and how it reports files
 * it cannot use. Helpers make temporary folders, numbered batches of entries and raw file
 * contents. Other helpers run work in forked children that answer through a pipe, so a case can
 * drop root, cap file size or share one file between two processes. File checks reopen the
 * database directly with SQLite to run its integrity check or to hold a write lock.
 */
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "memory/translation_memory.h"

using namespace qj;
namespace fs = std::filesystem;

namespace {

// Makes a unique folder under the system temporary directory and removes it, with everything in
// it, on destruction; file only joins a name onto that folder.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "qj-memory-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern names the created folder only when the
        // call succeeds.
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
        // Open to the unprivileged user some cases run as.
        fs::permissions(path_,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                | fs::perms::others_exec);
    }
    ~TempDir()
    {
        // The error_code overload keeps remove_all from throwing inside a destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

void store(
    TranslationMemory& memory, const Pairs& pairs, std::string_view source = "en", std::string_view target = "zh-CN")
{
    // The views point into pairs, which stays alive for the whole store call.
    std::vector<std::pair<std::string_view, std::string_view>> entries(pairs.begin(), pairs.end());
    memory.store(source, target, entries);
}

std::vector<std::optional<std::string>> find(TranslationMemory& memory, const std::vector<std::string>& queries,
    std::string_view source = "en", std::string_view target = "zh-CN")
{
    return memory.find(source, target, std::vector<std::string_view>(queries.begin(), queries.end()));
}

std::vector<std::string> queries_of(const Pairs& pairs)
{
    std::vector<std::string> queries;
    for (const auto& pair : pairs)
        queries.push_back(pair.first);
    return queries;
}

// Entries numbered from `first`, each translation `size` bytes long.
Pairs numbered(const std::string& prefix, int first, int count, std::size_t size = 16)
{
    Pairs pairs;
    for (int k = first; k < first + count; ++k) {
        std::string translation = prefix + "译" + std::to_string(k);
        // Translations shorter than size are padded with dots and longer ones are kept whole: for
        // prefix q, k 5 and size 16, q译5 is 5 bytes in UTF-8 and gains 11 dots.
        translation.resize(std::max(size, translation.size()), '.');
        // Queries depend only on prefix and number, so a later call with the same prefix and range
        // rebuilds the same queries whatever size it uses.
        pairs.emplace_back(prefix + std::to_string(k), translation);
    }
    return pairs;
}

// Counts the queries that found a translation.
int hits(const std::vector<std::optional<std::string>>& found)
{
    return static_cast<int>(std::count_if(found.begin(), found.end(), [](const auto& f) { return f.has_value(); }));
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

void write_file(const std::string& path, std::string_view bytes)
{
    // The temporary stream is flushed and closed when this statement ends.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string integrity(const std::string& path)
{
    // Opens the file read-only, so the check cannot change it. It returns the first row of the
    // integrity check, which is "ok" for a sound database, or a note saying which step failed.
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        result = "cannot check";
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // sqlite3_finalize and sqlite3_close are no-ops on null, so both run whether or not the
        // earlier calls succeeded.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

// A forked child and the read end of the pipe that carries its answer; pid -1 means no child was
// started.
struct Child
{
    pid_t pid = -1;
    int answer = -1; // read end of the pipe the child writes its answer to
};

// Runs `work` in a child process. With `unprivileged`, a child of root runs as "nobody" first: root ignores file
// permissions, and the cases with read-only and unreadable files need them.
Child start_child(const std::function<std::string()>& work, bool unprivileged = false)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_ends[0]);
        std::string answer;
        // setgroups must come before setgid and setuid, because once the user id is dropped the
        // process may no longer change its groups or group id.
        if (unprivileged && ::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            answer = "cannot leave root";
        else
            answer = work();
        // _exit ends the child without running the test framework's or the parent's exit handlers,
        // and closing the write end lets the parent's read loop end.
        [[maybe_unused]] const auto written = ::write(pipe_ends[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    // With its own write end closed, the parent sees end of file once the child's copy closes.
    return { pid, pipe_ends[0] };
}

// What the child returned, once it has ended.
std::string finish_child(const Child& child)
{
    if (child.pid < 0)
        return "no child";
    std::string answer;
    char buffer[4096];
    // Reading to end of file before waiting means a child whose answer fills the pipe buffer is
    // never left blocked in write while the parent waits.
    for (ssize_t n; (n = ::read(child.answer, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(child.answer);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    // work always ends in _exit(0), so only a child stopped another way, such as by a signal, is
    // reported as failed, with whatever it had written.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + answer;
    return answer;
}

std::string in_child(const std::function<std::string()>& work, bool unprivileged = false)
{
    return finish_child(start_child(work, unprivileged));
}

// What a memory that cannot be used does: its reasons, and whether a stored entry came back.
std::string unusable_report(const std::string& path, const std::string& known_query)
{
    // Limit 0 is the one every case uses when it expects no trimming. The three result lines are
    // problem, problem_english and the hit count for the known entry and a freshly stored one.
    auto memory = TranslationMemory::open(path, 0);
    store(*memory, { { "new", "新" } });
    const auto found = find(*memory, { known_query, "new" });
    return memory->problem() + "\n" + memory->problem_english() + "\n" + std::to_string(hits(found));
}

} // namespace

TEST(TranslationMemory, KeepsQueriesAndTranslationsByteForByte)
{
    TempDir dir;
    const std::string path = dir.file("translations.sqlite");
    // The pairs include an embedded zero byte, bytes that are not UTF-8, an empty query, an empty
    // translation, a 300000-byte translation, and two queries that differ only by a trailing
    // space. Any trimming, text conversion or length cut would therefore show.
    const Pairs pairs = {
        { std::string("with\0zero", 9), std::string("含\0零", 6) },
        { "\x95\x32\x82\x36 \x94\x39\xfc\x36", "\x81\x30\x81\x30\xa2\xe3" }, // GB18030 four-byte sequences
        { "", "empty query" },
        { "empty translation", "" },
        { "\xff\xfe not UTF-8 \xc0", "\x80\x81" },
        { "long", std::string(300000, '\x9a') },
        { "trailing space ", "A" },
        { "trailing space", "B" },
    };
    {
        auto memory = TranslationMemory::open(path, 0);
        ASSERT_EQ(memory->problem(), "");
        store(*memory, pairs);
        std::vector<std::string> queries = queries_of(pairs);
        queries.push_back("never stored");
        // A query that only adds a zero byte to a stored one must miss, so keys compare on their
        // full length.
        queries.push_back(std::string("with\0zero\0", 10));
        const auto found = find(*memory, queries);
        ASSERT_EQ(found.size(), queries.size());
        for (std::size_t k = 0; k < pairs.size(); ++k)
            EXPECT_EQ(found[k], pairs[k].second) << k;
        EXPECT_EQ(found[pairs.size()], std::nullopt);
        EXPECT_EQ(found[pairs.size() + 1], std::nullopt);
        // Eight entries: the two trailing-space queries are separate keys.
        EXPECT_EQ(memory->statistics().entries, static_cast<std::int64_t>(pairs.size()));
    }
    // Another opening of the file finds the same bytes; a later store replaces a translation, also after the
    // memory let its cached pages go.
    auto memory = TranslationMemory::open(path, 0);
    EXPECT_EQ(find(*memory, { pairs[1].first })[0], pairs[1].second);
    // Releasing the cache around the replacing store checks that neither the write nor the
    // following read relies on pages still held in memory.
    memory->release_cache();
    store(*memory, { { pairs[1].first, "newer" } });
    memory->release_cache();
    EXPECT_EQ(find(*memory, { pairs[1].first })[0], "newer");
    EXPECT_EQ(find(*memory, { pairs[5].first })[0], pairs[5].second);
    // Replacing a translation leaves the entry count as it was.
    EXPECT_EQ(memory->statistics().entries, static_cast<std::int64_t>(pairs.size()));
    EXPECT_EQ(integrity(path), "ok");
}

TEST(TranslationMemory, LanguagesArePartOfTheKey)
{
    TempDir dir;
    auto memory = TranslationMemory::open(dir.file("m.sqlite"), 0);
    store(*memory, { { "Hello", "你好" } }, "en", "zh-CN");
    store(*memory, { { "Hello", "你好（繁）" } }, "en", "zh-TW");
    // The last case keeps the joined text en + zh-CN while moving the split point, so source and
    // target must stay separate parts of the key.
    struct Case
    {
        const char* source;
        const char* target;
        std::optional<std::string> expected;
    } cases[] = {
        { "en", "zh-CN", "你好" },
        { "en", "zh-TW", "你好（繁）" },
        { "en", "ja", std::nullopt },
        { "zh-CN", "en", std::nullopt },
        { "auto", "zh-CN", std::nullopt },
        { "enzh", "-CN", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(find(*memory, { "Hello" }, c.source, c.target)[0], c.expected) << c.source << "→" << c.target;
}

TEST(TranslationMemory, EmptyCallsDoNothing)
{
    TempDir dir;
    auto memory = TranslationMemory::open(dir.file("m.sqlite"), 0);
    // An empty query list gives an empty result.
    EXPECT_TRUE(memory->find("en", "zh-CN", {}).empty());
    memory->store("en", "zh-CN", {});
    EXPECT_EQ(memory->statistics().entries, 0);
    EXPECT_EQ(memory->problem(), "");
}

TEST(TranslationMemory, ClearRemovesEveryEntry)
{
    TempDir dir;
    const std::string path = dir.file("m.sqlite");
    auto memory = TranslationMemory::open(path, 0);
    // 2000 entries with 200-byte translations make bytes large enough that falling below a tenth
    // of it shows clear freed the space, not only the rows.
    const Pairs pairs = numbered("q", 0, 2000, 200);
    store(*memory, pairs);
    const std::int64_t full = memory->statistics().bytes;
    EXPECT_TRUE(memory->clear());
    EXPECT_EQ(hits(find(*memory, queries_of(pairs))), 0);
    EXPECT_EQ(memory->statistics().entries, 0);
    EXPECT_LT(memory->statistics().bytes, full / 10);
    // Another program's connection sees the empty memory too.
    EXPECT_EQ(hits(find(*TranslationMemory::open(path, 0), queries_of(pairs))), 0);
    // The same object keeps storing and finding after clear.
    store(*memory, { { "after", "之后" } });
    EXPECT_EQ(find(*memory, { "after" })[0], "之后");
}

TEST(TranslationMemory, TrimsLeastRecentlyUsedEntriesUnderItsLimit)
{
    TempDir dir;
    // kept and idle hold about 100000 translation bytes, and the sixty batches add about 600000
    // more, far past the 163840-byte limit, so trimming must run during the loop.
    constexpr std::int64_t limit = 160 * 1024;
    auto memory = TranslationMemory::open(dir.file("m.sqlite"), limit);
    const Pairs kept = numbered("kept", 0, 20, 1000); // looked up after every store
    const Pairs idle = numbered("idle", 0, 80, 1000); // stored after `kept`, never looked up again
    store(*memory, kept);
    store(*memory, idle);
    ASSERT_EQ(hits(find(*memory, queries_of(kept))), 20);
    Pairs last;
    for (int batch = 0; batch < 60; ++batch) {
        last = numbered("new" + std::to_string(batch) + "-", 0, 10, 1000);
        store(*memory, last);
        // Looking kept up after every batch keeps those entries the most recently used, so
        // trimming has to take idle and the older batches first.
        ASSERT_EQ(hits(find(*memory, queries_of(kept))), 20) << "batch " << batch;
        ASSERT_LE(memory->statistics().bytes, limit) << "batch " << batch;
    }
    EXPECT_EQ(hits(find(*memory, queries_of(idle))), 0);
    EXPECT_EQ(hits(find(*memory, queries_of(last))), 10);
    // The first batch is never looked up after its store, so it is among the first entries
    // trimmed.
    EXPECT_EQ(hits(find(*memory, queries_of(numbered("new0-", 0, 10, 1000)))), 0);
    // More than 60 entries remain, so trimming removes only what the limit requires rather than
    // emptying the memory.
    EXPECT_GT(memory->statistics().entries, 60);
    EXPECT_EQ(memory->problem(), "");
}

TEST(TranslationMemory, FileThatIsNotAMemoryIsLeftAloneUntilCleared)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    const Case cases[] = {
        { "garbage bytes",
            [](const std::string& path) {
                std::string garbage;
                // These bytes are fixed from run to run, and the first is zero, so the file cannot
                // begin with an SQLite header.
                for (int k = 0; k < 65536; ++k)
                    garbage += static_cast<char>((k * 7919) >> 3);
                write_file(path, garbage);
            },
            "is not a translation memory" },
        { "another program's database",
            [](const std::string& path) {
                sqlite3* db = nullptr;
                sqlite3_open(path.c_str(), &db);
                // A valid SQLite file whose only table belongs to someone else.
                sqlite3_exec(
                    db, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine')", nullptr, nullptr, nullptr);
                sqlite3_close(db);
            },
            "is not a translation memory" },
        { "damaged pages",
            [](const std::string& path) {
                store(*TranslationMemory::open(path, 0), numbered("q", 0, 3000, 100));
                std::string bytes = file_bytes(path);
                // Everything after the first 4096 bytes is overwritten, so the start of the file
                // stays an SQLite header and the file reads as damaged rather than as foreign.
                for (std::size_t k = 4096; k < bytes.size(); ++k)
                    bytes[k] = static_cast<char>(k * 31);
                write_file(path, bytes);
            },
            "is damaged" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("translations.sqlite");
        c.make(path);
        // Every use before clear must leave these bytes untouched.
        const std::string before = file_bytes(path);

        auto memory = TranslationMemory::open(path, 0);
        const auto found = find(*memory, { "q1", "q2" });
        EXPECT_EQ(hits(found), 0);
        store(*memory, { { "q1", "stored" } });
        // A store into an unusable memory is dropped, so the same query still misses.
        EXPECT_EQ(hits(find(*memory, { "q1" })), 0);
        EXPECT_NE(memory->problem_english().find(c.reason), std::string::npos) << memory->problem_english();
        EXPECT_NE(memory->problem().find(path), std::string::npos) << memory->problem();
        // The path-bearing message stays on a single line.
        EXPECT_EQ(memory->problem().find('\n'), std::string::npos);
        EXPECT_EQ(file_bytes(path), before);

        // Clearing is the user's request for an empty memory: the file is replaced by one, whether the damage
        // was found before or is found by clearing.
        for (const bool used_first : { true, false }) {
            if (!used_first) {
                // The memory is destroyed before the file is rewritten, so the fresh open below
                // reaches clear before reading the file in any other way.
                memory.reset();
                write_file(path, before);
                memory = TranslationMemory::open(path, 0);
            }
            EXPECT_TRUE(memory->clear()) << used_first;
            EXPECT_EQ(memory->problem(), "");
            store(*memory, { { "q1", "stored" } });
            EXPECT_EQ(find(*memory, { "q1" })[0], "stored");
            EXPECT_EQ(integrity(path), "ok");
        }
    }
}

TEST(TranslationMemory, FileOrFolderOutOfReachLeavesTheMemoryUnused)
{
    struct Case
    {
        const char* name;
        std::function<std::string(const TempDir&)> make; // gives the memory's path
        const char* reason;
    };
    const Case cases[] = {
        { "read-only file",
            [](const TempDir& dir) {
                const std::string path = dir.file("translations.sqlite");
                store(*TranslationMemory::open(path, 0), { { "known", "已知" } });
                fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                return path;
            },
            "is read-only" },
        { "unreadable file",
            [](const TempDir& dir) {
                const std::string path = dir.file("translations.sqlite");
                store(*TranslationMemory::open(path, 0), { { "known", "已知" } });
                fs::permissions(path, fs::perms::none);
                return path;
            },
            "cannot open" },
        { "folder below a file",
            [](const TempDir& dir) {
                write_file(dir.file("plain"), "not a folder");
                // The memory's folder would lie beneath plain, which is a regular file, so the
                // folder cannot be made.
                return dir.file("plain") + "/墨禾/translations.sqlite";
            },
            "cannot create the folder" },
        { "folder that may not be written",
            [](const TempDir& dir) {
                fs::create_directory(dir.file("locked"));
                // locked allows reading and searching but grants write to no one, so nothing can
                // be created inside it.
                fs::permissions(dir.file("locked"),
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
                return dir.file("locked") + "/墨禾/translations.sqlite";
            },
            "cannot create the folder" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = c.make(dir);
        // In the folder cases no file exists, so before is empty and must stay empty.
        const std::string before = file_bytes(path);
        // The report's first line is checked for the localized wording, the whole report for the
        // English reason, and the last line for zero hits, meaning neither the earlier entry nor
        // the new store came back.
        const std::string report = in_child([&] { return unusable_report(path, "known"); }, true);
        const std::string chinese = report.substr(0, report.find('\n'));
        EXPECT_NE(chinese.find("未使用翻译记忆"), std::string::npos) << report;
        EXPECT_NE(report.find(c.reason), std::string::npos) << report;
        EXPECT_EQ(report.substr(report.rfind('\n') + 1), "0") << report;
        EXPECT_EQ(file_bytes(path), before);
    }
}

TEST(TranslationMemory, WriteLockHeldTooLongDropsOneStore)
{
    TempDir dir;
    const std::string path = dir.file("m.sqlite");
    auto memory = TranslationMemory::open(path, 0);
    store(*memory, { { "known", "已知" } });

    // Another program keeps writing for longer than the memory waits; lookups still read.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's reserved lock: other connections can still read but cannot
    // write until COMMIT.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto started = std::chrono::steady_clock::now();
    store(*memory, { { "new", "新" } });
    // The store waits at least two seconds for the lock before dropping its entries.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_NE(memory->problem_english().find("locked by another program"), std::string::npos)
        << memory->problem_english();
    EXPECT_EQ(find(*memory, { "known" })[0], "已知");
    // A lock timeout shows only in problem_english and leaves problem empty, so the memory stays
    // in use.
    EXPECT_EQ(memory->problem(), "");
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // The dropped store is not retried when the lock is released; only a new store keeps the
    // entry.
    EXPECT_EQ(find(*memory, { "new" })[0], std::nullopt);
    store(*memory, { { "new", "新" } });
    EXPECT_EQ(find(*memory, { "new" })[0], "新");
}

TEST(TranslationMemory, FailedWriteIsDroppedAndTheMemoryGoesOn)
{
    TempDir dir;
    const std::string path = dir.file("m.sqlite");
    store(*TranslationMemory::open(path, 0), { { "known", "已知" } });
    const std::string report = in_child([&] {
        // Files may not grow past 1 MB in this process: a large store fails as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        // 400 translations of 10000 bytes, about 4 MB, cannot fit under the 1048576-byte limit, so
        // the store fails part way.
        const rlimit limit { 1 << 20, 1 << 20 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto memory = TranslationMemory::open(path, 0);
        store(*memory, numbered("big", 0, 400, 10000));
        std::string answer = memory->problem_english() + "\n";
        // The default size rebuilds the same 400 queries, since size only pads translations.
        answer += std::to_string(hits(find(*memory, queries_of(numbered("big", 0, 400))))) + " ";
        answer += find(*memory, { "known" })[0].value_or("lost") + " [" + memory->problem() + "]";
        return answer;
    });
    EXPECT_NE(report.find("translations not kept"), std::string::npos) << report;
    // Zero hits shows the failed store was dropped whole. The known entry survives, and the empty
    // brackets show problem stayed empty.
    EXPECT_NE(report.find("\n0 已知 []"), std::string::npos) << report;
    // This runs in the parent after the child has ended, and shows the failed write left the file
    // sound.
    EXPECT_EQ(integrity(path), "ok");
}

TEST(TranslationMemory, TwoProcessesShareOneFile)
{
    TempDir dir;
    const std::string path = dir.file("translations.sqlite");
    // Both start on a file that does not exist yet, store in many batches and read each other's entries.
    const auto work = [&path](const std::string& name) {
        // name is copied into the returned work because that work outlives the call that made it.
        return [&path, name] {
            auto memory = TranslationMemory::open(path, 0);
            int seen_shared = 0;
            for (int batch = 0; batch < 40; ++batch) {
                store(*memory, numbered(name, batch * 250, 250, 300));
                store(*memory, numbered("shared", batch * 10, 10));
                // Each find counts the shared entries present so far, whichever process stored
                // them.
                seen_shared += hits(find(*memory, queries_of(numbered("shared", 0, 400))));
                // Any problem ends the loop and becomes the answer, so the expected string fails
                // with its reason.
                if (!memory->problem().empty())
                    return memory->problem_english();
            }
            return std::to_string(hits(find(*memory, queries_of(numbered(name, 0, 10000, 300))))) + " "
                + std::to_string(seen_shared > 0);
        };
    };
    // Both children start before either is finished, so their stores overlap in time.
    const Child one = start_child(work("one"));
    const Child two = start_child(work("two"));
    EXPECT_EQ(finish_child(one), "10000 1");
    EXPECT_EQ(finish_child(two), "10000 1");

    auto memory = TranslationMemory::open(path, 0);
    EXPECT_EQ(hits(find(*memory, queries_of(numbered("one", 0, 10000)))), 10000);
    EXPECT_EQ(hits(find(*memory, queries_of(numbered("two", 0, 10000)))), 10000);
    // Each process adds 10000 entries of its own, and both store the same 400 shared queries,
    // which count once: 20400.
    EXPECT_EQ(memory->statistics().entries, 20400);
    // The memory is released first, so the integrity check reads the file with no other connection
    // open.
    memory.reset();
    EXPECT_EQ(integrity(path), "ok");
}

TEST(TranslationMemory, ThreadsTakeTurns)
{
    TempDir dir;
    auto memory = TranslationMemory::open(dir.file("m.sqlite"), 0);
    std::vector<std::thread> threads;
    // Four threads share one memory object, each with its own queries: 4 × 20 batches × 20 entries
    // gives the 1600 entries expected at the end.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&memory, t] {
            for (int batch = 0; batch < 20; ++batch) {
                const Pairs pairs = numbered("t" + std::to_string(t) + "-", batch * 20, 20);
                store(*memory, pairs);
                // Each find comes straight after its own store and must see all 20 entries, while
                // other threads are storing.
                EXPECT_EQ(hits(find(*memory, queries_of(pairs))), 20);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(memory->statistics().entries, 4 * 20 * 20);
}

TEST(TranslationMemory, DefaultPathFollowsTheCacheFolder)
{
    const char* saved_cache = std::getenv("XDG_CACHE_HOME");
    const std::string saved = saved_cache ? saved_cache : "";
    // HOME is saved and then fixed, so the fallback paths in the cases are known.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/someone", 1);
    // Only an absolute XDG_CACHE_HOME is used; unset, relative or empty values fall back to
    // HOME/.cache, as the XDG base directory rules require.
    struct Case
    {
        const char* cache; // null: unset
        const char* expected;
    } cases[] = {
        { "/var/cache/me", "/var/cache/me/墨禾/translations.sqlite" },
        { nullptr, "/home/someone/.cache/墨禾/translations.sqlite" },
        { "relative/cache", "/home/someone/.cache/墨禾/translations.sqlite" },
        { "", "/home/someone/.cache/墨禾/translations.sqlite" },
    };
    for (const Case& c : cases) {
        if (c.cache)
            ::setenv("XDG_CACHE_HOME", c.cache, 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        EXPECT_EQ(TranslationMemory::default_path(), c.expected) << (c.cache ? c.cache : "(unset)");
    }
    // The saved variables are put back so that later tests see the same environment.
    if (saved_cache)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
    ::setenv("HOME", saved_home.c_str(), 1);
}
