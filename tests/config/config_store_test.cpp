/*
 * Tests ConfigStore, which holds a settings text of [section] headers and key=value lines, usually
 * backed by a file. It changes the text through set_value, delete_entry, rename_section and
 * rename_key, each returning a status code, and offers typed reads and writes on the section
 * picked with select_section. StoreOverFile opens a store over a temporary file, so each case can
 * compare content_text with the file's bytes. Further tests cover foreign line ends, a random run
 * checked against FormatModel, changes queued from an event hook, a lock file between stores,
 * read-only files and writes that survive a kill.
 */
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config_store.h"
#include "store_test_support.h"

using namespace qj;
using qj::testing::gbk;
using qj::testing::PumpHook;
using qj::testing::read_bytes;
using qj::testing::TempFolder;
using qj::testing::write_bytes;
using qj::testing::WriteRefusal;

namespace {

// Puts CR LF between lines and none after the last, matching a file the store builds from nothing;
// FormatModel's text depends on this.
std::string join_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += lines[i];
    }
    return text;
}

// A store in File mode over a file of the given bytes.
struct StoreOverFile
{
    // Declared before path and store, so path can be built from it. It is also destroyed after the
    // store, which may still hold the file and its lock file.
    TempFolder folder;
    std::string path = folder.file("settings.ini");
    ConfigStore store;

    // With write_first false the file does not exist, so open_file has to create it. The body runs
    // after every member is built, so path is ready for open_file.
    explicit StoreOverFile(std::string_view bytes = {}, bool write_first = true, bool in_memory = false)
        : folder(in_memory)
    {
        if (write_first)
            write_bytes(path, bytes);
        opened = store.open_file(path);
    }
    std::string file_bytes() const { return read_bytes(path); }
    // Tests assert this before acting, since a failed open leaves the store working from memory.
    bool opened = false;
};

} // namespace

// Each new key is inserted directly under its header, so the file lists the keys in the reverse of
// the order they were written.
TEST(ConfigStoreFile, MainWindowFirstSaveWritesTheSevenLinesIntoAnEmptyFile)
{
    StoreOverFile s({}, false);
    ASSERT_TRUE(s.opened);
    EXPECT_TRUE(std::filesystem::exists(s.path)); // created at opening
    s.store.select_section(gbk("主界面"));
    EXPECT_TRUE(s.store.write_logical(gbk("普通模式(句子翻译)"), true));
    EXPECT_TRUE(s.store.write_logical(gbk("专业模式(词组翻译)"), false));
    EXPECT_TRUE(s.store.write_number(gbk("来源语言"), 0));
    EXPECT_TRUE(s.store.write_number(gbk("目标语言"), 2));
    EXPECT_TRUE(s.store.write_number(gbk("翻译选项"), 0));
    EXPECT_TRUE(s.store.write_text(gbk("最少字数"), "0"));

    const std::string expected = gbk("[主界面]\r\n最少字数=0\r\n翻译选项=0\r\n目标语言=2\r\n来源语言=0\r\n"
                                     "专业模式(词组翻译)=假\r\n普通模式(句子翻译)=真");
    EXPECT_EQ(s.file_bytes(), expected);
    EXPECT_EQ(s.store.content_text(), expected);

    // A later run reads them back.
    s.store.close_file();
    // The first store must close before this open; while it holds the lock a second store is
    // refused, as a later test shows.
    ConfigStore next;
    ASSERT_TRUE(next.open_file(s.path));
    next.select_section(gbk("主界面"));
    // Each default is the opposite of the stored value, so a passing check proves the value came
    // from the file.
    EXPECT_TRUE(next.read_logical(gbk("普通模式(句子翻译)"), false));
    EXPECT_FALSE(next.read_logical(gbk("专业模式(词组翻译)"), true));
    EXPECT_EQ(next.read_number(gbk("目标语言"), 7), 2);
    EXPECT_EQ(next.read_text(gbk("最少字数"), "5"), "0");
}

// The inode and the nanoseconds of the modification time are compared around open_file, so even a
// rewrite with identical bytes would be caught.
TEST(ConfigStoreFile, OpeningNeitherTruncatesNorRewritesAndAChangeLeavesEveryOtherByte)
{
    const std::string original = "junk line\r\n[a]\r\nk=1\r\n[b]\r\nj=2";
    TempFolder folder;
    const std::string path = folder.file("settings.ini");
    write_bytes(path, original);
    struct stat written
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &written), 0);

    ConfigStore store;
    ASSERT_TRUE(store.open_file(path));
    struct stat opened
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &opened), 0);
    EXPECT_EQ(opened.st_ino, written.st_ino); // the same file, untouched
    EXPECT_EQ(opened.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
    EXPECT_EQ(read_bytes(path), original);
    EXPECT_EQ(store.content_text(), original);

    // Each change brings a new file whose bytes differ from the old ones in the changed value only.
    EXPECT_EQ(store.set_value("a", "k", "22"), 0);
    // An empty value keeps the key and its equals sign. The junk line above the first header comes
    // through both changes.
    EXPECT_EQ(store.set_value("b", "j", ""), 0);
    EXPECT_EQ(read_bytes(path), "junk line\r\n[a]\r\nk=22\r\n[b]\r\nj=");
}

namespace {

// One row of the format table. act runs reads and changes and returns their results joined, and
// after is the text both content_text and the file must hold.
struct EdgeCase
{
    const char* name;
    std::string before;
    std::function<std::string(ConfigStore&)> act; // gives a code or a value read
    std::string result;
    std::string after;
};

// Status codes in these tables: 0 for success, 1 when the section is missing, 2 when the section
// exists but the key does not.
std::string code(int value) { return std::to_string(value); }

// Joins results in the order written: the elements of a braced list are evaluated left to right.
std::string cat(std::initializer_list<std::string> parts)
{
    std::string joined;
    for (const auto& part : parts)
        joined += part;
    return joined;
}

} // namespace

