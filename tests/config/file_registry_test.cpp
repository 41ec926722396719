/*
 * Tests FileRegistry, a store of named values under key paths that lives in a text file inside a
 * given folder. Values written through one instance are read by another opened on the same folder.
 * Any bytes survive as key, name or value, and damaged lines are skipped and dropped on the next
 * write. A folder that cannot be used reads and stores nothing. The last test covers how
 * user_folder picks its folder from XDG_CONFIG_HOME and HOME.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "config/file_registry.h"
#include "store_test_support.h"

using namespace qj;
using qj::testing::read_bytes;
using qj::testing::TempFolder;
using qj::testing::write_bytes;

TEST(FileRegistry, ValuesSurviveInTheFileAndAreSeenByOtherInstances)
{
    TempFolder folder;
    // The place has nested parts and a space in its name and does not exist yet; the listing below
    // finds files in it, so the first write must create the whole path.
    const std::string place = folder.file("deep/er/registry folder");
    FileRegistry first(place);
    EXPECT_FALSE(first.read_value("a\\b", "v").has_value());
    EXPECT_TRUE(first.write_value("a\\b", "v", "one"));

    FileRegistry second(place);
    EXPECT_EQ(second.read_value("a\\b", "v"), std::optional<std::string>("one"));
    EXPECT_TRUE(second.write_value("a\\b", "w", "two"));
    EXPECT_TRUE(second.write_value("a\\b", "v", "uno"));
    // `first` was built before `second` wrote, so this read must go to the file rather than to
    // anything `first` held from its own write.
    EXPECT_EQ(first.read_value("a\\b", "v"), std::optional<std::string>("uno")); // not a stale copy
    EXPECT_EQ(first.read_value("a\\b", "w"), std::optional<std::string>("two"));
    EXPECT_FALSE(first.read_value("a", "v").has_value()); // key paths are exact
    EXPECT_FALSE(first.read_value("a\\b", "V").has_value());

    // Written whole each time: no temporary file stays behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(place))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the data file and its lock remain after three writes; the lock file is not removed once
    // made.
    EXPECT_EQ(names, (std::vector<std::string> { "registry.lock", "registry.txt" }));
}

TEST(FileRegistry, AnyBytesRoundTrip)
{
    TempFolder folder;
    FileRegistry registry(folder.path());
    const std::string awkward[]
        = { std::string("tab\there\nnew line\r%41%"), std::string("\0zero", 5), "", "\xD6\xD0\xCE\xC4" };
    for (const auto& text : awkward) {
        EXPECT_TRUE(registry.write_value(text, text, text));
        // A fresh instance reads the value, so it must come back from the file and not from
        // memory.
        EXPECT_EQ(FileRegistry(folder.path()).read_value(text, text), std::optional<std::string>(text));
    }
}

TEST(FileRegistry, DamagedLinesArePassedOver)
{
    TempFolder folder;
    // Four lines: one well formed, one with only two tab-separated fields, one whose value ends in
    // an unfinished "%4" escape, and one with four fields. Only the first should be usable.
    write_bytes(folder.file("registry.txt"), "k\tv\tgood\nonly two\tfields\nk\tbad\t%4\nk\tx\ty\tz\n");
    FileRegistry registry(folder.path());
    EXPECT_EQ(registry.read_value("k", "v"), std::optional<std::string>("good"));
    EXPECT_FALSE(registry.read_value("k", "bad").has_value());
    EXPECT_TRUE(registry.write_value("k", "new", "1"));
    // The rewrite keeps only the good entry and the new one, placed before it; the three damaged
    // lines are gone from the file.
    EXPECT_EQ(read_bytes(folder.file("registry.txt")), "k\tnew\t1\nk\tv\tgood\n");
}

TEST(FileRegistry, UnusableFolderReadsNothingAndStoresNothing)
{
    TempFolder folder;
    write_bytes(folder.file("file"), "x");
    // Three unusable places: an empty path, a path that is a regular file, and a path below that
    // file. Writing must fail and reading must find nothing for each.
    for (const std::string& place : { std::string(), folder.file("file"), folder.file("file/below") }) {
        FileRegistry registry(place);
        EXPECT_FALSE(registry.write_value("k", "v", "1")) << place;
        EXPECT_FALSE(registry.read_value("k", "v").has_value()) << place;
    }
}

TEST(FileRegistry, UserFolderFollowsXdgConfigHome)
{
    // The old values are copied into strings before any setenv, because later setenv calls may
    // invalidate the pointers getenv returned.
    const char* saved_config = std::getenv("XDG_CONFIG_HOME");
    const char* saved_home = std::getenv("HOME");
    const std::string config_before = saved_config ? saved_config : "";
    const std::string home_before = saved_home ? saved_home : "";

    ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(FileRegistry::user_folder(), "/x/config/墨禾");
    ::setenv("XDG_CONFIG_HOME", "relative", 1); // not absolute: ignored
    // A relative XDG_CONFIG_HOME is treated as unset, so the folder falls back to .config under
    // HOME, the same as when the variable is removed next.
    EXPECT_EQ(FileRegistry::user_folder(), "/home/someone/.config/墨禾");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(FileRegistry::user_folder(), "/home/someone/.config/墨禾");
    ::unsetenv("HOME");
    // With neither variable there is no folder at all, shown as an empty string.
    EXPECT_EQ(FileRegistry::user_folder(), "");

    // Only variables that existed before are put back; one that was absent stays removed by the
    // unsetenv calls above.
    if (saved_config)
        ::setenv("XDG_CONFIG_HOME", config_before.c_str(), 1);
    if (saved_home)
        ::setenv("HOME", home_before.c_str(), 1);
}
