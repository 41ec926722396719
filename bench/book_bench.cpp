// A generated book of 200 pages (about 5 MB of text) translated through the loopback test service: the wall time,
// the requests, and how far the process's resident memory grows while the book is translated. The same pages in a
// 50-page book show whether memory follows the largest page (equal growth) or the book (four times the growth).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include "book/epub_book.h"
#include "engine/translation_driver.h"
#include "support/epub_fixture.h"
#include "support/fake_translation_service.h"

namespace {

namespace fs = std::filesystem;
using qj::testing::FakeTranslationService;

constexpr int k_sentences_per_page = 360; // about 25 KB of text per page

long resident_bytes()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

std::string page(int number)
{
    std::string body = "<h1 id=\"p" + std::to_string(number) + "\">Chapter " + std::to_string(number) + "</h1>\n<p>";
    for (int s = 1; s <= k_sentences_per_page; ++s) {
        body += "Sentence " + std::to_string(s) + " of chapter " + std::to_string(number)
            + " tells how a careful reader follows the story. ";
        if (s % 6 == 0)
            body += "</p>\n<p>";
    }
    body += "The end.</p>\n";
    return qj::testing::chapter(true, "Chapter " + std::to_string(number), body);
}

// The small fixture book with `pages` generated chapters in its spine instead of its own two.
std::string write_book(const fs::path& folder, int pages)
{
    qj::testing::Entries entries = qj::testing::small_book(true);
    std::string manifest, spine;
    for (int p = 1; p <= pages; ++p) {
        const std::string id = "g" + std::to_string(p);
        manifest += "    <item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
        spine += "    <itemref idref=\"" + id + "\"/>\n";
        entries.push_back({ "OEBPS/" + id + ".xhtml", page(p) });
    }
    std::string& package = entries[2].second;
    package.insert(package.find("  </manifest>"), manifest);
    package.erase(package.find("    <itemref idref=\"ch1\"/>"),
        package.find("  </spine>") - package.find("    <itemref idref=\"ch1\"/>"));
    package.insert(package.find("  </spine>"), spine);
    const fs::path path = folder / ("book" + std::to_string(pages) + ".epub");
    qj::testing::write_zip(path.string(), entries);
    return path.string();
}

void BM_TranslateBook(benchmark::State& state)
{
    const int pages = static_cast<int>(state.range(0));
    const bool bilingual = state.range(1) != 0;
    std::string pattern = (fs::temp_directory_path() / "qj-book-bench-XXXXXX").string();
    const fs::path folder = mkdtemp(pattern.data());
    const std::string book = write_book(folder, pages);

    FakeTranslationService service;
    service.set_mapping(qj::testing::Mapping::FullWidth);
    qj::ServiceEndpoint endpoint;
    endpoint.origin = service.origin();
    qj::TranslationSettings settings;
    settings.source_language = 2;
    settings.target_language = 0;
    settings.stop_at_target = true;

    for (auto _ : state) {
        int requests = 0;
        long peak = 0;
        malloc_trim(0);
        const long before = resident_bytes();
        qj::BookHooks hooks;
        hooks.translate = [&](std::string_view text, qj::TranslationReport* report) {
            std::string out = qj::translate_text(text, settings, endpoint, report);
            peak = std::max(peak, resident_bytes());
            // The fake service keeps every request it saw; counted and dropped so that it does not grow.
            requests += service.request_count();
            service.clear_requests();
            return out;
        };
        qj::BookOptions options;
        options.bilingual = bilingual;
        options.target_language = "zh-CN";
        const auto start = std::chrono::steady_clock::now();
        const qj::BookOutcome outcome = qj::translate_book(book, (folder / "result.epub").string(), options, hooks);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (outcome.problem != qj::BookProblem::none) {
            state.SkipWithError(qj::book_problem_english(outcome).c_str());
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["pages"] = outcome.pages;
        state.counters["requests"] = requests;
        state.counters["book_MB"] = static_cast<double>(fs::file_size(book)) / 1e6;
        state.counters["result_MB"] = static_cast<double>(fs::file_size(folder / "result.epub")) / 1e6;
        state.counters["rss_growth_MB"] = static_cast<double>(peak - before) / 1e6;
        state.counters["untranslated"] = outcome.pieces_untranslated;
        state.counters["page_KB"] = static_cast<double>(page(1).size()) / 1e3;
        state.counters["text_MB"] = static_cast<double>(page(1).size()) * pages / 1e6;
    }
    fs::remove_all(folder);
}

BENCHMARK(BM_TranslateBook)
    ->ArgsProduct({ { 50, 200 }, { 0, 1 } })
    ->ArgNames({ "pages", "bilingual" })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