// Each row starts from a fresh file. A header must begin its line but may carry text after its
// bracket, and a key must be followed directly by "=". Only the first of duplicate headers is
// used, and lines above the first header belong to no section.
TEST(ConfigStoreFile, EdgeCasesOfTheFormat)
{
    const std::string zhu = gbk("主界面");
    const EdgeCase cases[] = {
        { "empty value reads as empty", "[s]\r\nk=", [](ConfigStore& c) { return c.get_value("s", "k", "d"); }, "",
            "[s]\r\nk=" },
        { "empty value with default_if_empty",
            "[s]\r\nk=", [](ConfigStore& c) { return c.get_value("s", "k", "d", true); }, "d", "[s]\r\nk=" },
        { "missing key reads as default", "[s]\r\nj=1", [](ConfigStore& c) { return c.get_value("s", "k", "d"); }, "d",
            "[s]\r\nj=1" },
        { "missing section reads as default", "[t]\r\nk=1", [](ConfigStore& c) { return c.get_value("s", "k", "d"); },
            "d", "[t]\r\nk=1" },
        { "entry on the first line is never found", "k=1\r\n[s]",
            [](ConfigStore& c) {
                // k=1 sits above every header, so the read gives the default; set_value then adds
                // k under [s] with a CR LF in front, since [s] is the last line.
                return cat({ c.get_value("s", "k", "d"), code(c.set_value("s", "k", "2")) });
            },
            "d0", "k=1\r\n[s]\r\nk=2" },
        { "text after the header's bracket", gbk("[主界面] x\r\nk=1"),
            [&](ConfigStore& c) {
                return cat({ c.get_value(zhu, "k", "d"), code(c.set_value(zhu, "k", "2")) });
            },
            "10", gbk("[主界面] x\r\nk=2") },
        { "header that does not start a line", gbk("x[主界面]\r\nk=1"),
            [&](ConfigStore& c) {
                // "x[...]" does not begin its line, so it is no header: the read fails, and the
                // set appends a new section after a CR LF.
                return cat({ c.get_value(zhu, "k", "d"), code(c.set_value(zhu, "k", "2")) });
            },
            "d0", gbk("x[主界面]\r\nk=1\r\n[主界面]\r\nk=2") },
        { "key with blanks around its equals sign", gbk("[s]\r\n来源语言 = 0"),
            [](ConfigStore& c) { return c.get_value("s", gbk("来源语言"), "d"); }, "d", gbk("[s]\r\n来源语言 = 0") },
        { "same key in two sections", "[a]\r\nk=1\r\n[b]\r\nk=2",
            [](ConfigStore& c) {
                // A section's search stops at the next header, so [b]'s k never answers for [a],
                // and the set changes only [b].
                return cat(
                    { c.get_value("a", "k", "d"), c.get_value("b", "k", "d"), code(c.set_value("b", "k", "3")) });
            },
            "120", "[a]\r\nk=1\r\n[b]\r\nk=3" },
        { "key only in a later section", "[a]\r\nj=0\r\n[b]\r\nk=2",
            [](ConfigStore& c) {
                // The search for k in [a] stops at [b]; the new k goes directly below [a]'s
                // header, above the older j.
                return cat({ c.get_value("a", "k", "d"), code(c.set_value("a", "k", "5")) });
            },
            "d0", "[a]\r\nk=5\r\nj=0\r\n[b]\r\nk=2" },
        { "section followed directly by another header", "[a]\r\n[b]\r\nk=1",
            [](ConfigStore& c) {
                // [a] holds no lines before [b], so the delete and the rename both return 2, and
                // the set puts k under [a] without touching [b]'s k.
                return cat({ c.get_value("a", "k", "d"), code(c.delete_entry("a", "k")),
                    code(c.rename_key("a", "k", "z")), code(c.set_value("a", "k", "2")) });
            },
            "d220", "[a]\r\nk=2\r\n[b]\r\nk=1" },
        { "duplicate headers: reads and writes use the first", "[a]\r\nk=1\r\n[a]\r\nk=2",
            [](ConfigStore& c) {
                return cat({ c.get_value("a", "k", "d"), code(c.set_value("a", "k", "3")) });
            },
            "10", "[a]\r\nk=3\r\n[a]\r\nk=2" },
        { "duplicate headers: rename and delete use the first", "[a]\r\nk=1\r\n[a]\r\nk=2",
            [](ConfigStore& c) {
                // The rename changes only the first [a]. delete_entry("a") then finds the second
                // [a], the last section, and keeps the CR LF in front of it.
                return cat({ code(c.rename_section("a", "c")), code(c.delete_entry("a")) });
            },
            "00", "[c]\r\nk=1\r\n" },
        { "deleting the last section keeps the line break in front", "[a]\r\nk=1\r\n[b]\r\nj=2",
            [](ConfigStore& c) {
                // The CR LF that ended [a]'s last line stays after [b] goes, and an appended
                // section always gets a CR LF in front, hence the empty line.
                return cat({ code(c.delete_entry("b")), code(c.set_value("c", "x", "1")) });
            },
            "00", "[a]\r\nk=1\r\n\r\n[c]\r\nx=1" },
        { "deleting the only section empties the file", "[a]\r\nk=1",
            [](ConfigStore& c) {
                // Once the text is empty, the new section is written with no line break in front.
                return cat({ code(c.delete_entry("a")), code(c.set_value("c", "x", "1")) });
            },
            "00", "[c]\r\nx=1" },
        { "deleting a section before a last header without keys", "[a]\r\nk=1\r\n[b]",
            [](ConfigStore& c) { return code(c.delete_entry("a")); }, "0", "[b]" },
        { "deleting the last key keeps the header", "[a]\r\nk=1",
            [](ConfigStore& c) { return code(c.delete_entry("a", "k")); }, "0", "[a]" },
        { "deleting a key in the middle", "[a]\r\nk=1\r\nj=2\r\n[b]",
            [](ConfigStore& c) { return code(c.delete_entry("a", "k")); }, "0", "[a]\r\nj=2\r\n[b]" },
        { "deleting what is missing", "[a]\r\nk=1\r\n[b]\r\nj=2",
            [](ConfigStore& c) {
                return cat({ code(c.delete_entry("c")), code(c.delete_entry("a", "j")) });
            },
            "12", "[a]\r\nk=1\r\n[b]\r\nj=2" },
        { "renaming a section onto an existing name", "[a]\r\nk=1\r\n[b]\r\nk=2",
            [](ConfigStore& c) {
                // Renaming onto an existing name is allowed and leaves two [a] headers. A read
                // finds the first one, so "1" comes back, and renaming the missing x gives 1.
                return cat(
                    { code(c.rename_section("b", "a")), code(c.rename_section("x", "y")), c.get_value("a", "k", "d") });
            },
            "011", "[a]\r\nk=1\r\n[a]\r\nk=2" },
        { "renaming a key", "[a]\r\nk=1\r\nj=2",
            [](ConfigStore& c) {
                // The new key may be any bytes, here a multi-byte character. A missing key in [a]
                // gives 2 and the missing section b gives 1.
                return cat({ code(c.rename_key("a", "j", gbk("键"))), code(c.rename_key("a", "q", "r")),
                    code(c.rename_key("b", "k", "r")) });
            },
            "021", gbk("[a]\r\nk=1\r\n键=2") },
        { "a line break in a raw value splits the entry", "[a]\r\nk=0",
            [](ConfigStore& c) {
                // set_value writes the value exactly as given, so an embedded CR LF creates a
                // separate entry j; write_text marks line breaks instead, as the typed tests show.
                return cat({ code(c.set_value("a", "k", "1\r\nj=2")), c.get_value("a", "j", "d") });
            },
            "02", "[a]\r\nk=1\r\nj=2" },
        // A CR or LF is never the second byte of a character: the value of j ends at its line, and writing it
        // cannot take the line of k with it.
        { "a line break ends the line also behind a lone lead byte", "[s]\r\nj=\xB0\r\nk=1",
            [](ConfigStore& c) {
                return cat({ c.get_value("s", "k", "d"), "|", c.get_value("s", "j", "d"), "|",
                    code(c.set_value("s", "j", "2")) });
            },
            "1|\xB0|0", "[s]\r\nj=2\r\nk=1" },
        { "a value that looks like a header", "[a]\r\nk=0",
            [](ConfigStore& c) {
                // A line counts as a header only when it starts with "[", and k's line starts with
                // "k=", so section b stays missing.
                return cat({ code(c.set_value("a", "k", "[b]")), c.get_value("b", "k", "d") });
            },
            "0d", "[a]\r\nk=[b]" },
    };
    // The content, the file and the row's after text must all agree, so a change that reached only
    // memory or only the disk fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreOverFile s(c.before);
        ASSERT_TRUE(s.opened);
        EXPECT_EQ(c.act(s.store), c.result);
        EXPECT_EQ(s.store.content_text(), c.after);
        EXPECT_EQ(s.file_bytes(), c.after);
    }
}

