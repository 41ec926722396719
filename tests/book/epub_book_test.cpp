/*
 * Tests EPUB translation from end to end. translate_book opens an archive, sends each page's text
 * through BookHooks and writes a new archive. translate_book_document does the same for one XHTML
 * page with any translate function. The BookTest fixture runs a local fake translation service
 * that answers in full-width letters plus two dictionary entries, and its hooks() route every
 * piece through translate_text to that service. Archives are built from small_book entries with
 * write_book and read back with read_zip and entry_of. The tests cover the four EPUB 2/3 and
 * bilingual versions, books that must be refused with no result and no request, the progress and
 * stop hooks, and escaping inside a single page.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <zip.h>

#include "book/epub_book.h"
#include "engine/translation_driver.h"
#include "support/epub_fixture.h"
#include "support/fake_translation_service.h"
#include "support/temp_folder.h"
#include "text/unicode_conversion.h"

using namespace qj;
using qj::testing::FakeTranslationService;
using qj::testing::Mapping;
using namespace qj::testing;
namespace fs = std::filesystem;

namespace {

// Each test gets its own fake service, settings and temporary folder, so counted requests and
// written archives do not carry over between tests.
class BookTest : public ::testing::Test
{
protected:
    BookTest()
    {
        // Full-width letters: a translation never holds its own piece, so no piece is found inside another's
        // translation. The dictionary brings what XML must escape.
        service_.set_mapping(Mapping::FullWidth);
        // The first entry's translation holds '<', '&' and ']]>'. The second answers source text
        // carrying an entity with a bare '&'. The main test checks that both come out escaped in
        // the written page.
        service_.set_dictionary(
            { { "Less", "x < y & z ]]> done" }, { "Tom &amp; Jerry met at noon", "汤姆 & 杰瑞中午见面" } });
        // Requests go to the fake service's own origin, so no test reaches a real service.
        endpoint_.origin = service_.origin();
        settings_.source_language = 2;
        settings_.target_language = 0;
        settings_.stop_at_target = true;
    }

    BookHooks hooks()
    {
        BookHooks hooks;
        // The lambda captures this and reads settings_ and endpoint_ at call time. The fixture
        // must therefore outlive the hooks, and later changes to the settings still apply.
        hooks.translate = [this](std::string_view text, TranslationReport* report) {
            return translate_text(text, settings_, endpoint_, report);
        };
        return hooks;
    }

    // Only bilingual varies between tests. The target language is fixed to zh-CN, which the
    // expectations on lang attributes and dc:language rely on.
    BookOptions options(bool bilingual) const
    {
        BookOptions options;
        options.bilingual = bilingual;
        options.target_language = "zh-CN";
        return options;
    }

    // Calling it twice with the same name replaces the earlier archive; the loops over versions
    // and cases depend on that.
    std::string write_book(const Entries& entries, const std::string& name = "book.epub")
    {
        const std::string path = folder_.path() + "/" + name;
        write_zip(path, entries);
        return path;
    }

    FakeTranslationService service_;
    ServiceEndpoint endpoint_;
    TranslationSettings settings_;
    TempFolder folder_;
};

// One of the four book shapes a test runs: EPUB 3 or 2, with or without the source kept beside
// each translation.
struct Version
{
    bool epub3;
    bool bilingual;
};

// What the service gives for ASCII text outside tags and references: full-width letters.
std::string wide(std::string_view text)
{
    std::string out;
    // Example: "Quoted <em>words</em> here." gives full_width("Quoted ") + "<em>" +
    // full_width("words") + "</em>" + full_width(" here."), which is what the fake service returns
    // for a run with inline markup.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t special = text.find_first_of("<&", at);
        // When no '<' or '&' is left, special is npos, and the count npos - at takes the rest of
        // the text.
        out += FakeTranslationService::full_width(text.substr(at, special - at));
        if (special == std::string_view::npos)
            break;
        // A tag is copied up to its '>' and a reference up to its ';', both unchanged.
        const std::size_t end = text.find_first_of(text[special] == '<' ? ">" : ";", special);
        out += text.substr(special, end + 1 - special);
        at = end + 1;
    }
    return out;
}

// All four combinations. The loops label each pass with SCOPED_TRACE so that a failure names its
// version.
const Version k_versions[] = { { true, false }, { true, true }, { false, false }, { false, true } };

std::string version_name(const Version& v)
{
    return std::string(v.epub3 ? "EPUB 3" : "EPUB 2") + (v.bilingual ? " bilingual" : "");
}

TEST_F(BookTest, TranslatesEveryDocumentAndCopiesEveryOtherEntry)
{
    for (const Version& version : k_versions) {
        SCOPED_TRACE(version_name(version));
        const Entries source = small_book(version.epub3);
        const std::string path = write_book(source);
        const std::string result = folder_.path() + "/result.epub";
        // The result path is the same for each version, so every pass overwrites the previous
        // pass's archive.
        const BookOutcome outcome = translate_book(path, result, options(version.bilingual), hooks());
        // ASSERT_EQ returns from the whole test, not just this pass, because the later checks read
        // the result archive.
        ASSERT_EQ(outcome.problem, BookProblem::none) << book_problem_english(outcome);
        EXPECT_EQ(outcome.title, "A Small Book");
        // Three pages are counted, none kept in its source and no piece left untranslated.
        EXPECT_EQ(outcome.pages, 3);
        EXPECT_EQ(outcome.pages_kept, 0);
        EXPECT_EQ(outcome.pieces_untranslated, 0);

        const auto entries = read_zip(result);
        // No entry is added or dropped.
        ASSERT_EQ(entries.size(), source.size());
        // mimetype must stay first and be stored uncompressed. Every other entry keeps the source
        // order and is deflated.
        EXPECT_EQ(entries[0].name, "mimetype");
        EXPECT_EQ(entries[0].method, ZIP_CM_STORE);
        for (std::size_t i = 1; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, source[i].first);
            EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << entries[i].name;
        }
        // Entries that are not documents are compared byte for byte with the same entries in the
        // source archive.
        for (const char* copied : { "mimetype", "META-INF/container.xml", "OEBPS/style.css", "OEBPS/dot.png" })
            EXPECT_EQ(entry_of(entries, copied), entry_of(read_zip(path), copied)) << copied;

        const std::string one = entry_of(entries, "OEBPS/chapter1.xhtml");
        const std::string two = entry_of(entries, "OEBPS/chapter 2.xhtml");
        // The table of contents is nav.xhtml in EPUB 3 and toc.ncx in EPUB 2. Each rewritten page
        // must still parse as XML.
        for (const auto& page : { one, two, entry_of(entries, version.epub3 ? "OEBPS/nav.xhtml" : "OEBPS/toc.ncx") })
            EXPECT_TRUE(well_formed_xml(page)) << page;
        // Text is escaped where the translations brought "&", "<" and "]]>"; markup and the style are untouched.
        EXPECT_NE(one.find("汤姆 &amp; 杰瑞中午见面. " + wide("They talked about 1 ")), std::string::npos) << one;
        EXPECT_NE(one.find("x &lt; y &amp; z ]]&gt; done"), std::string::npos) << one;
        // A bilingual page keeps its own title; the copies carry the translation.
        EXPECT_NE(
            one.find("<title>" + (version.bilingual ? std::string("Chapter One") : wide("Chapter One")) + "</title>"),
            std::string::npos);
        // Style content is not text to translate and must survive byte for byte.
        EXPECT_NE(one.find("<style type=\"text/css\">h1 { color: navy; }</style>"), std::string::npos);
        EXPECT_NE(two.find(wide("Quoted <em>words</em> here.")), std::string::npos) << two;

        const std::string opf = entry_of(entries, "OEBPS/content.opf");
        // A bilingual book lists the target language first and keeps the source language as a
        // second dc:language.
        EXPECT_NE(opf.find(version.bilingual ? "<dc:language>zh-CN</dc:language>\n    <dc:language>en</dc:language>"
                                             : "<dc:language>zh-CN</dc:language>\n"),
            std::string::npos)
            << opf;
        if (version.epub3) {
            const std::string nav = entry_of(entries, "OEBPS/nav.xhtml");
            EXPECT_NE(nav.find("<a href=\"chapter1.xhtml\">" + wide("Chapter One") + "</a>"), std::string::npos) << nav;
            EXPECT_EQ(nav.find("qj-translation"), std::string::npos); // the table of contents is never doubled
        } else {
            const std::string ncx = entry_of(entries, "OEBPS/toc.ncx");
            EXPECT_NE(ncx.find("<navLabel><text>" + wide("Chapter Two") + "</text></navLabel>"), std::string::npos)
                << ncx;
            // The identifier in the NCX head is passed through unchanged.
            EXPECT_NE(ncx.find("content=\"urn:uuid:12345678-1234-1234-1234-123456789abc\""), std::string::npos);
        }
        if (version.bilingual) {
            // EPUB 3 pages carry both lang and xml:lang; EPUB 2 pages carry only xml:lang.
            const std::string language = version.epub3 ? " lang=\"zh-CN\" xml:lang=\"zh-CN\"" : " xml:lang=\"zh-CN\"";
            // A block copy follows its source element. It takes the source id with "-qj" appended
            // and the qj-translation class.
            EXPECT_NE(one.find("<h1 id=\"c1\">Chapter One</h1><h1 id=\"c1-qj\" class=\"qj-translation\"" + language
                          + ">" + wide("Chapter One") + "</h1>"),
                std::string::npos)
                << one;
            // Inside a table cell the copy is inline: a line break, then a span holding the
            // translation.
            EXPECT_NE(two.find("<td>A cell<br/><span class=\"qj-translation\"" + language + ">" + wide("A cell")
                          + "</span></td>"),
                std::string::npos)
                << two;
            // The html element keeps the source language when bilingual and switches to the target
            // language otherwise.
            EXPECT_NE(one.find(version.epub3 ? "lang=\"en\" xml:lang=\"en\">" : "xml:lang=\"en\">"), std::string::npos);
        } else {
            EXPECT_NE(one.find(version.epub3 ? "lang=\"zh-CN\" xml:lang=\"zh-CN\">" : " xml:lang=\"zh-CN\">"),
                std::string::npos);
        }
    }
}

// How to run epubcheck: Debian installs it as a jar that runs directly only where the system hands jars to Java.
std::string epubcheck_command()
{
    // Uses the jar through java when both are present, otherwise an epubcheck command on the path.
    // It returns empty when neither answers, which makes the test skip.
    const std::string jar = "/usr/share/java/epubcheck.jar";
    // "command -v java" exits with 0 only when java is found. std::system returns the shell's wait
    // status, so 0 means success.
    if (fs::exists(jar) && std::system("command -v java > /dev/null 2>&1") == 0)
        return "java -jar " + jar;
    return std::system("epubcheck --version > /dev/null 2>&1") == 0 ? "epubcheck" : std::string();
}

TEST_F(BookTest, EpubcheckAcceptsTranslatedBooks)
{
    const std::string epubcheck = epubcheck_command();
    if (epubcheck.empty())
        GTEST_SKIP() << "epubcheck is not installed";
    // epubcheck takes seconds per book: the bilingual books, which change the most, of both versions.
    for (const Version& version : { Version { true, true }, Version { false, true } }) {
        SCOPED_TRACE(version_name(version));
        const std::string path = write_book(small_book(version.epub3));
        const std::string result = folder_.path() + "/checked.epub";
        const std::string log = folder_.path() + "/epubcheck.log";
        ASSERT_EQ(translate_book(path, result, options(version.bilingual), hooks()).problem, BookProblem::none);
        // The paths are single-quoted for the shell, and all output goes to a log whose text
        // becomes the failure message when the status is not 0.
        const int status = std::system((epubcheck + " -q '" + result + "' > '" + log + "' 2>&1").c_str());
        std::ifstream in(log);
        std::stringstream messages;
        messages << in.rdbuf();
        EXPECT_EQ(status, 0) << messages.str();
    }
}

// Every case must fail with its own problem, leave no result file and send no request to the
// service.
TEST_F(BookTest, BooksThatCannotBeDoneGetNoResultAndCostNoRequests)
{
    Entries drm = small_book(true);
    // This encryption applies a general cipher to a chapter; the font test further down uses a
    // different algorithm and must pass.
    drm.push_back({ "META-INF/encryption.xml",
        "<?xml version=\"1.0\"?>\n<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
        "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">\n<enc:EncryptedData><enc:EncryptionMethod "
        "Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/><enc:CipherData><enc:CipherReference "
        "URI=\"OEBPS/chapter1.xhtml\"/></enc:CipherData></enc:EncryptedData>\n</encryption>\n" });
    Entries latin1 = small_book(true);
    // Index 4 of small_book is the second chapter, as the expected detail shows. The byte after
    // "Caf" is not valid UTF-8.
    latin1[4].second = chapter(true, "Caf\xE9", "<p>Caf\xE9</p>\n");
    Entries declared_latin1 = small_book(true);
    // Index 3 is the first chapter. Its XML declaration now names ISO-8859-1, replacing the five
    // characters of "UTF-8".
    declared_latin1[3].second.replace(declared_latin1[3].second.find("UTF-8"), 5, "ISO-8859-1");
    Entries no_container = small_book(true);
    // Index 1 is the container file and index 2 the package, as the expected details of these
    // cases show.
    no_container.erase(no_container.begin() + 1);
    Entries no_package = small_book(true);
    no_package.erase(no_package.begin() + 2);
    Entries broken_package = small_book(true);
    broken_package[2].second = "<package><metadata>";
    Entries huge_page = small_book(true);
    // 65u << 20 is 68,157,440 spaces (65 MiB). These compress to a small entry, so only the page's
    // unpacked size can trip the check.
    huge_page[3].second = chapter(true, "Huge", "<p>" + std::string(65u << 20, ' ') + "</p>\n"); // deflates to little
    Entries missing_page = small_book(true);
    missing_page.erase(missing_page.begin() + 3);

    struct Case
    {
        const char* what;
        std::string bytes; ///< the archive's bytes, when not made of entries
        Entries entries;
        BookProblem problem;
        std::string detail;
    };
    // The bytes of a well-formed archive, kept so that its first half can be fed in as a truncated
    // zip.
    std::string valid;
    {
        const std::string path = write_book(small_book(true), "valid.epub");
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        valid = bytes.str();
    }
    const Case cases[] = {
        { "not a zip at all", "just some text", {}, BookProblem::damaged, "" },
        { "a zip cut in half", valid.substr(0, valid.size() / 2), {}, BookProblem::damaged, "" },
        { "no container", {}, no_container, BookProblem::no_package, "META-INF/container.xml" },
        { "container naming a missing package", {}, no_package, BookProblem::no_package, "OEBPS/content.opf" },
        { "package that does not parse", {}, broken_package, BookProblem::no_package, "OEBPS/content.opf" },
        { "a page listed but missing", {}, missing_page, BookProblem::damaged,
            "OEBPS/chapter1.xhtml is listed but missing" },
        { "a page beyond any page's size", {}, huge_page, BookProblem::damaged,
            "OEBPS/chapter1.xhtml is larger than any page can be" },
        { "rights-managed encryption", {}, drm, BookProblem::encrypted, "META-INF/encryption.xml" },
        { "a page in Latin-1", {}, latin1, BookProblem::not_utf8, "OEBPS/chapter 2.xhtml" },
        { "a page declared Latin-1", {}, declared_latin1, BookProblem::not_utf8, "OEBPS/chapter1.xhtml" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = folder_.path() + "/bad.epub";
        // A case with no entries is written as raw bytes; the two cases that are not zips rely on
        // this.
        if (c.entries.empty())
            std::ofstream(path, std::ios::binary) << c.bytes;
        else
            path = write_book(c.entries, "bad.epub");
        const std::string result = folder_.path() + "/bad-result.epub";
        // Counting starts at zero for each case, so the request check below holds for this case
        // alone.
        service_.clear_requests();
        const BookOutcome outcome = translate_book(path, result, options(false), hooks());
        EXPECT_EQ(outcome.problem, c.problem) << book_problem_english(outcome);
        // An empty detail means the detail is not checked.
        if (!c.detail.empty()) {
            EXPECT_EQ(outcome.detail, c.detail);
        }
        // Every problem must have an English message, even a problem with no detail.
        EXPECT_FALSE(book_problem_english(outcome).empty());
        EXPECT_FALSE(fs::exists(result));
        EXPECT_EQ(service_.request_count(), 0);
    }
}

TEST_F(BookTest, FontObfuscationIsNoObstacle)
{
    Entries book = small_book(true);
    // The font is listed under the font embedding algorithm rather than a cipher, and the book
    // must still be translated.
    book.push_back({ "META-INF/encryption.xml",
        "<?xml version=\"1.0\"?>\n<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
        "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">\n<enc:EncryptedData><enc:EncryptionMethod "
        "Algorithm=\"http://www.idpf.org/2008/embedding\"/><enc:CipherData><enc:CipherReference "
        "URI=\"OEBPS/font.otf\"/></enc:CipherData></enc:EncryptedData>\n</encryption>\n" });
    // The explicit length 5 keeps the embedded zero byte in the entry.
    book.push_back({ "OEBPS/font.otf", std::string("\x01\x02\x03\x00\xFF", 5) });
    const std::string result = folder_.path() + "/fonts.epub";
    ASSERT_EQ(translate_book(write_book(book), result, options(false), hooks()).problem, BookProblem::none);
    // The font entry is copied unchanged.
    EXPECT_EQ(entry_of(read_zip(result), "OEBPS/font.otf"), std::string("\x01\x02\x03\x00\xFF", 5));
}

TEST_F(BookTest, ShowsPagesOfTheBookAndStopsBetweenThem)
{
    const std::string path = write_book(small_book(false));
    const std::string result = folder_.path() + "/stopped.epub";
    BookHooks book_hooks = hooks();
    std::vector<std::string> shown;
    // Each call records the book title with the page number and page count, e.g. "A Small Book
    // 1/3".
    book_hooks.page_started = [&](const std::string& title, int page, int pages) {
        shown.push_back(title + " " + std::to_string(page) + "/" + std::to_string(pages));
    };
    // Turns true once two pages have started, so the run stops before the third page and reports
    // stopped.
    book_hooks.stop_requested = [&] { return shown.size() == 2; };
    const BookOutcome outcome = translate_book(path, result, options(false), book_hooks);
    EXPECT_EQ(outcome.problem, BookProblem::stopped);
    EXPECT_EQ(shown, (std::vector<std::string> { "A Small Book 1/3", "A Small Book 2/3" }));
    // A stopped run writes no partial archive.
    EXPECT_FALSE(fs::exists(result));
}

// Runs translate_book_document on one page with a scripted translate function. Each case checks
// the body, the untouched style, whether the page was kept in its source, and that the page still
// parses.
TEST(BookDocument, EscapesTranslationsAndKeepsPagesThatWouldBreak)
{
    const std::string page = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t"
                             "</title><style>p&gt;b{}</style></head><body><p>a &amp; b</p><p>c</p></body></html>";
    struct Case
    {
        const char* what;
        std::function<std::string(std::string_view, TranslationReport*)> translate;
        std::string expected_body;
        bool kept;
    };
    // Makes a translator that ignores its input and returns the given runs joined by "<!---->", so
    // a case can script each run's answer. The first run answers the title.
    auto runs_replaced = [](std::vector<std::string> runs) {
        return [runs](std::string_view, TranslationReport*) {
            std::string out;
            for (std::size_t i = 0; i < runs.size(); ++i)
                out += (i ? std::string("<!---->") : std::string()) + runs[i];
            return out;
        };
    };
    // The first case returns the request unchanged. In the second, the expected body shows '<' and
    // '&' escaped, &amp; and &#x4E2D; kept, &nbsp; escaped as text, and the leading control bytes
    // dropped. The third gives two runs for three texts, so the page is kept as it was.
    const Case cases[] = {
        { "the service's failures leave the page as it was",
            [](std::string_view text, TranslationReport*) { return std::string(text); },
            "<body><p>a &amp; b</p><p>c</p></body>", false },
        { "specials in translations are escaped; references stay",
            runs_replaced({ "T", "1 < 2 & 3 &amp; &#x4E2D; &nbsp;", "\x01\x02ok" }),
            "<body><p>1 &lt; 2 &amp; 3 &amp; &#x4E2D; &amp;nbsp;</p><p>ok</p></body>", false },
        { "a lost run boundary keeps the page", runs_replaced({ "T", "joined" }),
            "<body><p>a &amp; b</p><p>c</p></body>", true },
    };
    for (const Case& c : cases) {
        const DocumentOutcome outcome = translate_book_document(page, false, false, {}, c.translate);
        EXPECT_NE(outcome.bytes.find(c.expected_body), std::string::npos) << c.what << "\n" << outcome.bytes;
        // The style text holds &gt; and must be neither escaped again nor translated.
        EXPECT_NE(outcome.bytes.find("<style>p&gt;b{}</style>"), std::string::npos) << c.what;
        // kept_source is true only in the case where a run boundary was lost.
        EXPECT_EQ(outcome.kept_source, c.kept) << c.what;
        EXPECT_TRUE(well_formed_xml(outcome.bytes)) << c.what;
    }
}

} // namespace

namespace {

// Paragraphs marked translate="no" or with class notranslate are not sent at all. Code goes out
// inside its run as markup.
TEST(BookDocument, SendsNeitherWhatTheAuthorMarkedNorCodeAsPlainText)
{
    const std::string page = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t"
                             "</title></head><body><p translate=\"no\">Debian</p><p class=\"notranslate\">GNU</p>"
                             "<p>Run <code>make</code></p></body></html>";
    std::string sent;
    const DocumentOutcome outcome
        = translate_book_document(page, false, false, {}, [&](std::string_view text, TranslationReport*) {
              // Records the single request so the test can compare exactly what was sent.
              sent = std::string(text);
              // Every run upper-cased, markup kept: what the engine does with code kept or not is its own choice.
              std::string out(text);
              for (char& c : out) {
                  if (c >= 'a' && c <= 'z')
                      c = static_cast<char>(c - 'a' + 'A');
              }
              // Upper-casing also turned the code tags into <CODE>. They are restored so that the
              // returned run carries the markup the engine sent.
              for (std::string_view tag : { "<CODE>", "</CODE>" }) {
                  std::string lower(tag);
                  for (char& c : lower)
                      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                  for (std::size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at))
                      out.replace(at, tag.size(), lower);
              }
              return out;
          });
    // The runs are the title, then the third paragraph's text and its code element, separated by
    // "<!---->". The two marked paragraphs are absent.
    EXPECT_EQ(sent, "t<!---->Run <!----><code>make</code>");
    EXPECT_NE(outcome.bytes.find("<p translate=\"no\">Debian</p><p class=\"notranslate\">GNU</p><p>RUN <code>MAKE</code>"),
        std::string::npos)
        << outcome.bytes;
    // Markup matched, so the page is translated rather than kept.
    EXPECT_FALSE(outcome.kept_source);
}

} // namespace
