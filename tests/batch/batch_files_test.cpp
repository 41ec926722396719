#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batch/batch_files.h"
#include "support/temp_folder.h"
#include "text/pump_events.h"

using namespace qj;
using qj::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

TEST(BatchPaths, PartsOfAPath)
{
    struct Case
    {
        std::string path, parent, leaf, title;
    };
    const Case cases[] = {
        { "/d/docs/a.b.txt", "/d/docs", "a.b.txt", "a.b" },
        { "/d/docs/README", "/d/docs", "README", "README" },
        { "/d/a/.cfg", "/d/a", ".cfg", "" },
        { "x.html", "", "x.html", "x" },
        { "/x", "", "x", "x" },
        { "/d/", "/d", "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parent_folder(c.path), c.parent) << c.path;
        EXPECT_EQ(leaf_name(c.path), c.leaf) << c.path;
        EXPECT_EQ(leaf_title(c.path), c.title) << c.path;
    }
}

TEST(MakeFolders, CreatesEveryMissingFolderAndStopsAtTheFirstFailure)
{
    TempFolder temp;
    const std::string deep = temp.path() + "/a/\xE7\xBF\xBB\xE8\xAF\x91\xE7\xBB\x93\xE6\x9E\x9C/b/";
    EXPECT_TRUE(make_folders(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(make_folders(deep)); // all there already

    std::ofstream(temp.path() + "/file") << "x";
    EXPECT_TRUE(make_folders(temp.path() + "/file/")); // a file of that name counts as existing
    EXPECT_FALSE(make_folders(temp.path() + "/file/sub/"));
    EXPECT_FALSE(fs::exists(temp.path() + "/file/sub"));
}

TEST(WriteTextFile, ReplacesWholeFilesAndKeepsTheOldOneWhenWritingFails)
{
    TempFolder temp;
    const std::string path = temp.path() + "/r.txt";
    ASSERT_TRUE(write_text_file(path, "first, a longer text"));
    ASSERT_TRUE(write_text_file(path, "second"));
    EXPECT_EQ(read_all(path), "second");
    EXPECT_TRUE(write_text_file(path, ""));
    EXPECT_EQ(read_all(path), "");

    EXPECT_FALSE(write_text_file(temp.path() + "/missing/r.txt", "x"));
    if (geteuid() != 0) { // root writes into read-only folders anyway
        ASSERT_TRUE(write_text_file(path, "good"));
        chmod(temp.path().c_str(), 0555);
        EXPECT_FALSE(write_text_file(path, "bad"));
        chmod(temp.path().c_str(), 0755);
        EXPECT_EQ(read_all(path), "good");
    }
    for (const auto& entry : fs::directory_iterator(temp.path()))
        EXPECT_EQ(entry.path().filename(), "r.txt"); // no temporary file left behind
}

// The temporary file never has a name known in advance, so neither a second run into the same folder nor a
// symbolic link planted by someone else can share it; the old fixed name is just another file now.
TEST(WriteResultFile, UniqueTemporaryFilesNeverFollowLinksOrMixRuns)
{
    TempFolder temp;
    const std::string outside = temp.path() + "/outside.txt";
    std::ofstream(outside) << "not yours";
    fs::create_directory(temp.path() + "/out");
    const std::string path = temp.path() + "/out/r.txt";
    fs::create_symlink(outside, path + ".part~");
    fs::create_symlink(outside, temp.path() + "/out/link.txt");

    EXPECT_EQ(write_result_file(path, "result"), 0);
    EXPECT_EQ(read_all(path), "result");
    EXPECT_EQ(read_all(outside), "not yours");
    // A link at the result's own name is replaced by the result, not written through.
    EXPECT_EQ(write_result_file(temp.path() + "/out/link.txt", "replaced"), 0);
    EXPECT_FALSE(fs::is_symlink(temp.path() + "/out/link.txt"));
    EXPECT_EQ(read_all(outside), "not yours");

    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask); // like a file created the ordinary way

    // Failures give the reason and leave nothing behind.
    EXPECT_EQ(write_result_file(temp.path() + "/missing/r.txt", "x"), ENOENT);
    fs::create_directory(temp.path() + "/out/dir.txt");
    EXPECT_EQ(write_result_file(temp.path() + "/out/dir.txt", "x"), EISDIR);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path() + "/out"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "dir.txt", "link.txt", "r.txt", "r.txt.part~" }));

    // Many writers of one result at once: each result is one of theirs, whole.
    std::vector<std::thread> writers;
    for (int k = 0; k < 8; ++k) {
        writers.emplace_back([&path, k] {
            for (int round = 0; round < 20; ++round)
                EXPECT_EQ(write_result_file(path, std::string(100000, static_cast<char>('a' + k))), 0);
        });
    }
    for (auto& writer : writers)
        writer.join();
    const std::string last = read_all(path);
    ASSERT_EQ(last.size(), 100000u);
    EXPECT_EQ(last, std::string(100000, last.front()));
}