// A header is found only right after a CR LF, so "[a]" at position 1 is never returned. The result
// is the bracket's position, two past the start of the CR LF (16 gives 18), and a range from -5 to
// 0 gives -1.
TEST(ConfigStoreFile, FindNextHeaderNeedsALineThatBeginsAndEndsWithBrackets)
{
    // 1-based: the CR LF in front of "[b] x" starts at 9, the one in front of "[c]" at 16, "[c]" itself at 18.
    const std::string text = "[a]\r\nk=1\r\n[b] x\r\n[c]\r\n[d";
    StoreOverFile s(text);
    struct Case
    {
        long from, to, expected;
    };
    const Case cases[] = {
        { 1, 100, 18 }, // "[b] x" does not end with "]"
        { 1, 16, -1 }, // the CR LF must start before `to`
        { 1, 17, 18 },
        { 16, 17, 18 },
        { 17, 100, -1 }, // "[d" has no closing bracket
        { -5, 0, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.store.find_next_header(c.from, c.to), c.expected) << c.from << ".." << c.to;
}

namespace {

// The format as lines: what every change should do to the settings text, written independently of the store.
class FormatModel
{
public:
    // The model starts as one empty line, so an untouched model's text is empty.
    std::string text() const { return join_lines(lines_); }

    // A missing section is appended at the end, except that the single empty line of an empty text
    // is replaced, so no line break comes first. A missing key is inserted directly under the
    // header, and then its line is rewritten as key=value. The result is always 0.
    int set(const std::string& section, const std::string& key, const std::string& value)
    {
        long header = find_section(section);
        if (header < 0) {
            // Only an empty text is one empty line. After the last section is deleted, the model
            // ends in an empty line, and an append then produces the empty line the edge cases
            // show.
            if (lines_.size() == 1 && lines_[0].empty())
                lines_[0] = "[" + section + "]";
            else
                lines_.push_back("[" + section + "]");
            header = static_cast<long>(lines_.size()) - 1;
        }
        long line = find_key(header, key);
        if (line < 0) {
            line = header + 1;
            lines_.insert(lines_.begin() + line, key + "=");
        }
        lines_[line] = key + "=" + value;
        return 0;
    }

    std::string get(const std::string& section, const std::string& key, const std::string& fallback) const
    {
        const long header = find_section(section);
        const long line = header < 0 ? -1 : find_key(header, key);
        // find_key matches only lines that start with the key and "=", so cutting off key.size() +
        // 1 bytes leaves exactly the value.
        return line < 0 ? fallback : lines_[line].substr(key.size() + 1);
    }

    // An empty key removes the whole section. For the last section, the lines are cut back to the
    // header and the header is cleared, keeping the CR LF in front of it. Otherwise the header and
    // its lines up to the next header go. Returns 1 for a missing section and 2 for a missing key.
    int remove(const std::string& section, const std::string& key)
    {
        const long header = find_section(section);
        if (header < 0)
            return 1;
        const long end = section_end(header);
        if (key.empty()) {
            if (end == static_cast<long>(lines_.size())) {
                lines_.resize(header + 1);
                lines_[header].clear();
            } else {
                lines_.erase(lines_.begin() + header, lines_.begin() + end);
            }
            return 0;
        }
        const long line = find_key(header, key);
        if (line < 0)
            return 2;
        lines_.erase(lines_.begin() + line);
        return 0;
    }

    int rename_section(const std::string& old_name, const std::string& new_name)
    {
        const long header = find_section(old_name);
        if (header < 0)
            return 1;
        // The header matched "[" + old_name + "]" as a prefix, so skipping old_name.size() + 1
        // bytes keeps the closing bracket and any text after it.
        lines_[header] = "[" + new_name + lines_[header].substr(old_name.size() + 1);
        return 0;
    }

    int rename_key(const std::string& section, const std::string& old_key, const std::string& new_key)
    {
        const long header = find_section(section);
        if (header < 0)
            return 1;
        const long line = find_key(header, old_key);
        if (line < 0)
            return 2;
        // Keeps "=value" and everything after it; only the key in front changes.
        lines_[line] = new_key + lines_[line].substr(old_key.size());
        return 0;
    }

private:
    static bool is_header(const std::string& line)
    {
        // Used only to find where a section ends, so a line such as "[x=y]", made from key "[x"
        // and value "y]", also ends a section.
        return !line.empty() && line.front() == '[' && line.back() == ']';
    }

    long find_section(const std::string& name) const
    {
        // The header is matched as a line prefix, so text after the bracket is allowed, and the
        // first match wins, as in the store's rule for duplicate headers.
        const std::string pattern = "[" + name + "]";
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].starts_with(pattern))
                return static_cast<long>(i);
        }
        return -1;
    }

    long section_end(long header) const
    {
        for (std::size_t i = header + 1; i < lines_.size(); ++i) {
            if (is_header(lines_[i]))
                return static_cast<long>(i);
        }
        return static_cast<long>(lines_.size());
    }

    // The first line after the header that starts with the key, when no header line comes between.
    long find_key(long header, const std::string& key) const
    {
        // The search runs past the section's end and then rejects a match beyond it, which gives
        // the same result as stopping at the end.
        for (std::size_t i = header + 1; i < lines_.size(); ++i) {
            if (lines_[i].starts_with(key + "="))
                return static_cast<long>(i) < section_end(header) ? static_cast<long>(i) : -1;
        }
        return -1;
    }

    std::vector<std::string> lines_ { "" };
};

} // namespace

