#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "batch/batch_run.h"
#include "support/epub_fixture.h"
#include "text/pump_events.h"
#include "text/unicode_conversion.h"

using namespace qj;
namespace fs = std::filesystem;

namespace {

class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "qj-run-XXXXXX").string();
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

void write_all(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Upper-cases ASCII letters; a text holding "fail" reports one piece left untranslated.
std::string shout(std::string_view text, TranslationReport* report)
{
    std::string out(text);
    for (auto& c : out)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (report && text.find("fail") != std::string_view::npos)
        report->pieces_untranslated = 1;
    return out;
}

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
    const Case cases[] = {
        { "plain.txt", "abc " + zhong_utf8, "ABC " + zhong_utf8 }, // UTF-8 without a mark stays UTF-8
        { "marked.html",
            "\xEF\xBB\xBF"
            "ab",
            "\xEF\xBB\xBF"
            "AB" },
        { "wide.txt", "\xFF\xFE" + utf16le(u"ab\u4E2D"), "\xFF\xFE" + utf16le(u"AB\u4E2D") },
        { "gbk.txt", "ab\xD6\xD0\xCE\xC4\xA1\xA3", "AB\xD6\xD0\xCE\xC4\xA1\xA3" },
        // Big5 中 becomes GBK; the declaration stays as it was.
        { "big5.html", "<meta charset=big5>\xA4\xA4", "<META CHARSET=BIG5>\xD6\xD0" },
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        paths.push_back(temp.path() + "/" + c.name);
        write_all(paths.back(), c.bytes);
    }
    std::vector<std::string> titles;
    BatchHooks hooks;
    hooks.translate = shout;
    hooks.article_started = [&](int count, int index, const std::string& title) {
        titles.push_back("(" + std::to_string(count) + ":" + std::to_string(index) + ") " + title);
    };
    const BatchOutcome outcome = run_batch_articles(paths, hooks);

    EXPECT_EQ(outcome.result_folder, temp.path() + "/翻译结果/");
    EXPECT_EQ(outcome.articles_done, 5);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(
        titles, (std::vector<std::string> { "(5:1) plain", "(5:2) marked", "(5:3) wide", "(5:4) gbk", "(5:5) big5" }));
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
    write_all(folder + "翻译结果/gone.txt", "EARLIER RESULT");
    fs::create_directory(folder + "翻译结果/blocked.txt"); // a folder where the result file would go
    write_all(folder + "blocked.txt", "x");

    BatchHooks hooks;
    hooks.translate = shout;
    const auto outcome = run_batch_articles(
        { folder + "good.txt", folder + "gone.txt", folder + "partial.txt", folder + "blocked.txt" }, hooks);
    EXPECT_EQ(outcome.articles_done, 4);
    EXPECT_EQ(outcome.unreadable, std::vector<std::string> { folder + "gone.txt" });
    EXPECT_EQ(outcome.with_untranslated, std::vector<std::string> { folder + "partial.txt" });
    EXPECT_EQ(outcome.untranslated_pieces, std::vector<int> { 1 });
    EXPECT_EQ(outcome.unwritable, std::vector<std::string> { folder + "blocked.txt" });
    EXPECT_EQ(read_all(folder + "翻译结果/gone.txt"), "EARLIER RESULT");
    EXPECT_EQ(read_all(folder + "翻译结果/partial.txt"), "FAIL HERE");

    const std::string message = text_to_utf8(batch_closing_message(outcome, utf8_to_text("/in/翻译结果/")));
    EXPECT_EQ(message,
        "批量翻译完成，翻译结果存放在这个目录：/in/翻译结果/\r\n\r\n"
        "其中 1 篇有未能翻译的段落，已保留原文。\r\n"
        "1 篇无法读取，未写结果。\r\n"
        "1 篇结果无法写入。\r\n"
        "请问是否打开它？");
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
        hooks.pause_ms = [&] {
            in_pause = true;
            return 20L;
        };
        set_pump_events_hook([&] {
            if (c.during_pause && in_pause && started == 3)
                stop = true;
        });
        const auto outcome = run_batch_articles(paths, hooks);
        set_pump_events_hook({});
        EXPECT_EQ(outcome.articles_done, c.expected_done) << c.during_pause;
        EXPECT_TRUE(outcome.stopped);
        EXPECT_EQ(fs::exists(outcome.result_folder + std::to_string(c.expected_done + 1) + ".txt"), false);
        fs::remove_all(outcome.result_folder);
    }
}

TEST(BatchRun, ResultFolderOneLevelDeeperForArticlesInAnEarlierResultFolder)
{
    EXPECT_EQ(result_folder_for("/d/a/翻译结果/x.html"), "/d/a/翻译结果/翻译结果/");
    EXPECT_EQ(result_folder_for("/x.html"), "/翻译结果/");
    EXPECT_EQ(result_folder_for("x.html"), "翻译结果/");
}

TEST(BatchRun, BooksGoThroughTheBookTranslatorAndBilingualOutputKeepsTheOriginal)
{
    TempFolder folder;
    const std::string book = folder.path() + "/novel.epub";
    const std::string broken = folder.path() + "/broken.EPUB";
    const std::string page = folder.path() + "/page.html";
    const std::string text = folder.path() + "/notes.txt";
    ASSERT_TRUE(qj::testing::write_zip(book, qj::testing::small_book(true)));
    write_all(broken, "PK\x03\x04 not really a zip");
    write_all(page, "<html><head></head><body><p>hello</p></body></html>");
    const std::string changed = folder.path() + "/changed.html";
    write_all(changed, "<p class=\"note\">hello</p>");
    write_all(text, "one\n\ntwo\n");

    BatchHooks hooks;
    // Upper-cases text and leaves tags alone, as the engine does, except in an article with a "note".
    hooks.translate = [](std::string_view article, TranslationReport* report) {
        if (article.find("note") != std::string_view::npos)
            return shout(article, report);
        std::string out(article);
        bool in_tag = false;
        for (auto& c : out) {
            in_tag = c == '<' ? true : c == '>' ? false : in_tag;
            if (!in_tag && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    };
    hooks.bilingual = true;
    hooks.target_language = [] { return std::string("de"); };
    std::vector<std::string> pages;
    hooks.page_started = [&](int count, int index, const std::string& title, int page_number, int page_count) {
        pages.push_back("(" + std::to_string(count) + ":" + std::to_string(index) + ") " + title + " "
            + std::to_string(page_number) + "/" + std::to_string(page_count));
    };
    const BatchOutcome outcome = run_batch_articles({ book, broken, page, text, changed }, hooks);

    EXPECT_EQ(pages, (std::vector<std::string> { "(5:1) A Small Book 1/3", "(5:1) A Small Book 2/3",
                         "(5:1) A Small Book 3/3" }));
    const auto entries = qj::testing::read_zip(outcome.result_folder + "novel.epub");
    const std::string chapter = qj::testing::entry_of(entries, "OEBPS/chapter1.xhtml");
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
    EXPECT_EQ(read_all(outcome.result_folder + "notes.txt"), "one\n\nONE\n\ntwo\n\nTWO\n");
    // A translation whose markup no longer matches the article's is written as it is, and said so.
    EXPECT_EQ(outcome.not_bilingual, std::vector<std::string> { changed });
}
