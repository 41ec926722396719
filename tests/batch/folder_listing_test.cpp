#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "batch/folder_listing.h"
#include "text/pump_events.h"
#include "text/regex_object.h"
#include "text/unicode_conversion.h"

using namespace qj;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// A temporary folder holding the given plain files, a sub-folder with a file in it, and the result folder of an
// earlier run with a name that would pass every filter.
class ArticleFolder
{
public:
    explicit ArticleFolder(const Names& files)
    {
        std::string pattern = (fs::temp_directory_path() / "qj-listing-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        for (const auto& name : files)
            std::ofstream(path_ + "/" + name) << "x";
        fs::create_directories(path_ + "/翻译结果");
        std::ofstream(path_ + "/翻译结果/a.txt") << "x";
        fs::create_directories(path_ + "/sub.txt");
        std::ofstream(path_ + "/sub.txt/b.txt") << "x";
    }
    ~ArticleFolder() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

    // The names in a listing, in sorted order; a path outside the folder is kept whole, so it shows.
    Names names(const std::vector<std::string>& paths) const
    {
        Names names;
        for (const auto& p : paths)
            names.push_back(p.starts_with(path_ + "/") ? p.substr(path_.size() + 1) : p);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

const Names k_files = { "a.txt", "B.TXT", "c.txt.bak", "README", ".cfg", "page.htm", "page.html", "readme.txt",
    "reade.txt", "xreadme.txt.old", "readmme.txt", "x.htm;y.html", "中文.txt", "中.txt" };

Names sorted(Names names)
{
    std::sort(names.begin(), names.end());
    return names;
}

struct Case
{
    const char* filter; // UTF-8; the functions take it as a text
    Names expected;
};

} // namespace

TEST(ListFolderFiles, FilterRules)
{
    ArticleFolder folder(k_files);
    const Case cases[] = {
        { "*.txt", { "a.txt", "B.TXT", "readme.txt", "reade.txt", "readmme.txt", "中文.txt", "中.txt" } },
        { "*.HTM", { "page.htm" } }, // the name's end, not a pattern: «page.html» does not end in «.htm»
        { "*.*", k_files },
        { "*", k_files },
        { "", k_files },
        // Not anchored, and "?" stands for at most one character.
        { "read?e.txt", { "readme.txt", "reade.txt", "xreadme.txt.old" } },
        { "a*.txt", { "a.txt", "reade.txt", "readme.txt", "readmme.txt", "xreadme.txt.old" } },
        // "|" separates alternatives that may match anywhere.
        { "*.txt|*.htm",
            { "a.txt", "B.TXT", "c.txt.bak", "page.htm", "page.html", "readme.txt", "reade.txt", "xreadme.txt.old",
                "readmme.txt", "x.htm;y.html", "中文.txt", "中.txt" } },
        // ";" is no separator: only a name holding that very text passes.
        { "*.htm;*.html", { "x.htm;y.html" } },
        { "中文*", { "中文.txt" } },
        { "(1)", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(folder.names(list_folder_files(folder.path(), utf8_to_text(c.filter))), sorted(c.expected))
            << c.filter;
}

// The filter's pattern rule against the regular expression it stands for (wildcards turned into ".*" and ".?",
// ignoring case, unanchored), over random filters and names of a small alphabet with both letter cases, a
// line break, a Chinese character and one beyond the BMP.
TEST(WildcardPasses, SameAsTheRegularExpressionOfTheFilter)
{
    const std::vector<std::string> alphabet
        = { "a", "A", "b", ".", "\r", utf8_to_text("中"), utf8_to_text("😀"), "*", "?", "|" };
    std::mt19937 random(17);
    auto text = [&](int length, std::size_t kinds) {
        std::string out;
        for (int i = 0; i < length; ++i)
            out += alphabet[random() % kinds];
        return out;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string filter = text(static_cast<int>(random() % 7), alphabet.size());
        const std::string name = text(static_cast<int>(random() % 9), alphabet.size() - 3);
        RegexObject regex;
        regex.create(RegexObject::wildcard_to_pattern(filter), true, true, true);
        ASSERT_EQ(wildcard_passes(filter, name), regex.execute(name) > 0)
            << testing::PrintToString(filter) << " " << testing::PrintToString(name);
    }
}

TEST(WildcardPasses, ManyStarsOverALongNameStayLinear)
{
    // A backtracking matcher takes minutes here; the filter does not pass.
    const std::string name = "z" + std::string(250, 'a');
    EXPECT_FALSE(wildcard_passes("*a*a*a*a*a*a*a*a*z", name));
    EXPECT_TRUE(wildcard_passes("*a*a*a*a*a*a*a*a*z", "aaaaaaaaz"));
    EXPECT_TRUE(wildcard_passes("z*a?a", name));
}

TEST(FindFolderFiles, PlatformWildcardsOverWholeNamesIgnoringCase)
{
    ArticleFolder folder(k_files);
    const Case cases[] = {
        { "*.txt", { "a.txt", "B.TXT", "readme.txt", "reade.txt", "readmme.txt", "中文.txt", "中.txt" } },
        { "*.HTM", { "page.htm" } },
        // An empty filter is «*.*», which also takes names without a dot.
        { "", k_files },
        { "*.*", k_files },
        { "read*.*", { "README", "readme.txt", "reade.txt", "readmme.txt" } },
        { "read?e.txt", { "readme.txt" } },
        { "?.txt", { "a.txt", "B.TXT", "中.txt" } }, // "?" is one character, however many bytes it takes
        { "*.txt|*.htm", {} },
        { "*.htm;*.html", { "x.htm;y.html" } }, // no list separator: the name itself
        { "[ab].txt", { "a.txt", "B.TXT" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(folder.names(find_folder_files(folder.path(), utf8_to_text(c.filter))), sorted(c.expected))
            << c.filter;
}

TEST(FolderListing, OnlyPlainFilesDirectlyInTheFolderWithTheirOwnBytes)
{
    ArticleFolder folder({ "a.txt", "\xFF\xFE.txt" });
    const std::string raw = "\xFF\xFE.txt"; // no UTF-8: listed under its own bytes all the same
    fs::create_symlink(folder.path() + "/a.txt", folder.path() + "/link.txt");
    fs::create_symlink(folder.path() + "/sub.txt", folder.path() + "/dirlink.txt");
    ASSERT_EQ(mkfifo((folder.path() + "/pipe.txt").c_str(), 0600), 0); // reading it would never end

    const Names expected = sorted({ "a.txt", raw, "link.txt" });
    EXPECT_EQ(folder.names(list_folder_files(folder.path(), "*.txt")), expected);
    EXPECT_EQ(folder.names(list_folder_files(folder.path(), "*.t?t")), Names {}); // "?" literal in «*.ext»
    EXPECT_EQ(folder.names(list_folder_files(folder.path() + "/", "*")), expected);
    EXPECT_EQ(folder.names(find_folder_files(folder.path(), "*.txt")), expected);
    EXPECT_EQ(folder.names(find_folder_files(folder.path() + "/", "")), expected);
}

TEST(FolderListing, UnreadableFolderGivesNothing)
{
    ArticleFolder folder({ "a.txt" });
    for (const std::string& path : { folder.path() + "/missing", folder.path() + "/a.txt", std::string() }) {
        EXPECT_TRUE(list_folder_files(path, "*.*").empty()) << path;
        EXPECT_TRUE(find_folder_files(path, "*.*").empty()) << path;
    }
    if (geteuid() != 0) { // root reads any folder
        chmod(folder.path().c_str(), 0);
        EXPECT_TRUE(list_folder_files(folder.path(), "*.*").empty());
        EXPECT_TRUE(find_folder_files(folder.path(), "*.*").empty());
        chmod(folder.path().c_str(), 0700);
    }
}

TEST(FolderListing, InterfaceHandlesEventsWhileListing)
{
    ArticleFolder folder({ "a.txt", "b.txt", "c.htm" });
    int pumped = 0;
    set_pump_events_hook([&] { ++pumped; });
    list_folder_files(folder.path(), "*.txt");
    const int after_own_rules = pumped;
    find_folder_files(folder.path(), "*.txt");
    set_pump_events_hook({});
    EXPECT_EQ(after_own_rules, 3); // after each file, passing or not
    EXPECT_EQ(pumped - after_own_rules, 2); // after each file found
}