TEST(ConfigStoreFile, FileEqualsContentAndModelAfterEveryChangeOfARandomSequence)
{
    // Sections "a" and "ab" share a prefix, and the values include "=", brackets and the
    // line-break mark, so loose matching in the store would show up as a difference.
    const std::vector<std::string> sections = { "a", "b", "ab", gbk("主界面"), gbk("主界面.尺寸") };
    // "k" is a prefix of "kk"; "[x" makes a header line out of an entry whose value ends with "]".
    const std::vector<std::string> keys = { "k", "kk", gbk("来源语言"), "a", "[x" };
    const std::vector<std::string> values
        = { "", "0", "12", "x=y", "[b]", "y]", gbk("真"), gbk("a┊*┊b"), "=", gbk(" 中文 ") };
    // Twelve seeded runs of 250 steps. After each step, the code, content_text and the file must
    // equal the model, so the first operation that diverges is named in the failure.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&random](const std::vector<std::string>& pool) {
            return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
        };
        // The file does not exist at the start, so the store and the model both begin from an
        // empty text.
        StoreOverFile s({}, false, true);
        ASSERT_TRUE(s.opened);
        FormatModel model;
        for (int step = 0; step < 250; ++step) {
            const std::string section = pick(sections);
            const std::string key = pick(keys);
            std::string operation;
            int expected = 0;
            int actual = 0;
            // Out of ten draws, four set a value, one each deletes a key, deletes a section,
            // renames a section or renames a key, and two read.
            switch (std::uniform_int_distribution<int>(0, 9)(random)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const std::string value = pick(values);
                operation = "set " + section + "/" + key + "=" + value;
                expected = model.set(section, key, value);
                actual = s.store.set_value(section, key, value);
                break;
            }
            case 4:
                operation = "delete key " + section + "/" + key;
                expected = model.remove(section, key);
                actual = s.store.delete_entry(section, key);
                break;
            case 5:
                operation = "delete section " + section;
                expected = model.remove(section, "");
                actual = s.store.delete_entry(section);
                break;
            case 6: {
                const std::string new_name = pick(sections);
                operation = "rename section " + section + " to " + new_name;
                expected = model.rename_section(section, new_name);
                actual = s.store.rename_section(section, new_name);
                break;
            }
            case 7: {
                const std::string new_key = pick(keys);
                operation = "rename key " + section + "/" + key + " to " + new_key;
                expected = model.rename_key(section, key, new_key);
                actual = s.store.rename_key(section, key, new_key);
                break;
            }
            default:
                operation = "read " + section + "/" + key;
                // A read changes nothing and leaves expected and actual at 0, so the checks below
                // still compare text and file.
                EXPECT_EQ(s.store.get_value(section, key, "?"), model.get(section, key, "?"));
                break;
            }
            ASSERT_EQ(actual, expected) << operation;
            ASSERT_EQ(s.store.content_text(), model.text()) << operation;
            ASSERT_EQ(s.file_bytes(), model.text()) << operation;
        }
    }
}

// The typed writers turn values into text. Line breaks in text become the marker sequence, the
// number becomes a decimal, the boolean a single character, and the date a pattern with a unit
// character after each part.
TEST(ConfigStoreTyped, ValuesRoundTripThroughTheFile)
{
    StoreOverFile s;
    s.store.select_section("t");
    const DateTime moment { 2024, 2, 29, 13, 0, 9 };
    EXPECT_TRUE(s.store.write_text("text", "line 1\r\nline 2\rlone\nlf"));
    EXPECT_TRUE(s.store.write_number("number", -0.125));
    EXPECT_TRUE(s.store.write_logical("yes", true));
    EXPECT_TRUE(s.store.write_datetime("when", moment));
    EXPECT_EQ(s.file_bytes(),
        gbk("[t]\r\nwhen=2024年2月29日13时0分9秒\r\nyes=真\r\nnumber=-0.125\r\n"
            "text=line 1┊*┊line 2┊*┊lone┊*┊lf"));

    // A lone CR or LF would end the value's line: it is marked as well and reads back as CR LF.
    EXPECT_EQ(s.store.read_text("text", ""), "line 1\r\nline 2\r\nlone\r\nlf");
    EXPECT_EQ(s.store.read_number("number", 0), -0.125);
    EXPECT_TRUE(s.store.read_logical("yes", false));
    EXPECT_EQ(s.store.read_datetime("when", {}), moment);
    // Missing keys give the defaults, after one conversion each way.
    EXPECT_EQ(s.store.read_text("none", "a\r\nb"), "a\r\nb");
    // A default goes through the same conversions as a stored number and comes back rounded to the
    // twelve decimals the expected value has.
    EXPECT_EQ(s.store.read_number("none", 1.23456789012345678), 1.234567890123);
    EXPECT_TRUE(s.store.read_logical("none", true));
    EXPECT_EQ(s.store.read_datetime("none", moment), moment);
    // 2023 has no 29 February, so even the default fails to convert, and the empty DateTime comes
    // back.
    EXPECT_EQ(s.store.read_datetime("none", DateTime { 2023, 2, 29 }), DateTime {}); // no such day
}

// A number is read from a leading run of digits: "12abc" gives 12 and "abc" gives 0, not the
// default, and full-width digits count too. read_logical takes only the stored boolean characters,
// so "true" reads false despite a true default, while read_logical_lenient accepts it. An
// impossible month gives the empty DateTime.
TEST(ConfigStoreTyped, StoredTextsReadAsTheirKinds)
{
    StoreOverFile s(gbk("[t]\r\nabc=abc\r\nmixed=12abc\r\nwide=１２\r\nbool=true\r\nyes=真\r\nno=假\r\n"
                        "marked=x┊*┊y\r\nday=2024年1月5日\r\nbad=2024年13月5日"));
    s.store.select_section("t");
    EXPECT_EQ(s.store.read_number("abc", 9), 0);
    EXPECT_EQ(s.store.read_number("mixed", 9), 12);
    EXPECT_EQ(s.store.read_number("wide", 9), 12);
    EXPECT_FALSE(s.store.read_logical("bool", true));
    EXPECT_TRUE(s.store.read_logical_lenient("bool", false));
    EXPECT_TRUE(s.store.read_logical("yes", false));
    EXPECT_FALSE(s.store.read_logical_lenient("no", true));
    EXPECT_EQ(s.store.read_text("marked", ""), "x\r\ny");
    EXPECT_EQ(s.store.read_datetime("day", {}), (DateTime { 2024, 1, 5 }));
    EXPECT_EQ(s.store.read_datetime("bad", DateTime { 2000, 1, 1 }), DateTime {});
}