TEST(WriteResultFile, TemporaryFilesOfKilledWritersAreRemovedOthersStay)
{
    TempFolder temp;
    const std::string folder = temp.path() + "/";
    // A writer that has ended: a child's process id, once the child is gone.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string dead = std::to_string(child), alive = std::to_string(getpid());
    struct Case
    {
        std::string name;
        bool old;
        bool stays;
    };
    const Case cases[] = {
        { ".a.txt.qj-" + dead + "-Ab3dE9", true, false }, // killed writer, untouched for long: removed
        { ".b.epub.qj-" + dead + "-Ab3dE9.Xy12Zq", true, false }, // a book's libzip file of a killed writer
        { ".c.txt.qj-" + dead + "-Ab3dE9", false, true }, // touched just now: perhaps a writer elsewhere
        { ".d.txt.qj-" + alive + "-Ab3dE9", true, true }, // its writer runs
        { "e.txt.qj-" + dead + "-Ab3dE9", true, true }, // not hidden: not ours
        { ".f.txt.qj-x-Ab3dE9", true, true }, // no process id
        { "g.txt", true, true },
    };
    for (const auto& c : cases) {
        std::ofstream(folder + c.name) << "x";
        if (c.old) {
            const timespec times[2] = { { 0, UTIME_OMIT }, { time(nullptr) - 3600, 0 } };
            ASSERT_EQ(utimensat(AT_FDCWD, (folder + c.name).c_str(), times, 0), 0);
        }
    }
    ASSERT_EQ(write_result_file(folder + "result.txt", "done"), 0);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(folder + c.name), c.stays) << c.name;
    EXPECT_EQ(read_all(folder + "result.txt"), "done");

    // A temporary file made for a writer that fills it by name, then committed over the result.
    std::string temporary;
    ASSERT_EQ(create_temporary_beside(folder + "result.txt", temporary), 0);
    EXPECT_EQ(temporary.rfind(folder + ".result.txt.qj-" + alive + "-", 0), 0u) << temporary;
    std::ofstream(temporary) << "book";
    ASSERT_EQ(commit_temporary(temporary, folder + "result.txt"), 0);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(read_all(folder + "result.txt"), "book");
    EXPECT_NE(commit_temporary(folder + ".gone.qj-1-abcdef", folder + "result.txt"), 0);
    EXPECT_EQ(read_all(folder + "result.txt"), "book");
}

TEST(CheckResultFolder, WritableFolderOrTheParentItWouldBeMadeIn)
{
    TempFolder temp;
    std::ofstream(temp.path() + "/file") << "x";
    struct Case
    {
        std::string folder;
        int error;
    };
    const Case cases[] = {
        { temp.path() + "/", 0 },
        { temp.path() + "/new/deeper/", 0 }, // made later, when the first result is written
        { temp.path() + "/file/", ENOTDIR },
        { temp.path() + "/file/sub/", ENOTDIR },
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_result_folder(c.folder), c.error) << c.folder;
    EXPECT_FALSE(fs::exists(temp.path() + "/new")); // looking creates nothing
    if (geteuid() != 0) {
        chmod(temp.path().c_str(), 0555);
        EXPECT_EQ(check_result_folder(temp.path() + "/new/"), EACCES);
        chmod(temp.path().c_str(), 0755);
    }
}

TEST(WaitWithEvents, TakesTenMillisecondSteps)
{
    struct Case
    {
        long ms;
        int steps;
    };
    const Case cases[] = { { -5, 0 }, { 0, 0 }, { 1, 1 }, { 10, 1 }, { 15, 2 }, { 30, 3 } };
    for (const auto& c : cases) {
        int pumped = 0;
        set_pump_events_hook([&] { ++pumped; });
        wait_with_events(c.ms);
        set_pump_events_hook({});
        EXPECT_EQ(pumped, c.steps) << c.ms;
    }
}
