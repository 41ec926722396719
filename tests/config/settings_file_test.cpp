/*
 * Tests SettingsFile, which opens a settings file, hands back its bytes and holds it through a
 * lock file named after it plus ".lock", so that only the holder can replace it. access() tells
 * whether this instance holds the file, another one does, it was released, or it is only read. The
 * tests cover symbolic links, clearing away temporary files a killed writer left, telling when the
 * file on disk was changed or replaced, and paths that are no regular file.
 */
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/settings_file.h"
#include "store_test_support.h"

using namespace qj;
using qj::testing::read_bytes;
using qj::testing::TempFolder;
using qj::testing::write_bytes;

using qj::testing::names_in;

TEST(SettingsFile, SymbolicLinkStaysAndItsTargetIsReplaced)
{
    TempFolder folder;
    std::filesystem::create_directory(folder.file("dotfiles"));
    const std::string target = folder.file("dotfiles/settings.ini");
    const std::string link = folder.file("settings.ini");
    write_bytes(target, "[s]\r\nk=1");
    // The link target is relative, so it is resolved from the link's own folder.
    std::filesystem::create_symlink("dotfiles/settings.ini", link);

    std::string bytes;
    SettingsFile file = SettingsFile::open(link, bytes);
    EXPECT_EQ(bytes, "[s]\r\nk=1");
    ASSERT_TRUE(file.holds());
    EXPECT_TRUE(file.replace("[s]\r\nk=2"));
    // Replacing goes through the link: the link stays a link, the target gets the new bytes, and
    // the lock file is made beside the target in dotfiles, not beside the link.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_bytes(target), "[s]\r\nk=2");
    EXPECT_EQ(names_in(folder.file("dotfiles")), (std::vector<std::string> { "settings.ini", "settings.ini.lock" }));
}

TEST(SettingsFile, HolderRemovesOnlyTheTemporaryFilesOfItsOwnFile)
{
    TempFolder folder;
    const std::string path = folder.file("settings.ini");
    write_bytes(path, "x");
    const std::vector<std::string> kept
        = { "other.ini.tmp-Ab12Cd", "settings.ini.tmp-short", "settings.ini.tmpXAb12Cd" };
    for (const auto& name : kept)
        write_bytes(folder.file(name), "keep");
    write_bytes(folder.file("settings.ini.tmp-Ab12Cd"), "left by a killed writer");

    std::string bytes;
    {
        // The holder clears away what a killed writer left; a program that cannot hold the file touches nothing.
        SettingsFile holder = SettingsFile::open(path, bytes);
        EXPECT_FALSE(std::filesystem::exists(folder.file("settings.ini.tmp-Ab12Cd")));
        write_bytes(folder.file("settings.ini.tmp-Ab12Cd"), "left again");
        // A second open while the holder holds the file gets held_elsewhere; it can neither
        // replace nor take over, and it leaves the new leftover alone.
        SettingsFile other = SettingsFile::open(path, bytes);
        EXPECT_EQ(other.access(), FileAccess::held_elsewhere);
        EXPECT_FALSE(other.replace("y"));
        EXPECT_FALSE(other.take_over());
        EXPECT_TRUE(std::filesystem::exists(folder.file("settings.ini.tmp-Ab12Cd")));
        // Releasing stops the holder from replacing but removes nothing; only the later take_over
        // clears the leftover.
        holder.release();
        EXPECT_EQ(holder.access(), FileAccess::released);
        EXPECT_FALSE(holder.replace("z"));
        EXPECT_TRUE(std::filesystem::exists(folder.file("settings.ini.tmp-Ab12Cd")));
        // Taking the file over clears away what an earlier holder left, as opening does.
        EXPECT_TRUE(other.take_over());
        EXPECT_FALSE(std::filesystem::exists(folder.file("settings.ini.tmp-Ab12Cd")));
    }
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), { "settings.ini", "settings.ini.lock" });
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder.path()), expected);
    // No replacement succeeded, so the file keeps its first bytes.
    EXPECT_EQ(read_bytes(path), "x");
}

TEST(SettingsFile, TellsWhenTheFileOnDiskIsAnotherOne)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::string& path)> act;
        bool changed;
    };
    // changed_on_disk compares which file is there as well as its content: a file of the same
    // bytes moved over the original counts as changed, removing it does too, and a plain read does
    // not.
    const Case cases[] = {
        { "untouched", [](const std::string&) {}, false },
        { "read only", [](const std::string& path) { read_bytes(path); }, false },
        { "saved in place", [](const std::string& path) { write_bytes(path, "[s]\r\nk=22"); }, true },
        { "replaced by a file of the same bytes",
            [](const std::string& path) {
                write_bytes(path + "~", "[s]\r\nk=1");
                std::filesystem::rename(path + "~", path);
            },
            true },
        { "removed", [](const std::string& path) { std::filesystem::remove(path); }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.file("settings.ini");
        write_bytes(path, "[s]\r\nk=1");
        std::string bytes;
        SettingsFile file = SettingsFile::open(path, bytes);
        c.act(path);
        EXPECT_EQ(file.changed_on_disk(), c.changed);
        // Read again, it is the known one; so is the file after the holder's own replacement.
        EXPECT_TRUE(file.reread().has_value());
        EXPECT_FALSE(file.changed_on_disk());
        EXPECT_TRUE(file.replace("[s]\r\nk=3"));
        EXPECT_FALSE(file.changed_on_disk());
    }
}

TEST(SettingsFile, PathThatIsNoRegularFileIsNeitherReadNorWrittenNorLocked)
{
    TempFolder folder;
    const std::string fifo = folder.file("pipe.ini");
    // A FIFO is not a regular file; opening it for reading would block until a writer came.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : { fifo, folder.path() }) {
        SCOPED_TRACE(path);
        // bytes starts non-empty to show that open clears it when the path cannot be read.
        std::string bytes = "stale";
        SettingsFile file = SettingsFile::open(path, bytes); // returns at once, no writer needed
        EXPECT_EQ(bytes, "");
        EXPECT_EQ(file.access(), FileAccess::read_only);
        EXPECT_FALSE(file.replace("x"));
    }
    // No lock file was made, neither beside the FIFO nor beside the folder path.
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string> { "pipe.ini" });
    EXPECT_FALSE(std::filesystem::exists(folder.path() + ".lock"));
}