// busy() is true while a change runs, and the PumpHook is called during it. Changes requested from
// the hook are queued: the typed write returns false, set_value returns k_change_queued, and
// pending() holds both. They run in order once the outer change is done, and each lands directly
// under the header, which gives the file order seen below.
TEST(ConfigStoreQueue, ChangeFromAnEventHandlerDuringASearchIsQueuedAndCarriedOutNext)
{
    StoreOverFile s;
    s.store.select_section("s");
    int hook_calls = 0;
    bool inner_write = true;
    int inner_code = -2;
    std::size_t waiting = 0;
    PumpHook hook([&] {
        // Only the first hook call during a change makes requests; later calls, including those
        // during the queued changes, do nothing.
        if (!s.store.busy() || hook_calls++ > 0)
            return;
        inner_write = s.store.write_text("inner", "1");
        inner_code = s.store.set_value("s", "other", "2");
        waiting = s.store.pending().size();
    });
    EXPECT_TRUE(s.store.write_text("outer", "x"));
    EXPECT_FALSE(inner_write);
    EXPECT_EQ(inner_code, k_change_queued);
    EXPECT_EQ(waiting, 2u);
    EXPECT_TRUE(s.store.pending().empty());
    EXPECT_FALSE(s.store.busy());
    // The outer change went first, then the queued ones in their order.
    EXPECT_EQ(s.file_bytes(), "[s]\r\nother=2\r\ninner=1\r\nouter=x");
    EXPECT_EQ(s.store.run_pending(), k_change_failed); // nothing left to do
}

// Each queued request returns 3. They then run in order, each on the text left by the ones before:
// the delete of bb's j works only because the rename to bb ran first.
TEST(ConfigStoreQueue, EveryQueuedChangeKindIsCarriedOut)
{
    StoreOverFile s("[a]\r\nk=1\r\n[b]\r\nj=2\r\n[c]");
    bool queued = false;
    std::vector<int> codes;
    PumpHook hook([&] {
        if (!s.store.busy() || queued)
            return;
        queued = true;
        codes.push_back(s.store.rename_key("a", "k", "kk"));
        codes.push_back(s.store.delete_entry("c"));
        codes.push_back(s.store.rename_section("b", "bb"));
        codes.push_back(s.store.delete_entry("bb", "j"));
    });
    EXPECT_EQ(s.store.set_value("a", "z", "0"), k_change_done);
    EXPECT_EQ(codes, (std::vector<int> { 3, 3, 3, 3 }));
    EXPECT_EQ(s.file_bytes(), "[a]\r\nz=0\r\nkk=1\r\n[bb]\r\n");
}

// Opening takes a lock file beside the settings file. A second store that finds the lock is
// refused and reports held_elsewhere, yet it still loads the bytes for reading and keeps its
// changes in memory. After the holder closes, its next change takes the lock, reads the current
// file and makes every remembered change again, so j=3 from the first store survives beside k=2
// and [t].
TEST(ConfigStoreFile, SecondStoreKeepsItsChangesInMemoryAndMakesThemAgainWhenItTakesTheFileOver)
{
    StoreOverFile first("[s]\r\nk=1");
    ASSERT_TRUE(first.opened);
    EXPECT_EQ(first.store.file_access(), FileAccess::writing);
    EXPECT_TRUE(std::filesystem::exists(first.path + ".lock"));

    ConfigStore second;
    EXPECT_FALSE(second.open_file(first.path));
    EXPECT_EQ(second.file_access(), FileAccess::held_elsewhere);
    EXPECT_FALSE(second.has_file());
    EXPECT_EQ(second.get_value("s", "k", "d"), "1"); // what could be read serves the reads
    EXPECT_EQ(second.set_value("s", "k", "2"), k_change_done); // in its memory only
    EXPECT_EQ(second.set_value("t", "x", "9"), k_change_done);
    EXPECT_EQ(second.get_value("s", "k", "d"), "2");
    EXPECT_EQ(first.file_bytes(), "[s]\r\nk=1");

    EXPECT_EQ(first.store.set_value("s", "j", "3"), k_change_done);
    EXPECT_EQ(first.file_bytes(), "[s]\r\nj=3\r\nk=1");

    // The first one ends: the second one's next change takes the file over, on top of what the first one left.
    first.store.close_file();
    EXPECT_EQ(second.set_value("s", "z", "0"), k_change_done);
    EXPECT_EQ(second.file_access(), FileAccess::writing);
    EXPECT_EQ(first.file_bytes(), "[s]\r\nz=0\r\nj=3\r\nk=2\r\n[t]\r\nx=9");
    EXPECT_EQ(second.content_text(), first.file_bytes());

    // The lock now belongs to the second store.
    ConfigStore third;
    EXPECT_FALSE(third.open_file(first.path));
    EXPECT_EQ(third.file_access(), FileAccess::held_elsewhere);
}

// After release_file the store still answers reads from memory, and another store may open the
// file. Even once that store closes, later changes stay in memory, and the file keeps the bytes it
// had.
TEST(ConfigStoreFile, ReleasedFileIsHeldByTheNextStoreAndNoLongerWritten)
{
    StoreOverFile first("[s]\r\nk=1");
    first.store.release_file();
    EXPECT_EQ(first.store.file_access(), FileAccess::released);
    EXPECT_EQ(first.store.get_value("s", "k", "d"), "1");

    ConfigStore next;
    EXPECT_TRUE(next.open_file(first.path));
    EXPECT_EQ(first.store.set_value("s", "k", "2"), k_change_done); // in memory only, even with the file free
    next.close_file();
    EXPECT_EQ(first.store.set_value("s", "k", "3"), k_change_done);
    EXPECT_EQ(first.file_bytes(), "[s]\r\nk=1");
    EXPECT_EQ(first.store.get_value("s", "k", "d"), "3");
}

namespace {

struct HostileFile
{
    const char* name;
    std::string before; // the file's bytes
    std::function<std::string(ConfigStore&)> act; // gives the values read and the change codes
    std::string result;
    std::string after; // the file's bytes after the changes
};

} // namespace

