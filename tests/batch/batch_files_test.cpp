#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "batch/batch_files.h"
#include "text/pump_events.h"

using namespace qj;
namespace fs = std::filesystem;

namespace {

class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "qj-batch-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    std::string path() const { return path_; }

private:
    std::string path_;
};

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
