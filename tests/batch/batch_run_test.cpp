/*
 * Runs run_batch_articles end to end on real files in temporary folders, with translation replaced
 * by hooks such as shout, which upper-cases text and can report an untranslated piece. Each test
 * writes articles, runs the batch with a BatchHooks set, and then checks three things: the files
 * in the result folder, the lists and counts in BatchOutcome, and the closing message built from
 * them. Between them the tests pin down encodings, numbered result names, skipping, stopping,
 * unreachable services, full or read-only disks and EPUB books. The pump-events hook lets a test
 * act while the run waits.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batch/batch_run.h"
#include "support/epub_fixture.h"
#include "support/temp_folder.h"
#include "text/pump_events.h"
#include "text/unicode_conversion.h"

using namespace qj;
using qj::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

// Reads in binary mode, so CR LF and zero bytes come back unchanged.
std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes the bytes exactly, replacing any earlier content; a string_view keeps embedded zero bytes
// that a C string would cut off.
void write_all(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Upper-cases ASCII letters; a text holding "fail" reports one piece left untranslated.
std::string shout(std::string_view text, TranslationReport* report)
{
    std::string out(text);
    for (auto& c : out)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // With a null report, as when a test builds an expected result, nothing is reported.
    if (report && text.find("fail") != std::string_view::npos)
        report->pieces_untranslated = 1;
    return out;
}

// Encodes UTF-16 little-endian, low byte first, with no byte order mark. For U+4E2D the bytes are
// 2D then 4E. Each char16_t unit is written as it stands.
std::string utf16le(std::u16string_view s)
{
    std::string out;
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

} // namespace

TEST(BatchRun, ResultsKeepTheArticlesEncodingsBesideTheFirstArticle)
{
    TempFolder temp;
    const std::string zhong_utf8 = "\xE4\xB8\xAD"; // 中
    struct Case
    {
        std::string name, bytes, expected;
    };
    // Each case must come back with its own mark and encoding: UTF-8 without a mark, UTF-8 with
    // one, UTF-16 little-endian with its mark, and a file named gbk whose bytes change only in
    // their ASCII letters.
    const Case cases[] = {
        { "plain.txt", "abc " + zhong_utf8, "ABC " + zhong_utf8 }, // UTF-8 without a mark stays UTF-8
        { "marked.html",
            "\xEF\xBB\xBF"
            "ab",
            "\xEF\xBB\xBF"
            "AB" },
        { "wide.txt", "\xFF\xFE" + utf16le(u"ab\u4E2D"), "\xFF\xFE" + utf16le(u"AB\u4E2D") },
        { "gbk.txt", "ab\xD6\xD0\xCE\xC4\xA1\xA3", "AB\xD6\xD0\xCE\xC4\xA1\xA3" },
        // Big5 中 becomes GB18030, and the declaration names what the bytes are now.
        { "big5.html", "<meta charset=big5>\xA4\xA4", "<META CHARSET=gb18030>\xD6\xD0" },
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        paths.push_back(temp.path() + "/" + c.name);
        write_all(paths.back(), c.bytes);
    }
    std::vector<std::string> titles;
    BatchHooks hooks;
    hooks.translate = shout;
    // Records "(count:index) title". The expected titles show that the index counts from 1 and the
    // title is the file name without its extension.
    hooks.article_started = [&](int count, int index, const std::string& title) {
        titles.push_back("(" + std::to_string(count) + ":" + std::to_string(index) + ") " + title);
    };
    // No result folder is passed, so it is placed in the first article's folder, under the name
    // checked next.
    const BatchOutcome outcome = run_batch_articles(paths, hooks);

    EXPECT_EQ(outcome.result_folder, temp.path() + "/翻译结果/");
    EXPECT_EQ(outcome.articles_done, 5);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(
        titles, (std::vector<std::string> { "(5:1) plain", "(5:2) marked", "(5:3) wide", "(5:4) gbk", "(5:5) big5" }));
    // The article names are joined straight onto result_folder, which ends in '/'.
    for (const auto& c : cases)
        EXPECT_EQ(read_all(outcome.result_folder + c.name), c.expected) << c.name;
}

TEST(BatchRun, TroubleIsCountedAndNeverReplacesAGoodResult)
{
    TempFolder temp;
    const std::string folder = temp.path() + "/in/";
    fs::create_directories(folder + "翻译结果");
    write_all(folder + "good.txt", "fine");
    write_all(folder + "partial.txt", "fail here");
    // An earlier result whose article is missing from the input folder.
    write_all(folder + "翻译结果/gone.txt", "EARLIER RESULT");
    fs::create_directory(folder + "翻译结果/blocked.txt"); // a folder where the result file would go
    write_all(folder + "blocked.txt", "x");

    BatchHooks hooks;
    hooks.translate = shout;
    const auto outcome = run_batch_articles(
        { folder + "good.txt", folder + "gone.txt", folder + "partial.txt", folder + "blocked.txt" }, hooks);
    // Every article counts as done, including the failed ones; each failure lands in its own list
    // instead.
    EXPECT_EQ(outcome.articles_done, 4);
    EXPECT_EQ(outcome.unreadable, std::vector<std::string> { folder + "gone.txt" });
    EXPECT_EQ(outcome.with_untranslated, std::vector<std::string> { folder + "partial.txt" });
    EXPECT_EQ(outcome.untranslated_pieces, std::vector<int> { 1 });
    EXPECT_EQ(outcome.unwritable, std::vector<std::string> { folder + "blocked.txt" });
    // An unreadable article writes nothing, so its earlier result survives.
    EXPECT_EQ(read_all(folder + "翻译结果/gone.txt"), "EARLIER RESULT");
    // With an untranslated piece but no earlier result, the partial translation is still written.
    EXPECT_EQ(read_all(folder + "翻译结果/partial.txt"), "FAIL HERE");

    // The folder is passed in the message's text form. Lines are joined by CR LF, and only lists
    // that hold something get a line.
    const std::string message = text_to_utf8(batch_closing_message(outcome, utf8_to_text("/in/翻译结果/")));
    EXPECT_EQ(message,
        "批量翻译完成，翻译结果存放在这个目录：/in/翻译结果/\r\n\r\n"
        "其中 1 篇有未能翻译的段落，已保留原文。\r\n"
        "1 篇无法读取，未写结果。\r\n"
        "1 篇结果无法写入。\r\n"
        "请问是否打开它？");
    // An empty outcome leaves just the opening line and the closing question.
    EXPECT_EQ(text_to_utf8(batch_closing_message(BatchOutcome {}, utf8_to_text("/d/翻译结果/"))),
        "批量翻译完成，翻译结果存放在这个目录：/d/翻译结果/\r\n\r\n请问是否打开它？");
}

TEST(BatchRun, StopTakesEffectAfterTheArticleOrAfterTheNextOneWhenAskedDuringThePause)
{
    TempFolder temp;
    std::vector<std::string> paths;
    for (int i = 1; i <= 5; ++i) {
        paths.push_back(temp.path() + "/" + std::to_string(i) + ".txt");
        write_all(paths.back(), "x");
    }
    struct Case
    {
        bool during_pause;
        int expected_done;
    };
    // In the first case, stop is set while article 3 is translated, so the run ends once that
    // article is done (3). In the second, the pump hook sets stop only once article 3 has started
    // and a pause has begun, and article 4 still runs before the stop is seen (4).
    for (const Case c : { Case { false, 3 }, Case { true, 4 } }) {
        bool stop = false;
        int started = 0;
        bool in_pause = false;
        BatchHooks hooks;
        hooks.translate = [&](std::string_view text, TranslationReport*) {
            if (!c.during_pause && started == 3)
                stop = true; // asked while the third article is translated
            return std::string(text);
        };
        hooks.article_started = [&](int, int index, const std::string&) { started = index; };
        hooks.stop_requested = [&] { return stop; };
        // Marks that the run has reached a pause and asks for 20 ms of it. in_pause is never
        // reset, so the started check decides which pause counts.
        hooks.pause_ms = [&] {
            in_pause = true;
            return 20L;
        };
        // Runs whenever events are pumped; it is cleared after the run so that later tests see no
        // hook.
        set_pump_events_hook([&] {
            if (c.during_pause && in_pause && started == 3)
                stop = true;
        });
        const auto outcome = run_batch_articles(paths, hooks);
        set_pump_events_hook({});
        EXPECT_EQ(outcome.articles_done, c.expected_done) << c.during_pause;
        EXPECT_TRUE(outcome.stopped);
        // The first article after the stop gets no result.
        EXPECT_EQ(fs::exists(outcome.result_folder + std::to_string(c.expected_done + 1) + ".txt"), false);
        // Removes the results so the second case starts from an empty folder.
        fs::remove_all(outcome.result_folder);
    }
}

TEST(BatchRun, ResultFolderOneLevelDeeperForArticlesInAnEarlierResultFolder)
{
    // The folder name is appended to the article's own folder even when that folder already is a
    // result folder.
    EXPECT_EQ(result_folder_for("/d/a/翻译结果/x.html"), "/d/a/翻译结果/翻译结果/");
    EXPECT_EQ(result_folder_for("/x.html"), "/翻译结果/");
    // An article with no folder part gives a relative result folder.
    EXPECT_EQ(result_folder_for("x.html"), "翻译结果/");
}

// Two articles of one name, or a result folder that holds the articles themselves: every result gets a path of
// its own, never an article's.
TEST(BatchRun, ResultsTakeTheFirstFreeNumberInsteadOfAnArticleOrAnotherResult)
{
    TempFolder temp;
    const std::string a = temp.path() + "/a/", b = temp.path() + "/b/";
    fs::create_directories(a);
    fs::create_directories(b);
    // The existing article "x (2).txt" is what the third case relies on; README and .cfg cover
    // names without an extension.
    for (const auto& path : { a + "x.txt", b + "x.txt", a + "x (2).txt", a + "README", a + ".cfg" })
        write_all(path, "text of " + path);

    struct Case
    {
        const char* name;
        std::vector<std::string> paths;
        std::string folder;
        std::vector<std::string> expected;
    };
    // A number goes before the extension, or at the end when there is none or the name only starts
    // with a dot, so .cfg becomes ".cfg (2)". In the third case "x (2)" is taken by an article, so
    // x.txt moves on to "x (3).txt" and "x (2).txt" gets its own "(2)". The fourth case shows that
    // folders are compared by what they name, not how they are spelled, while the result keeps the
    // folder as given.
    const Case cases[] = {
        { "same names from two folders", { a + "x.txt", b + "x.txt" }, temp.path() + "/out/",
            { temp.path() + "/out/x.txt", temp.path() + "/out/x (2).txt" } },
        { "the articles' own folder", { a + "x.txt", a + "README", a + ".cfg" }, a,
            { a + "x (2).txt", a + "README (2)", a + ".cfg (2)" } },
        { "a numbered name taken by an article", { a + "x.txt", a + "x (2).txt" }, a,
            { a + "x (3).txt", a + "x (2) (2).txt" } },
        { "another spelling of the same folder", { a + "./x.txt" }, temp.path() + "/b/../a/",
            { temp.path() + "/b/../a/x (2).txt" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(result_paths_for(c.paths, c.folder), c.expected) << c.name;

    BatchHooks hooks;
    hooks.translate = shout;
    // Runs into folder a itself. a/x.txt is an article there, so its result becomes "x (2).txt",
    // replacing that file because it is no article of this run. b/x.txt then takes "x (3).txt".
    const auto outcome = run_batch_articles({ a + "x.txt", b + "x.txt" }, hooks, a);
    EXPECT_EQ(read_all(a + "x.txt"), "text of " + a + "x.txt"); // the article itself is untouched
    EXPECT_EQ(read_all(b + "x.txt"), "text of " + b + "x.txt");
    // A numbered name that is no article of the run is a result folder's file like any other: replaced.
    EXPECT_EQ(outcome.written, (std::vector<std::string> { a + "x (2).txt", a + "x (3).txt" }));
    EXPECT_EQ(read_all(a + "x (3).txt"), shout("text of " + b + "x.txt", nullptr));
    // Both results were moved away from their article's name; each entry pairs the article with
    // its result path.
    ASSERT_EQ(outcome.renamed.size(), 2u);
    EXPECT_EQ(outcome.renamed[1], (PathReason { b + "x.txt", a + "x (3).txt" }));
}

// What cannot be read (missing, a folder, a device, no text) is named with the reason; the others are done,
// and the result folder appears only with the first result.
TEST(BatchRun, UnreadableArticlesAreNamedWithTheirReasonAndMakeNoResultFolder)
{
    TempFolder temp;
    const std::string docx = temp.path() + "/report.docx";
    // Only the start of a zip archive; the expected reason below names it one.
    write_all(docx, std::string("PK\x03\x04\x14\0\x06\0", 8) + "[Content_Types].xml");
    // A zero byte this early makes the file unreadable. The late zero in the lost-text test only
    // cuts the text.
    write_all(temp.path() + "/zeros.txt", std::string("Hello\0world", 11));
    fs::create_directory(temp.path() + "/folder.txt");
    int translated = 0;
    BatchHooks hooks;
    hooks.translate = [&](std::string_view text, TranslationReport* report) {
        ++translated;
        return shout(text, report);
    };
    const std::vector<std::string> unreadable
        = { temp.path() + "/missing.txt", docx, temp.path() + "/folder.txt", "/dev/null", temp.path() + "/zeros.txt" };
    const auto outcome = run_batch_articles(unreadable, hooks);
    // With no readable article, translate is never called.
    EXPECT_EQ(translated, 0);
    // The result folder is not created while nothing has been written.
    EXPECT_FALSE(fs::exists(temp.path() + "/翻译结果"));
    EXPECT_EQ(outcome.unreadable, unreadable);
    // The reasons follow the input order: the system's message for the missing file, then the
    // results of the content checks.
    EXPECT_EQ(outcome.unreadable_reasons,
        (std::vector<std::string> { "No such file or directory",
            "not a text file: a zip archive (.docx, .odt, .epub...)", "is a folder",
            "is a device or socket, not a file", "not a text file: zero bytes" }));
    EXPECT_EQ(outcome.articles_done, 5);

    write_all(temp.path() + "/good.txt", "good");
    // A readable article among unreadable ones gets its result, and the folder appears with it.
    const auto second = run_batch_articles({ temp.path() + "/missing.txt", temp.path() + "/good.txt" }, hooks);
    EXPECT_EQ(read_all(temp.path() + "/翻译结果/good.txt"), "GOOD");
    EXPECT_EQ(second.unreadable.size(), 1u);
}

TEST(BatchRun, AResultWithUntranslatedPiecesNeverReplacesAnEarlierResult)
{
    TempFolder temp;
    write_all(temp.path() + "/a.txt", "fail now");
    write_all(temp.path() + "/b.txt", "fail too");
    fs::create_directory(temp.path() + "/翻译结果");
    write_all(temp.path() + "/翻译结果/a.txt", "GOOD EARLIER TRANSLATION");
    BatchHooks hooks;
    hooks.translate = shout;
    const auto outcome = run_batch_articles({ temp.path() + "/a.txt", temp.path() + "/b.txt" }, hooks);
    // a.txt has an untranslated piece and an earlier result, so the earlier result is kept.
    EXPECT_EQ(read_all(temp.path() + "/翻译结果/a.txt"), "GOOD EARLIER TRANSLATION");
    EXPECT_EQ(read_all(temp.path() + "/翻译结果/b.txt"), "FAIL TOO"); // nothing better to keep
    EXPECT_EQ(outcome.with_untranslated.size(), 2u);
    // Only a.txt had something to keep; b.txt is listed in with_untranslated but not here.
    EXPECT_EQ(outcome.kept_existing, std::vector<std::string> { temp.path() + "/a.txt" });
}

// Once the service was found unreachable, the run ends after that article: nothing is written for the rest.
TEST(BatchRun, ADeadServiceEndsTheRunAfterItsArticle)
{
    TempFolder temp;
    std::vector<std::string> paths;
    for (int i = 1; i <= 10; ++i) {
        paths.push_back(temp.path() + "/" + std::to_string(i) + ".txt");
        write_all(paths.back(), "text");
    }
    int translated = 0;
    BatchHooks hooks;
    hooks.translate = [&](std::string_view text, TranslationReport* report) {
        ++translated;
        // Every call reports one untranslated piece and an unreachable service, with a failure
        // kind that the closing message turns into its reason.
        report->pieces = report->pieces_untranslated = 1;
        report->service_unavailable = true;
        report->last_failure = { FailureKind::refused, 0, "Connection refused" };
        return std::string(text);
    };
    const auto outcome = run_batch_articles(paths, hooks);
    // The service failure is seen after the first article, so translate runs once and the other 9
    // articles are not processed.
    EXPECT_EQ(translated, 1);
    EXPECT_EQ(outcome.articles_done, 1);
    EXPECT_EQ(outcome.not_processed, 9);
    EXPECT_TRUE(outcome.service_unavailable);
    EXPECT_EQ(outcome.service_failure.kind, FailureKind::refused);
    // The first article's result is still written, since there is no earlier result to keep.
    EXPECT_EQ(outcome.written, std::vector<std::string> { temp.path() + "/翻译结果/1.txt" });
    // Exactly one entry, so no temporary file is left beside the result.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path() + "/翻译结果"), fs::directory_iterator()), 1);
    EXPECT_EQ(text_to_utf8(batch_closing_message(outcome, "/r/")),
        "批量翻译完成，翻译结果存放在这个目录：/r/\r\n\r\n"
        "其中 1 篇有未能翻译的段落，已保留原文（连接被拒绝）。\r\n"
        "翻译服务无法连接，余下 9 篇未处理。\r\n"
        "请问是否打开它？");
}

// A translation stopped inside an article is no whole result: it is not written, and the run ends there.
TEST(BatchRun, AnArticleStoppedHalfWayIsNotWritten)
{
    TempFolder temp;
    std::vector<std::string> paths;
    for (int i = 1; i <= 3; ++i) {
        paths.push_back(temp.path() + "/" + std::to_string(i) + ".txt");
        write_all(paths.back(), "text");
    }
    int translated = 0;
    BatchHooks hooks;
    hooks.translate = [&](std::string_view text, TranslationReport* report) {
        // The second call reports a cancel, which stops article 2 half way.
        report->cancelled = ++translated == 2;
        return std::string(text);
    };
    const auto outcome = run_batch_articles(paths, hooks);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.articles_done, 1);
    // Articles 2 and 3 both count as not processed; only article 1 was done.
    EXPECT_EQ(outcome.not_processed, 2);
    EXPECT_TRUE(fs::exists(temp.path() + "/翻译结果/1.txt"));
    EXPECT_FALSE(fs::exists(temp.path() + "/翻译结果/2.txt"));
}

TEST(BatchRun, SkipsArticlesWhoseResultIsNewerAndChecksTheFolderFirst)
{
    TempFolder temp;
    const std::string a = temp.path() + "/a.txt", b = temp.path() + "/b.txt";
    write_all(a, "first");
    write_all(b, "second");
    int translated = 0;
    BatchHooks hooks;
    hooks.translate = [&](std::string_view text, TranslationReport* report) {
        ++translated;
        return shout(text, report);
    };
    run_batch_articles({ a, b }, hooks);
    ASSERT_EQ(translated, 2);
    // b changes after its result was written: only b is translated again.
    const auto later = fs::last_write_time(temp.path() + "/翻译结果/b.txt") + std::chrono::seconds(2);
    write_all(b, "changed");
    fs::last_write_time(b, later);
    // a is skipped because its result is newer; b is translated again and its result replaced.
    const auto outcome = run_batch_articles({ a, b }, hooks, {}, { .encoding = {}, .skip_existing = true });
    EXPECT_EQ(translated, 3);
    EXPECT_EQ(outcome.skipped_existing, std::vector<std::string> { a });
    EXPECT_EQ(read_all(temp.path() + "/翻译结果/b.txt"), "CHANGED");

    // A result folder that cannot be made costs no request.
    write_all(temp.path() + "/blocker", "x");
    // The folder check fails before any article is translated, so the count stays at 3 and both
    // articles are not processed.
    const auto blocked = run_batch_articles({ a, b }, hooks, temp.path() + "/blocker/out");
    EXPECT_EQ(translated, 3);
    EXPECT_EQ(blocked.folder_error, ENOTDIR);
    EXPECT_EQ(blocked.not_processed, 2);
    EXPECT_EQ(text_to_utf8(batch_closing_message(blocked, "/r/")),
        "批量翻译完成，翻译结果存放在这个目录：/r/\r\n\r\n"
        "结果目录无法写入（Not a directory），未翻译任何文章。\r\n"
        "请问是否打开它？");
}

// Text lost on reading (a zero character, bytes invalid in the charset) is counted, and a page read as Big5 by
// request declares what it is written in.
TEST(BatchRun, LostTextIsCountedAndTheEncodingChoiceIsUsed)
{
    TempFolder temp;
    std::string late_zero(9000, 'a');
    // A zero byte at 8500 of 9000 bytes cuts the text there; the article is still translated and
    // listed in cut_at_zero.
    late_zero[8500] = '\0';
    write_all(temp.path() + "/zero.txt", late_zero);
    // The byte before 'z' is not valid UTF-8; the result shows it as '?'.
    write_all(temp.path() + "/broken.html", "<meta charset=utf-8>a\xC3z");
    BatchHooks hooks;
    hooks.translate = shout;
    const auto outcome = run_batch_articles({ temp.path() + "/zero.txt", temp.path() + "/broken.html" }, hooks);
    EXPECT_EQ(outcome.cut_at_zero, std::vector<std::string> { temp.path() + "/zero.txt" });
    EXPECT_EQ(outcome.text_lost, std::vector<std::string> { temp.path() + "/broken.html" });
    EXPECT_EQ(read_all(temp.path() + "/翻译结果/broken.html"), "<META CHARSET=UTF-8>A?Z");
    // Both articles count toward the lost-text line of the message, the one in cut_at_zero
    // included.
    EXPECT_NE(text_to_utf8(batch_closing_message(outcome, "/r/")).find("2 篇读取时有文字丢失"), std::string::npos);

    write_all(temp.path() + "/big5.txt", "abc\xA4\xA4\xA4\xE5"); // 中文 in Big5, read as GBK when detected
    // An unchanged translation, so the result shows only what reading and writing did.
    hooks.translate = [](std::string_view text, TranslationReport*) { return std::string(text); };
    // The encoding option makes the article be read as Big5 instead of detected; the result goes
    // to a folder of its own.
    run_batch_articles({ temp.path() + "/big5.txt" }, hooks, temp.path() + "/big5", { .encoding = "BIG5" });
    // Equal to the expected characters in the program's text form, which shows the bytes were read
    // as Big5.
    EXPECT_EQ(read_all(temp.path() + "/big5/big5.txt"), utf8_to_text("abc中文"));
}

// A full disk or a read-only file system ends the run: every later write would fail too. Needs a small file
// system of its own, mounted in a private mount namespace of a child process; skipped where that is not allowed.
TEST(BatchRun, AFullDiskOrAReadOnlyFileSystemEndsTheRun)
{
    TempFolder temp;
    const std::string small = temp.path() + "/small";
    fs::create_directory(small);
    std::vector<std::string> paths;
    for (int i = 1; i <= 5; ++i) {
        paths.push_back(temp.path() + "/" + std::to_string(i) + ".txt");
        write_all(paths.back(), std::string(40000, 'a'));
    }
    // The mounts are made in a child process, so the test process's own view of the file system is
    // never changed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A private mount namespace first, then a 64 KB tmpfs over small. Exit code 77 tells the
        // parent that this is not allowed here.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        int translated = 0;
        BatchHooks hooks;
        hooks.translate = [&](std::string_view text, TranslationReport* report) {
            ++translated;
            return shout(text, report);
        };
        // Five articles of 40000 bytes each: the first result fits in 64 KB, the second does not,
        // so the disk error ends the run at article 2.
        const auto full = run_batch_articles(paths, hooks, small + "/out");
        EXPECT_EQ(full.disk_error, ENOSPC);
        // articles_done includes the article whose write failed; the remaining 3 are not
        // processed.
        EXPECT_EQ(full.articles_done, 2);
        EXPECT_EQ(full.not_processed, 3);
        EXPECT_EQ(full.unwritable, std::vector<std::string> { paths[1] });
        EXPECT_EQ(full.unwritable_reasons, std::vector<std::string> { "No space left on device" });
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(small + "/out"))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string> { "1.txt" }); // no temporary file left behind
        EXPECT_NE(text_to_utf8(batch_closing_message(full, "/r/"))
                      .find("磁盘已满或只读（No space left on device），余下 3 篇未处理。"),
            std::string::npos);

        // Once the file system is remounted read-only, a new result folder cannot be made, so the
        // run fails with EROFS before any translation.
        EXPECT_EQ(mount(nullptr, small.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        translated = 0;
        const auto read_only = run_batch_articles(paths, hooks, small + "/elsewhere");
        EXPECT_EQ(read_only.folder_error, EROFS);
        EXPECT_EQ(translated, 0);
        EXPECT_EQ(read_only.not_processed, 5);
        // Results in the child do not reach the parent's test run, so the exit status carries
        // them: 1 when any expectation failed.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 77 means the child could not set up its own mounts.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(BatchRun, BooksGoThroughTheBookTranslatorAndBilingualOutputKeepsTheOriginal)
{
    TempFolder folder;
    const std::string book = folder.path() + "/novel.epub";
    const std::string broken = folder.path() + "/broken.EPUB";
    const std::string page = folder.path() + "/page.html";
    const std::string text = folder.path() + "/notes.txt";
    ASSERT_TRUE(qj::testing::write_zip(book, qj::testing::small_book(true)));
    // With ".EPUB" in upper case and content that only starts like a zip, it is sent to the book
    // translator, which refuses it as damaged.
    write_all(broken, "PK\x03\x04 not really a zip");
    write_all(page, "<html><head></head><body><p>hello</p></body></html>");
    const std::string changed = folder.path() + "/changed.html";
    write_all(changed, "<p class=\"note\">hello</p>");
    write_all(text, "one\n\ntwo\n");

    BatchHooks hooks;
    // Upper-cases text and leaves tags alone, as the engine does, except in an article with a "note". It takes
    // the article it is handed, as the engine does: the bilingual result must still have its own.
    hooks.translate = [](std::string&& given, TranslationReport* report) {
        // Moves the article out of its argument, leaving the caller's string in a moved-from
        // state, so a bilingual result has to rely on its own copy of the original.
        const std::string article = std::move(given);
        if (article.find("note") != std::string_view::npos)
            return shout(article, report);
        std::string out(article);
        bool in_tag = false;
        for (auto& c : out) {
            // in_tag turns on at '<' and off at '>', so only text outside tags is upper-cased.
            in_tag = c == '<' ? true : c == '>' ? false : in_tag;
            if (!in_tag && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    };
    hooks.bilingual = true;
    // The language shows up in each translation's lang attributes and in the book's dc:language.
    hooks.target_language = [] { return std::string("de"); };
    std::vector<std::string> pages;
    // One entry per page: the book is article 1 of 5 for each of its 3 pages.
    hooks.page_started = [&](int count, int index, const std::string& title, int page_number, int page_count) {
        pages.push_back("(" + std::to_string(count) + ":" + std::to_string(index) + ") " + title + " "
            + std::to_string(page_number) + "/" + std::to_string(page_count));
    };
    const BatchOutcome outcome = run_batch_articles({ book, broken, page, text, changed }, hooks);

    EXPECT_EQ(pages, (std::vector<std::string> { "(5:1) A Small Book 1/3", "(5:1) A Small Book 2/3",
                         "(5:1) A Small Book 3/3" }));
    const auto entries = qj::testing::read_zip(outcome.result_folder + "novel.epub");
    const std::string chapter = qj::testing::entry_of(entries, "OEBPS/chapter1.xhtml");
    // The translated heading follows the original, with the id suffixed "-qj" and the translation
    // class.
    EXPECT_NE(chapter.find("<h1 id=\"c1\">Chapter One</h1><h1 id=\"c1-qj\" class=\"qj-translation\" lang=\"de\" "
                           "xml:lang=\"de\">CHAPTER ONE</h1>"),
        std::string::npos)
        << chapter;
    EXPECT_NE(qj::testing::entry_of(entries, "OEBPS/content.opf").find("<dc:language>de</dc:language>"),
        std::string::npos);

    ASSERT_EQ(outcome.books_refused.size(), 1u);
    EXPECT_EQ(outcome.books_refused[0].path, broken);
    EXPECT_EQ(outcome.books_refused[0].outcome.problem, BookProblem::damaged);
    EXPECT_FALSE(fs::exists(outcome.result_folder + "broken.EPUB"));
    const std::string message = text_to_utf8(batch_closing_message(outcome, utf8_to_text(outcome.result_folder)));
    EXPECT_NE(message.find("1 本书无法翻译，未写结果：\r\n《broken》压缩包已损坏"), std::string::npos) << message;

    const std::string html = read_all(outcome.result_folder + "page.html");
    EXPECT_NE(html.find("<p>hello</p><p class=\"qj-translation\" lang=\"de\">HELLO</p>"), std::string::npos) << html;
    // Each paragraph of the plain text is followed by its translation, with a blank line between
    // them.
    EXPECT_EQ(read_all(outcome.result_folder + "notes.txt"), "one\n\nONE\n\ntwo\n\nTWO\n");
    // A translation whose markup no longer matches the article's is written as it is, and said so.
    EXPECT_EQ(outcome.not_bilingual, std::vector<std::string> { changed });
}

TEST(BatchRun, BookEndingsFollowTheRunsRules)
{
    TempFolder folder;
    const std::string book = folder.path() + "/novel.epub";
    ASSERT_TRUE(qj::testing::write_zip(book, qj::testing::small_book(false)));
    const std::string result = folder.path() + "/翻译结果/novel.epub";
    fs::create_directories(folder.path() + "/翻译结果");
    // The cases are checked against this earlier result, and only the last case replaces it, so
    // the order of the cases matters.
    write_all(result, "earlier result");

    struct Case
    {
        const char* what;
        TranslationReport page_report; ///< what every page's translation reports
        bool stop_after_first_page;
        std::string expected_result; ///< empty: a new book
        bool kept, stopped, service_gone;
    };
    TranslationReport untranslated;
    untranslated.pieces_untranslated = 1;
    TranslationReport unavailable;
    unavailable.pieces_untranslated = 1;
    unavailable.service_unavailable = true;
    const Case cases[] = {
        { "untranslated pieces keep the earlier result", untranslated, false, "earlier result", true, false, false },
        { "an unreachable service ends the book and the run", unavailable, false, "earlier result", false, false,
            true },
        { "a stop between pages leaves no result", {}, true, "earlier result", false, true, false },
        { "a whole translation replaces it", {}, false, "", false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BatchHooks hooks;
        int pages = 0;
        // Every page's translation overwrites the report with the case's report.
        hooks.translate = [&](std::string_view text, TranslationReport* report) {
            *report = c.page_report;
            return std::string(text);
        };
        hooks.page_started = [&](int, int, const std::string&, int, int) { ++pages; };
        // Becomes true once the first page has started, so the stop is seen between pages.
        hooks.stop_requested = [&] { return c.stop_after_first_page && pages == 1; };
        // The second path, which never exists, shows how many articles the book's ending leaves
        // unprocessed: both on a stop, only the second when the service is gone.
        const BatchOutcome outcome = run_batch_articles({ book, book + "-not-reached.txt" }, hooks);
        EXPECT_EQ(outcome.kept_existing.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(outcome.cancelled, c.stopped);
        EXPECT_EQ(outcome.service_unavailable, c.service_gone);
        EXPECT_EQ(outcome.not_processed, c.stopped ? 2 : c.service_gone ? 1 : 0);
        if (c.expected_result.empty()) {
            // A replaced result is a new zip with entries in it, no longer the earlier text.
            EXPECT_FALSE(qj::testing::read_zip(result).empty());
        } else {
            EXPECT_EQ(read_all(result), c.expected_result);
        }
        // In no case is a ".part" file left beside the result.
        EXPECT_FALSE(fs::exists(result + ".part"));
    }
}