// Reads accept CR LF, LF or a lone CR as a line end. A replaced value keeps its line's own end. A
// new entry goes in as CR LF plus key=value right after the header's text, so the header's old
// line end now ends the new line. A leading byte-order mark is kept out of content_text and
// written back in front.
TEST(ConfigStoreFile, HostileLineEndsAndMarksReadAsTheirLinesAndChangesStayOnTheirOwnLine)
{
    const std::string bom = "\xEF\xBB\xBF";
    // What the program writes: the lines of the main window's first save.
    const std::string saved = gbk("[主界面]\r\n最少字数=0\r\n翻译选项=0\r\n目标语言=2\r\n来源语言=0\r\n"
                                  "专业模式(词组翻译)=假\r\n普通模式(句子翻译)=真");
    const std::string zhu = gbk("主界面");
    const std::string normal = gbk("普通模式(句子翻译)");
    const std::string service = gbk("翻译服务");
    const std::string proxy = gbk("代理");
    const HostileFile cases[] = {
        { "LF only", gbk("[主界面]\n来源语言=3\n目标语言=5\n[翻译服务]\n代理=127.0.0.1:8080\n"),
            [&](ConfigStore& c) {
                // The LF after the header moves behind the new entry, which is why only the header
                // line ends in CR LF afterwards.
                return cat({ c.get_value(zhu, gbk("来源语言"), "d"), "|", c.get_value(zhu, gbk("目标语言"), "d"), "|",
                    c.get_value(service, proxy, "d"), "|", code(c.set_value(zhu, gbk("来源语言"), "4")),
                    code(c.set_value(zhu, gbk("最少字数"), "0")) });
            },
            "3|5|127.0.0.1:8080|00",
            gbk("[主界面]\r\n最少字数=0\n来源语言=4\n目标语言=5\n[翻译服务]\n代理=127.0.0.1:8080\n") },
        { "appended with printf >>", saved + gbk("\n[翻译服务]\n代理=127.0.0.1:8080\n"),
            [&](ConfigStore& c) {
                // A CR LF file with LF lines appended: each replaced value keeps the line end its
                // line already had.
                return cat({ c.get_value(zhu, normal, "d"), "|", c.get_value(service, proxy, "d"), "|",
                    code(c.set_value(zhu, normal, gbk("假"))), code(c.set_value(service, proxy, "10.0.0.1:1")) });
            },
            gbk("真|127.0.0.1:8080|00"),
            gbk("[主界面]\r\n最少字数=0\r\n翻译选项=0\r\n目标语言=2\r\n来源语言=0\r\n专业模式(词组翻译)=假\r\n"
                "普通模式(句子翻译)=假\n[翻译服务]\n代理=10.0.0.1:1\n") },
        { "mixed, with a lone CR", "[a]\r\nk=1\nj=2\r[b]\nk=3",
            [](ConfigStore& c) {
                // Deleting k removes it together with the CR LF in front of it, so the header
                // keeps k's LF. n goes under [b] with CR LF in front, and [b]'s LF then ends n.
                return cat({ c.get_value("a", "k", "d"), c.get_value("a", "j", "d"), c.get_value("b", "k", "d"), "|",
                    code(c.set_value("a", "j", "22")), code(c.delete_entry("a", "k")),
                    code(c.set_value("b", "n", "")) });
            },
            "123|000", "[a]\nj=22\r[b]\r\nn=\nk=3" },
        { "CR only", "[s]\rk=1\rj=2",
            [](ConfigStore& c) {
                return cat({ c.get_value("s", "k", "d"), c.get_value("s", "j", "d"), "|",
                    code(c.set_value("s", "j", "")), code(c.rename_key("s", "k", "kk")) });
            },
            "12|00", "[s]\rkk=1\rj=" },
        { "deleting a section of a LF file", "[a]\nk=1\n[b]\nj=2",
            [](ConfigStore& c) { return code(c.delete_entry("a")); }, "0", "[b]\nj=2" },
        { "a new section behind a final line break follows an empty line", "[a]\nk=1\n",
            [](ConfigStore& c) { return code(c.set_value("b", "x", "1")); }, "0", "[a]\nk=1\n\r\n[b]\r\nx=1" },
        { "a new key goes behind what follows the header's bracket", "[a] x\r\nk=1",
            [](ConfigStore& c) { return code(c.set_value("a", "j", "2")); }, "0", "[a] x\r\nj=2\r\nk=1" },
        { "byte-order mark", bom + saved,
            [&](ConfigStore& c) {
                // The mark is not part of the first header line, so the header is still found at
                // the start of the content.
                return cat({ c.get_value(zhu, normal, "d"), "|", code(c.set_value(zhu, gbk("来源语言"), "12")) });
            },
            gbk("真|0"),
            bom
                + gbk("[主界面]\r\n最少字数=0\r\n翻译选项=0\r\n目标语言=2\r\n来源语言=12\r\n"
                      "专业模式(词组翻译)=假\r\n普通模式(句子翻译)=真") },
        { "byte-order mark and nothing else", bom, [](ConfigStore& c) { return code(c.set_value("s", "k", "1")); }, "0",
            bom + "[s]\r\nk=1" },
        { "byte-order mark with LF lines", bom + "[s]\nk=1\n",
            [](ConfigStore& c) {
                // Deleting the only section empties the content but keeps the mark, which stays in
                // front of the next section written.
                return cat({ c.get_value("s", "k", "d"), code(c.set_value("s", "k", "2")), code(c.delete_entry("s")),
                    code(c.set_value("t", "k", "3")) });
            },
            "1000", bom + "[t]\r\nk=3" },
        { "a mark further on is text", "[s]\r\n" + bom + "k=1",
            [](ConfigStore& c) {
                // A mark after the first line is ordinary bytes in front of k, so that line holds
                // no key k, and the set adds a new entry under the header.
                return cat({ c.get_value("s", "k", "d"), code(c.set_value("s", "k", "2")) });
            },
            "d0", "[s]\r\nk=2\r\n" + bom + "k=1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreOverFile s(c.before);
        ASSERT_TRUE(s.opened);
        EXPECT_EQ(c.act(s.store), c.result);
        EXPECT_EQ(s.file_bytes(), c.after);
        // Cases without a mark expect an empty mark and a content equal to the whole file.
        const std::string mark = c.after.starts_with(bom) ? bom : std::string();
        EXPECT_EQ(s.store.byte_order_mark(), mark);
        EXPECT_EQ(s.store.content_text(), c.after.substr(mark.size()));
    }
}

namespace {

// Two ways an editor saves: writing the file in place, or writing a new file and renaming it over the old one.
void save_in_place(const std::string& path, std::string_view bytes) { write_bytes(path, bytes); }

// The rename gives the settings path a new inode, so a store that tracked the file it opened would
// miss this save.
void save_by_rename(const std::string& path, std::string_view bytes)
{
    write_bytes(path + "~new", bytes);
    ASSERT_EQ(std::rename((path + "~new").c_str(), path.c_str()), 0);
}

} // namespace

// Before each change the store reads the file again, whichever way another program saved it. It
// makes the change on those bytes, keeping their LF line ends and the section the other program
// added.
TEST(ConfigStoreFile, ChangeIsMadeOnWhatAnotherProgramSavedMeanwhile)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::string& path, std::string_view bytes)> save;
    };
    const Case cases[] = { { "in place", save_in_place }, { "new file renamed over it", save_by_rename } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreOverFile s("[s]\r\nk=1");
        struct stat opened
        {
        };
        ASSERT_EQ(::stat(s.path.c_str(), &opened), 0);

        c.save(s.path, "[s]\nk=1\n[mine]\nproxy=p:1\n");
        EXPECT_EQ(s.store.set_value("s", "k", "2"), k_change_done);
        EXPECT_EQ(s.file_bytes(), "[s]\nk=2\n[mine]\nproxy=p:1\n");
        EXPECT_EQ(s.store.get_value("mine", "proxy", "d"), "p:1");

        // And again, after the store's own write.
        c.save(s.path, "[s]\nk=2\n[mine]\nproxy=p:2\nmore=1\n");
        EXPECT_EQ(s.store.set_value("s", "j", "3"), k_change_done);
        // j is inserted as CR LF plus the entry after the header, and the header's LF then ends
        // j's line, as in the LF-only case.
        EXPECT_EQ(s.file_bytes(), "[s]\r\nj=3\nk=2\n[mine]\nproxy=p:2\nmore=1\n");
        EXPECT_EQ(s.store.content_text(), s.file_bytes());
    }
    // A file removed meanwhile is made again with what the change gives.
    StoreOverFile s("[s]\r\nk=1");
    std::filesystem::remove(s.path);
    EXPECT_EQ(s.store.get_value("s", "k", "d"), "1");
    EXPECT_EQ(s.store.set_value("t", "k", "2"), k_change_done);
    // The remembered [s] section is not written back: only the new section reaches the recreated
    // file.
    EXPECT_EQ(s.file_bytes(), "[t]\r\nk=2");
}

