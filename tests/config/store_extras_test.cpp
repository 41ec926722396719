/*
 * Exercises ConfigStore beyond single reads and writes: typed values kept in a FileRegistry under
 * a key path, byte blocks kept in an "inibin" folder beside the settings file, listings of
 * sections and keys parsed from the file's lines, and whole-content replacement, saving and
 * reloading. Each test builds its stores over files in a TempFolder, which is removed with
 * everything in it at the end. A store that opens a settings file holds it, so a second store over
 * the same path fails open_file but still reads and searches the content it loaded. PumpHook runs
 * code while a listing or change is in progress, to show how the store copes with content that
 * changes underneath it.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "config/config_store.h"
#include "config/file_registry.h"
#include "store_test_support.h"

using namespace qj;
using qj::testing::gbk;
using qj::testing::PumpHook;
using qj::testing::read_bytes;
using qj::testing::TempFolder;
using qj::testing::write_bytes;

namespace {

using Names = std::vector<std::string>;

// A store in File mode over a settings file of the given bytes.
struct StoreOverFile
{
    // Declared first so it exists before path is built from it, and destroyed last, after the
    // store has let go of the file.
    TempFolder folder;
    std::string path = folder.file("settings.ini");
    ConfigStore store;

    // The default empty bytes give an empty settings file, and the result of open_file is not
    // checked here, so a test that needs the store to hold the file checks that itself.
    explicit StoreOverFile(std::string_view bytes = {})
    {
        write_bytes(path, bytes);
        store.open_file(path);
    }
};

// Restores an environment variable at the end of a test.
class SavedVariable
{
public:
    // getenv returns null for an unset variable, and value_ then stays empty so the destructor
    // unsets the variable instead of setting it.
    explicit SavedVariable(const char* name)
        : name_(name)
    {
        if (const char* value = std::getenv(name))
            value_ = value;
    }
    ~SavedVariable()
    {
        if (value_)
            ::setenv(name_, value_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> value_;
};

} // namespace

// A writer and a separate reader share one registry folder, so the values can only come back
// through the registry and not from the writer's memory.
TEST(ConfigStoreRegistry, TypedValuesRoundTripAcrossTwoStores)
{
    TempFolder folder;
    // The store takes paths as GB18030 bytes, while the check on the file system below uses the
    // UTF-8 name directly.
    const std::string settings = gbk(folder.file("墨禾·青简通.ini"));
    const std::string registry_folder = folder.file("registry");
    const DateTime moment { 1999, 12, 31, 23, 59, 58 };
    {
        ConfigStore writer(std::make_shared<FileRegistry>(registry_folder));
        EXPECT_TRUE(writer.open_file(settings, StoreMode::Registry));
        writer.select_section(gbk("主界面"));
        EXPECT_TRUE(writer.write_text("text", gbk("第一行\r\n第二行")));
        EXPECT_TRUE(writer.write_number("number", -2.5e-3));
        EXPECT_TRUE(writer.write_logical("yes", true));
        EXPECT_TRUE(writer.write_logical("no", false));
        EXPECT_TRUE(writer.write_datetime("when", moment));
        EXPECT_EQ(writer.content_text(), ""); // nothing goes to the text
        EXPECT_FALSE(writer.has_file());
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("墨禾·青简通.ini"))); // no file touched

    ConfigStore reader(std::make_shared<FileRegistry>(registry_folder));
    EXPECT_TRUE(reader.open_file(settings, StoreMode::Registry));
    reader.select_section(gbk("主界面"));
    EXPECT_EQ(reader.read_text("text", ""), gbk("第一行\r\n第二行"));
    EXPECT_EQ(reader.read_number("number", 0), -2.5e-3);
    EXPECT_TRUE(reader.read_logical("yes", false));
    // The lenient read also returns false for the stored false, even though its default is true.
    EXPECT_FALSE(reader.read_logical_lenient("no", true));
    EXPECT_EQ(reader.read_datetime("when", {}), moment);
    // A missing key returns the default exactly as given, including its CR LF, without turning it
    // into a mark.
    EXPECT_EQ(reader.read_text("missing", "d\r\n"), "d\r\n");
    EXPECT_EQ(reader.read_number("missing", 7), 7);
    reader.select_section("other");
    EXPECT_EQ(reader.read_text("text", "d"), "d");

    // The values sit under the section's key path, in their stored forms.
    FileRegistry raw(registry_folder);
    // The key path is a fixed first level, then the settings file's name without ".ini", then the
    // section.
    const std::string key = gbk("墨禾软件\\墨禾·青简通\\主界面");
    // In the registry, each line break is stored as the mark, the number in its short form, and
    // the logical as its word rather than as 1 or 0.
    EXPECT_EQ(raw.read_value(key, "text"), std::optional<std::string>(gbk("第一行┊*┊第二行")));
    EXPECT_EQ(raw.read_value(key, "number"), std::optional<std::string>("-0.0025"));
    EXPECT_EQ(raw.read_value(key, "yes"), std::optional<std::string>(gbk("真")));
    // A "\" in a key name reaches one level deeper.
    reader.select_section(gbk("主界面"));
    EXPECT_TRUE(reader.write_text("deeper\\name", "v"));
    EXPECT_EQ(raw.read_value(key + "\\deeper", "name"), std::optional<std::string>("v"));
}

TEST(ConfigStoreRegistry, WithoutARegistryGivenTheUsersConfigurationFolderIsUsed)
{
    TempFolder folder;
    // Both variables are saved before either is changed, so the destructors put them back even
    // after the unsetenv calls further down.
    SavedVariable config_home("XDG_CONFIG_HOME");
    SavedVariable home("HOME");
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    {
        ConfigStore store;
        // Only the file's name without its folder and extension, "name", becomes part of the key
        // path.
        store.open_file("app/name.ini", StoreMode::Registry);
        store.select_section("s");
        EXPECT_TRUE(store.write_number("n", 3));
    }
    // Each value is one line of the text file: key path, tab, value name, tab, stored value,
    // newline.
    EXPECT_EQ(read_bytes(folder.file("墨禾/registry.txt")), gbk("墨禾软件\\name\\s\tn\t3\n"));

    // No configuration folder at all: reads give their defaults and writes fail.
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    ConfigStore store;
    store.open_file("name.ini", StoreMode::Registry);
    store.select_section("s");
    EXPECT_FALSE(store.write_number("n", 4));
    EXPECT_EQ(store.read_number("n", 5), 5);
}

// A block goes to inibin/<section>-<name>.ibn next to the settings file, whatever the store's
// mode.
TEST(ConfigStoreBlocks, BlocksLiveInInibinBesideTheSettingsFile)
{
    StoreOverFile s;
    s.store.select_section(gbk("主界面"));
    EXPECT_EQ(s.store.read_block("b", "default"), "default"); // never written
    EXPECT_TRUE(s.store.write_block("b", ""));
    EXPECT_EQ(s.store.read_block("b", "default"), "default"); // empty counts as missing

    // The length is given because the leading NUL would otherwise end the literal; the bytes also
    // hold CR LF and non-ASCII bytes, which a block keeps as they are.
    const std::string bytes("\0\xFF\r\n\xD6\xD0", 6);
    EXPECT_TRUE(s.store.write_block("b", bytes));
    EXPECT_EQ(read_bytes(s.folder.file("inibin/主界面-b.ibn")), bytes);
    EXPECT_EQ(s.store.read_block("b", "default"), bytes);
    EXPECT_TRUE(s.store.write_block("b", "short"));
    EXPECT_EQ(s.store.read_block("b", ""), "short"); // replaced, not overwritten in part

    s.store.select_section("other");
    EXPECT_EQ(s.store.read_block("b", "default"), "default");
    // A section that climbs out of the folder with ".." is refused for writing and reads its
    // default.
    s.store.select_section("../x");
    EXPECT_FALSE(s.store.write_block("b", "1"));
    EXPECT_EQ(s.store.read_block("b", "default"), "default");
    s.store.select_section("s");
    // A NUL inside the block's name makes the write fail.
    EXPECT_FALSE(s.store.write_block(std::string("a\0b", 3), "1"));

    // Every mode keeps its blocks in the same place.
    ConfigStore registry_store(std::make_shared<FileRegistry>(s.folder.file("registry")));
    registry_store.open_file(s.path, StoreMode::Registry);
    registry_store.select_section(gbk("主界面"));
    EXPECT_EQ(registry_store.read_block("b", ""), "short");

    // The folder "inibin" is made one level deep only.
    ConfigStore nowhere;
    // The settings folder does not exist, so "inibin" would have to be made two levels deep and
    // the write fails.
    nowhere.open_file(s.folder.file("missing/settings.ini"), StoreMode::Memory);
    nowhere.select_section("s");
    EXPECT_FALSE(nowhere.write_block("b", "1"));
}

TEST(ConfigStoreListings, SectionsWithKey)
{
    struct Case
    {
        const char* content;
        Names expected;
    };
    // A key line counts for the nearest line above it that ends in "]", and only when that line
    // starts with "["; a section is listed once for each header line that has the key, so a
    // repeated header can appear twice.
    const Case cases[] = {
        { "[a]\r\nk=1\r\n[b]\r\nk=2", { "a", "b" } },
        { "[a]\r\nk=1\r\nk=2\r\nj=0\r\nk=3", { "a" } },
        { "[a]\r\nk=1\r\n[b]\r\nk=2\r\nk=3\r\n[c]\r\nj=1", { "a", "b" } },
        { "[a]\r\nk=1\r\n[b]\r\nj=1\r\n[a]\r\nk=2", { "a", "a" } },
        { "top\r\nk=1\r\n[a]", {} }, // above every header
        { "k=1\r\n[a]", {} }, // the first line is never a key
        { "[a]\r\nx]\r\nk=1", { "a" } }, // a line ending in "]" without "[" is passed over
        { "[a]\r\nx[y]\r\nk=1", {} }, // the nearest line ending in "]" is no header
        { "[a]\r\nkk=1\r\n k=2", {} },
        // Lines ended by a LF or a CR alone.
        { "[a]\nk=1\n[b]\rk=2", { "a", "b" } },
        { "[a]\nk=1\r\nk=2\rj=0\nk=3", { "a" } },
        { "[a]\nx[y]\rk=1", {} },
        { "k=1\n[a]", {} },
    };
    for (const auto& c : cases) {
        StoreOverFile s(c.content);
        // The "stale" entry shows that the output list is cleared before any names are added.
        Names out { "stale" };
        EXPECT_EQ(s.store.sections_with_key("k", out), c.expected.size()) << c.content;
        EXPECT_EQ(out, c.expected) << c.content;
    }
}

TEST(ConfigStoreListings, KeysWithValue)
{
    struct Case
    {
        const char* content;
        const char* value;
        const char* section;
        Names expected;
    };
    // A line matches when "=" followed by the value begins at its first "="; an empty section
    // searches every section, and lines above the first header count only then.
    const Case cases[] = {
        { "[a]\r\nk=1\r\nj=2\r\n[b]\r\nm=1\r\nn=12", "1", "", { "k", "m", "n" } }, // "=1" also begins "=12"
        { "[a]\r\nk=1\r\nj=2\r\n[b]\r\nm=1\r\nn=12", "1", "b", { "m", "n" } },
        { "[a]\r\nk=\r\nj=2\r\n[b]\r\nm=", "", "", { "k", "m" } }, // the last line ends without CR LF
        { "[a]\r\nk=\r\nj=2\r\n[b]\r\nm=", "", "a", { "k" } },
        { "[a]\r\nk=1=1", "1", "", { "k" } }, // one line, listed once
        { "[x=1]\r\nk=1", "1", "", { "k" } }, // a header line is no entry
        { "k=1\r\n[a]", "1", "", { "k" } },
        { "k=1\r\n[a]", "1", "a", {} },
        { "[a] x\r\n[b]\r\n[a]\r\nk=1", "1", "a", { "k" } },
        { "[a]\r\nk=1", "2", "", {} },
        { "[a]\nk=\rj=2\r\n[b]\nm=", "", "", { "k", "m" } },
        { "[a]\nk=1\n[b]\rm=1", "1", "b", { "m" } },
    };
    for (const auto& c : cases) {
        StoreOverFile s(c.content);
        Names out { "stale" };
        EXPECT_EQ(s.store.keys_with_value(c.value, out, c.section), c.expected.size()) << c.content;
        EXPECT_EQ(out, c.expected) << c.content << " / " << c.value << " / " << c.section;
    }
}

TEST(ConfigStoreListings, ListSections)
{
    // "[a] x" and " x[c]" are not header lines, while "[]" is a header with an empty name.
    StoreOverFile s(gbk("[a]\r\n[a] x\r\nk=1\r\n[b]\r\n x[c]\r\n[主界面]\r\n[主界面.尺寸]\r\n[]"));
    struct Case
    {
        std::string include, exclude;
        Names expected;
    };
    // Include keeps names that contain its text and exclude drops names that contain its text,
    // compared byte by byte.
    const Case cases[] = {
        { "", "", { "a", "b", gbk("主界面"), gbk("主界面.尺寸"), "" } },
        { gbk("主界面"), "", { gbk("主界面"), gbk("主界面.尺寸") } },
        { "", gbk("尺寸"), { "a", "b", gbk("主界面"), "" } }, { "A", "", {} }, // case-sensitive
    };
    for (const auto& c : cases) {
        Names out { "stale" };
        EXPECT_EQ(s.store.list_sections(out, c.include, c.exclude), c.expected.size());
        EXPECT_EQ(out, c.expected) << c.include << " / " << c.exclude;
    }
}

TEST(ConfigStoreListings, ListKeys)
{
    // "noequals" and "=empty" have no key name and are never listed, and "top" comes before any
    // header.
    StoreOverFile s("top=0\r\n[a]\r\nk=1\r\nkk=2\r\nnoequals\r\n=empty\r\n[b] x\r\nj=3\r\n[b]\r\nm=4\r\n[c]\r\nn=5\r\n"
                    "[b]\r\nz=6");
    struct Case
    {
        std::string key_include, key_exclude, section, header_include, header_exclude;
        Names expected;
    };
    // With a section given, only the block under its first header is read, and the header filters
    // are then tested against that section's name.
    const Case cases[] = {
        { "", "", "", "", "", { "top", "k", "kk", "j", "m", "n", "z" } },
        { "k", "", "", "", "", { "k", "kk" } },
        { "", "k", "", "", "", { "top", "j", "m", "n", "z" } },
        { "", "", "", "a", "", { "top", "k", "kk", "j", "m", "n", "z" } }, // header filters need a section
        { "", "", "a", "", "", { "k", "kk", "j" } }, // "[b] x" is no header line, so "j" is in "a"
        { "", "", "b", "", "", { "m" } }, // the first "[b]" only
        { "", "", "c", "", "", { "n" } },
        { "", "", "a", "", "a", {} },
        { "", "", "a", "x", "", {} },
        { "kk", "", "a", "a", "", { "kk" } },
        { "", "", "d", "", "", {} },
    };
    for (const auto& c : cases) {
        Names out { "stale" };
        EXPECT_EQ(s.store.list_keys(out, c.key_include, c.key_exclude, c.section, c.header_include, c.header_exclude),
            c.expected.size());
        EXPECT_EQ(out, c.expected) << c.key_include << "/" << c.key_exclude << "/" << c.section << "/"
                                   << c.header_include << "/" << c.header_exclude;
    }
}

TEST(ConfigStoreListings, LinesEndedByALfOrACrAloneAreListedAsLines)
{
    // Each of LF, CR alone and CR LF ends a line, so the header and key lines are found just as
    // they are with CR LF.
    StoreOverFile s("top=0\n[a]\rk=1\n[b] x\r\nj=3\n[b]\rm=4\n");
    Names out;
    EXPECT_EQ(s.store.list_sections(out), 2u);
    EXPECT_EQ(out, (Names { "a", "b" }));
    EXPECT_EQ(s.store.list_keys(out), 4u);
    EXPECT_EQ(out, (Names { "top", "k", "j", "m" }));
    EXPECT_EQ(s.store.list_keys(out, "", "", "a"), 2u);
    EXPECT_EQ(out, (Names { "k", "j" }));
}

TEST(ConfigStoreListings, StoreWithoutAFileListsNoLinesButSearchesItsContent)
{
    StoreOverFile holder("[a]\r\nk=1");
    ConfigStore locked_out; // the file is held by the first store
    EXPECT_FALSE(locked_out.open_file(holder.path));
    ConfigStore registry_mode(std::make_shared<FileRegistry>(holder.folder.file("registry")));
    registry_mode.open_file(holder.path, StoreMode::Registry);
    // Neither store has a file of its own, so both listings return zero and leave the output
    // empty.
    for (ConfigStore* store : { &locked_out, &registry_mode }) {
        Names out { "stale" };
        EXPECT_EQ(store->list_sections(out), 0u);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(store->list_keys(out), 0u);
        EXPECT_TRUE(out.empty());
    }
    Names out;
    // The store that failed to open the file still searches the content it read, whereas the
    // registry-mode store has no content to search.
    EXPECT_EQ(locked_out.sections_with_key("k", out), 1u);
    EXPECT_EQ(locked_out.keys_with_value("1", out), 1u);
    EXPECT_EQ(registry_mode.sections_with_key("k", out), 0u);
}

// The hook empties the content on its second call, in the middle of each listing; the listing
// still reports every entry of the content it began with.
TEST(ConfigStoreListings, ChangesDuringAListingDoNotDisturbIt)
{
    StoreOverFile s("[a]\r\nk=1\r\n[b]\r\nk=2\r\n[c]\r\nk=3");
    int calls = 0;
    PumpHook hook([&] {
        if (calls++ == 1)
            s.store.replace_content("");
    });
    Names out;
    EXPECT_EQ(s.store.list_sections(out), 3u);
    // The replacement made during the listing did take effect afterwards.
    EXPECT_EQ(s.store.content_text(), "");
    s.store.replace_content("[a]\r\nk=1\r\n[b]\r\nk=2\r\n[c]\r\nk=3");
    // Counting starts again so that the hook fires during the next listing too.
    calls = 0;
    EXPECT_EQ(s.store.sections_with_key("k", out), 3u);
    s.store.replace_content("[a]\r\nk=1\r\n[b]\r\nk=2\r\n[c]\r\nk=3");
    calls = 0;
    EXPECT_EQ(s.store.keys_with_value("2", out), 1u);
}

TEST(ConfigStoreContent, ReplaceContentLeavesExactlyTheTextInTheFile)
{
    // The file starts longer than the new content, so a file left untruncated would keep bytes of
    // the old value.
    StoreOverFile s("[a]\r\nk=a long value that will go");
    s.store.replace_content("[b]\r\nj=1");
    EXPECT_EQ(read_bytes(s.path), "[b]\r\nj=1");
    EXPECT_EQ(s.store.content_text(), "[b]\r\nj=1");
    // With true, the text is appended to the current content instead of replacing it.
    s.store.replace_content("\r\n[c]", true);
    EXPECT_EQ(read_bytes(s.path), "[b]\r\nj=1\r\n[c]");
    // The new key goes under the "[c]" header that the appended text just added.
    EXPECT_EQ(s.store.set_value("c", "x", "2"), k_change_done);
    EXPECT_EQ(read_bytes(s.path), "[b]\r\nj=1\r\n[c]\r\nx=2");
    s.store.replace_content("");
    EXPECT_EQ(read_bytes(s.path), "");
}

TEST(ConfigStoreContent, SaveContentRefusesTheHeldSettingsFile)
{
    StoreOverFile s("[a]\r\nk=1");
    EXPECT_FALSE(s.store.save_content()); // its own path, held open
    EXPECT_FALSE(s.store.save_content(s.path));
    // A different spelling of the same path is also refused, so the comparison is made on the
    // resolved file and not on the string.
    EXPECT_FALSE(s.store.save_content(s.folder.path() + "/./settings.ini"));
    EXPECT_TRUE(s.store.save_content(s.folder.file("copy.ini")));
    EXPECT_EQ(read_bytes(s.folder.file("copy.ini")), "[a]\r\nk=1");
    write_bytes(s.folder.file("longer.ini"), "something longer than the content");
    // A longer existing target is truncated to the content.
    EXPECT_TRUE(s.store.save_content(s.folder.file("longer.ini")));
    EXPECT_EQ(read_bytes(s.folder.file("longer.ini")), "[a]\r\nk=1");
    // The target's folder does not exist, so saving fails.
    EXPECT_FALSE(s.store.save_content(s.folder.file("missing/x.ini")));
}

TEST(ConfigStoreContent, MemoryModeReachesTheDiskOnlyThroughSaveContent)
{
    TempFolder folder;
    const std::string path = folder.file("settings.ini");
    write_bytes(path, "[a]\r\nk=1");
    ConfigStore store;
    ASSERT_TRUE(store.open_file(path, StoreMode::Memory));
    // In Memory mode the change stays in the content, and the file keeps its old bytes until
    // save_content.
    store.set_value("a", "k", "2");
    EXPECT_EQ(read_bytes(path), "[a]\r\nk=1");
    EXPECT_TRUE(store.save_content());
    EXPECT_EQ(read_bytes(path), "[a]\r\nk=2");

    write_bytes(path, "[b]\r\nj=3");
    // Reloading replaces the content with the file's current bytes, and later changes apply to the
    // reloaded text.
    store.reload_content();
    EXPECT_EQ(store.content_text(), "[b]\r\nj=3");
    Names out;
    EXPECT_EQ(store.list_keys(out), 1u); // the memory copy follows the reloaded content
    store.set_value("b", "j", "4");
    EXPECT_EQ(store.content_text(), "[b]\r\nj=4");

    std::filesystem::remove(path);
    store.reload_content(); // unreadable: unchanged
    EXPECT_EQ(store.content_text(), "[b]\r\nj=4");
}

TEST(ConfigStoreContent, ReloadShowsTheChangesOfTheStoreHoldingTheFile)
{
    StoreOverFile holder("[a]\r\nk=1");
    ConfigStore reader;
    // The reader does not get the file but keeps a copy of what it read, which does not follow the
    // holder's changes until it reloads.
    EXPECT_FALSE(reader.open_file(holder.path));
    holder.store.set_value("a", "k", "2");
    EXPECT_EQ(reader.get_value("a", "k", ""), "1");
    reader.reload_content();
    EXPECT_EQ(reader.get_value("a", "k", ""), "2");

    // The holder's reload reads back what it wrote itself, and later changes still reach the file.
    holder.store.reload_content(); // the holder reads its own file: nothing changes
    EXPECT_EQ(holder.store.content_text(), "[a]\r\nk=2");
    EXPECT_EQ(holder.store.set_value("a", "k", "3"), k_change_done);
    EXPECT_EQ(read_bytes(holder.path), "[a]\r\nk=3");
}

TEST(ConfigStoreFailure, KeyLineThatKeepsVanishingEndsTheChange)
{
    // Each pump puts back the content without the key line just added, so the change can never be
    // confirmed; set_value then stops with k_change_failed after two notices and leaves the store
    // no longer busy.
    StoreOverFile s("[s]");
    std::vector<StoreNotice> notices;
    s.store.set_notifier([&](const StoreNotice& notice) { notices.push_back(notice); });
    // Every search finds the section again without the key line just added.
    PumpHook hook([&] { s.store.replace_content("[s]"); });
    EXPECT_EQ(s.store.set_value("s", "k", "v"), k_change_failed);
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_FALSE(s.store.busy());
}