// The hook saves a new file by rename once, in the middle of the change. The store writes the
// change on top of those bytes, so the other program's [other] section survives.
TEST(ConfigStoreFile, FileSavedByAnotherProgramWhileAChangeHandlesEventsGetsTheChangeMadeAgain)
{
    StoreOverFile s("[s]\r\nk=1");
    int saves = 0;
    PumpHook hook([&] {
        if (saves++ == 0)
            save_by_rename(s.path, "[other]\r\nx=1\r\n[s]\r\nk=1");
    });
    EXPECT_EQ(s.store.set_value("s", "k", "2"), k_change_done);
    EXPECT_EQ(s.file_bytes(), "[other]\r\nx=1\r\n[s]\r\nk=2");
}

// A store that cannot write is opened read_only: open_file returns false, reads come from the
// file, and changes are kept in memory only. The first block is skipped where WriteRefusal cannot
// take effect.
TEST(ConfigStoreFile, ReadOnlyFileIsReadAndNeverWritten)
{
    {
        SCOPED_TRACE("read-only file in a folder that can be written");
        TempFolder folder;
        const std::string path = folder.file("settings.ini");
        write_bytes(path, "[s]\nk=1");
        const WriteRefusal refusal(path);
        if (!refusal.active())
            GTEST_SKIP() << "no file can be made read-only here";
        ConfigStore store;
        EXPECT_FALSE(store.open_file(path));
        EXPECT_EQ(store.file_access(), FileAccess::read_only);
        EXPECT_EQ(store.get_value("s", "k", "d"), "1");
        EXPECT_EQ(store.set_value("s", "k", "2"), k_change_done);
        EXPECT_EQ(store.get_value("s", "k", "d"), "2");
        EXPECT_EQ(read_bytes(path), "[s]\nk=1");
        // Nobody holds it: a second store says the same, not that another program uses it.
        ConfigStore second;
        EXPECT_FALSE(second.open_file(path));
        EXPECT_EQ(second.file_access(), FileAccess::read_only);
    }
    {
        SCOPED_TRACE("file that can be written, in a folder that cannot");
        TempFolder folder;
        const std::string path = folder.file("settings.ini");
        write_bytes(path, "[s]\r\nk=1");
        const WriteRefusal refusal(folder.path());
        ConfigStore store;
        EXPECT_FALSE(store.open_file(path));
        EXPECT_EQ(store.file_access(), FileAccess::read_only);
        EXPECT_EQ(store.set_value("s", "k", "2"), k_change_done);
        EXPECT_EQ(read_bytes(path), "[s]\r\nk=1");
    }
    {
        SCOPED_TRACE("file made read-only while the store holds it");
        StoreOverFile s("[s]\r\nk=1");
        // Once writing fails, the store turns read_only, and the next store sees read_only, not
        // held_elsewhere.
        const WriteRefusal refusal(s.path);
        EXPECT_EQ(s.store.set_value("s", "k", "2"), k_change_done);
        EXPECT_EQ(s.store.file_access(), FileAccess::read_only);
        EXPECT_EQ(s.file_bytes(), "[s]\r\nk=1");
        ConfigStore next; // the lock went with the file's writing
        EXPECT_FALSE(next.open_file(s.path));
        EXPECT_EQ(next.file_access(), FileAccess::read_only);
    }
}

namespace {

// The hook is told of each step once it has happened, so a kill at renamed already finds the new
// file in place.
constexpr WriteStep k_write_steps[] = { WriteStep::temporary_created, WriteStep::temporary_written,
    WriteStep::temporary_synced, WriteStep::renamed, WriteStep::folder_synced };

std::vector<std::string> folder_names(const std::string& folder) { return qj::testing::names_in(folder); }

} // namespace

// For each step, a child process opens the store, installs a hook that raises SIGKILL at that step
// and makes one change. The parent then checks that the file holds the whole old text up to the
// rename and the whole new text from it on. A fresh store must open the file afterwards, leaving
// only the file and its lock in the folder.
TEST(ConfigStoreCrash, KillAtEveryWriteStepLeavesTheOldOrTheNewFileWhole)
{
    // A change that shifts every byte behind it: once written in place, a kill in the middle of it spliced the old
    // and the new bytes into one line («代理=127.0.0.1:8080.0.1:8080»).
    const std::string old_bytes = gbk("[主界面]\r\n来源语言=0\r\n[翻译服务]\r\n代理=127.0.0.1:8080");
    const std::string new_bytes = gbk("[主界面]\r\n最少字数=12\r\n来源语言=0\r\n[翻译服务]\r\n代理=127.0.0.1:8080");
    for (const WriteStep step : k_write_steps) {
        SCOPED_TRACE("killed at step " + std::to_string(static_cast<int>(step)));
        TempFolder folder;
        const std::string path = folder.file("settings.ini");
        write_bytes(path, old_bytes);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ConfigStore store;
            // _exit skips the exit handlers and buffered output the child inherited. Exit codes 2
            // and 3 fail the signal check and show whether the open failed or the step was never
            // reached.
            if (!store.open_file(path))
                ::_exit(2);
            store.set_write_step_hook([step](WriteStep reached) {
                if (reached == step)
                    ::raise(SIGKILL);
                return true;
            });
            store.set_value(gbk("主界面"), gbk("最少字数"), "12");
            ::_exit(3); // the step never came
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

        const bool renamed = step == WriteStep::renamed || step == WriteStep::folder_synced;
        EXPECT_EQ(read_bytes(path), renamed ? new_bytes : old_bytes);

        // The killed program's lock went with it; the next one holds the file and clears away its leftovers.
        ConfigStore next;
        EXPECT_TRUE(next.open_file(path));
        EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string> { "settings.ini", "settings.ini.lock" }));
        EXPECT_EQ(next.set_value(gbk("主界面"), gbk("最少字数"), "5"), k_change_done);
        // Both surviving texts give this result, because they differ only in the key being set.
        EXPECT_EQ(read_bytes(path), gbk("[主界面]\r\n最少字数=5\r\n来源语言=0\r\n[翻译服务]\r\n代理=127.0.0.1:8080"));
    }
}

// A hook that returns false makes that step fail. The change still counts as done in memory,
// writes_reach_disk turns false, and the old file stays with no temporary file left. With the hook
// gone, the next write carries the whole text, including k=2, which never reached the disk.
TEST(ConfigStoreCrash, FailedWriteStepKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    for (const WriteStep step :
        { WriteStep::temporary_created, WriteStep::temporary_written, WriteStep::temporary_synced }) {
        SCOPED_TRACE("failed at step " + std::to_string(static_cast<int>(step)));
        StoreOverFile s("[s]\r\nk=1");
        s.store.set_write_step_hook([step](WriteStep reached) { return reached != step; });
        EXPECT_EQ(s.store.set_value("s", "k", "2"), k_change_done);
        EXPECT_FALSE(s.store.writes_reach_disk());
        EXPECT_EQ(s.file_bytes(), "[s]\r\nk=1");
        EXPECT_EQ(folder_names(s.folder.path()), (std::vector<std::string> { "settings.ini", "settings.ini.lock" }));

        s.store.set_write_step_hook({});
        EXPECT_EQ(s.store.set_value("s", "j", "3"), k_change_done);
        EXPECT_TRUE(s.store.writes_reach_disk());
        EXPECT_EQ(s.file_bytes(), "[s]\r\nj=3\r\nk=2");
    }
}

// A file in a missing folder, a file under a plain file, a folder and the empty path all fail to
// open. Each leaves an empty store that still takes changes, and the missing folder is not
// created.
TEST(ConfigStoreFile, FileThatCannotBeOpenedLeavesAStoreInMemory)
{
    TempFolder folder;
    write_bytes(folder.file("plain"), "x");
    const std::string unreachable[]
        = { folder.file("missing/settings.ini"), folder.file("plain/settings.ini"), folder.path(), "" };
    for (const auto& path : unreachable) {
        SCOPED_TRACE(path);
        ConfigStore store;
        EXPECT_FALSE(store.open_file(path));
        EXPECT_EQ(store.content_text(), "");
        EXPECT_EQ(store.set_value("s", "k", "1"), k_change_done);
        EXPECT_EQ(store.get_value("s", "k", "d"), "1");
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("missing")));
}

TEST(ConfigStoreFile, FailedWriteKeepsTheFileWholeAndTheNextChangeWritesEverything)
{
    StoreOverFile s("[s]\r\nk=1");
    ASSERT_TRUE(s.store.writes_reach_disk());

    // A file-size limit makes writing the new file fail as a full disk would.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored just above so that going past the limit fails the write with an error
    // instead of killing the process.
    rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    limit.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int code = s.store.set_value("s", "k", std::string(100, 'v'));
    // Read before the restore, with no assertion between setrlimit and the restore, so a failing
    // check cannot leave the limit on for later tests.
    const bool reaches_disk = s.store.writes_reach_disk();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(code, k_change_done);
    EXPECT_FALSE(reaches_disk);
    EXPECT_EQ(s.file_bytes(), "[s]\r\nk=1"); // the refused change left the earlier bytes whole
    EXPECT_EQ(s.store.get_value("s", "k", "d"), std::string(100, 'v'));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.folder.path()), {}), 2); // file and lock file

    // Each write carries the whole text, so the next one that fits brings the file in step again.
    EXPECT_EQ(s.store.set_value("s", "j", "2"), k_change_done);
    EXPECT_TRUE(s.store.writes_reach_disk());
    EXPECT_EQ(s.file_bytes(), "[s]\r\nj=2\r\nk=" + std::string(100, 'v'));
}

// The close runs on every pump, so each append of the missing header is undone, and the test's
// name places the failure at the eleventh append. The store then sends a warning notice and a
// plain one carrying the whole content, returns false and is no longer busy.
TEST(ConfigStoreFailure, EleventhAppendShowsTheTwoNoticesAndFails)
{
    StoreOverFile s;
    std::vector<StoreNotice> notices;
    s.store.set_notifier([&](const StoreNotice& notice) { notices.push_back(notice); });
    // An event handler that closes the store takes away every header the change appends.
    PumpHook hook([&] { s.store.close_file(); });
    s.store.select_section("s");
    EXPECT_FALSE(s.store.write_text("k", "v"));
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].text, gbk("配置模块出现意外，可能导致无法正常保存！详情请咨询墨禾。"));
    EXPECT_EQ(notices[0].caption, gbk("墨禾："));
    EXPECT_EQ(notices[0].style, NoticeStyle::Warning);
    EXPECT_EQ(notices[1].text, "[s]"); // all of the content at that moment
    EXPECT_EQ(notices[1].caption, gbk("信息："));
    EXPECT_EQ(notices[1].style, NoticeStyle::Plain);
    EXPECT_FALSE(s.store.busy());
}

// Memory mode loads the file but never writes to it. load_content over a missing file returns true
// and does not create the file.
TEST(ConfigStoreMemory, ChangesStayOffTheDisk)
{
    TempFolder folder;
    const std::string path = folder.file("settings.ini");
    write_bytes(path, "[s]\r\nk=1");
    ConfigStore store;
    EXPECT_TRUE(store.open_file(path, StoreMode::Memory));
    EXPECT_TRUE(store.has_file());
    EXPECT_FALSE(store.writes_reach_disk());
    EXPECT_EQ(store.set_value("s", "k", "2"), k_change_done);
    EXPECT_EQ(store.content_text(), "[s]\r\nk=2");
    EXPECT_EQ(read_bytes(path), "[s]\r\nk=1");

    ConfigStore missing;
    EXPECT_TRUE(missing.load_content(folder.file("none.ini"), true));
    EXPECT_FALSE(std::filesystem::exists(folder.file("none.ini")));
}

// select_section returns a backslash-separated path: a fixed first part, the settings file's base
// name and the section, each followed by a backslash.
TEST(ConfigStoreSections, RegistryPathUsesTheSettingsFileBaseName)
{
    TempFolder folder;
    ConfigStore store;
    // A GB18030 path names a UTF-8 file on disk.
    ASSERT_TRUE(store.open_file(gbk(folder.file("墨禾·青简通.ini"))));
    EXPECT_TRUE(std::filesystem::exists(folder.file("墨禾·青简通.ini")));
    EXPECT_EQ(store.select_section(gbk("主界面")), gbk("墨禾软件\\墨禾·青简通\\主界面\\"));
    EXPECT_EQ(store.section(), gbk("主界面"));
    EXPECT_EQ(store.settings_path(), gbk(folder.file("墨禾·青简通.ini")));

    struct Case
    {
        std::string path, expected;
    };
    // Only the last extension of the file name is dropped: "c.d.ini" keeps "c.d", a dot in a
    // folder name is ignored, and ".ini" leaves an empty name.
    const Case cases[] = {
        { "plain", "plain" },
        { "a.b/c.d.ini", "c.d" },
        { "folder.x/name", "name" },
        { ".ini", "" },
    };
    for (const auto& c : cases) {
        ConfigStore other;
        other.open_file(c.path, StoreMode::Registry);
        EXPECT_EQ(other.select_section("s"), gbk("墨禾软件\\") + c.expected + "\\s\\") << c.path;
    }
}
