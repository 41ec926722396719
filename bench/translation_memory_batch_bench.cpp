// What the translation memory saves and what it costs, with the programs' service policy (3 retries, 4 requests
// in flight) and a fresh memory file in a temporary folder:
//   SiteBatch   a batch of 200 articles from one generated site (the same header, menu and footer on every page,
//               a distinct body of about 3 KB each) against the loopback service answering after 200 ms, run
//               twice as the programs would run it twice: the second run opens the memory again. For each run:
//               requests sent, wall time, time waiting for the service, local time (wall less that wait), the
//               calling thread's and the whole process's CPU time, pieces, distinct queries (summed over the
//               articles' passes), queries sent and memory hits. `second_wall_per_first_local` is the figure the
//               memory is judged by: a second run should cost no more than 1.5 times the first run's own work;
//               `second_cpu_per_first_cpu` compares the calling thread's CPU times of the two runs instead.
//               The site and its results live under TMPDIR; the batch syncs every result file and its folder to
//               disk, which on a disk is most of the second run's wall time (TMPDIR on a tmpfs leaves it out).
//   WarmPage    the 8 MB generated page of the translation benchmark against the service without delay, with
//               the memory off and with a memory already holding every query, used again through the same
//               connection or opened anew before each run (the first lookup after opening also marks every
//               entry as used). The manual time is the local time.
// memory_find_s and memory_store_s give the part of the local time spent in the memory's lookups and stores.
// Each case is run once; the timed figures are wall times on a machine shared with other work, so the CPU
// counters are the steadier ones.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "batch/batch_run.h"
#include "bench_support.h"
#include "engine/translation_driver.h"
#include "memory/translation_memory.h"
#include "support/fake_translation_service.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qj::bench::process_cpu_seconds;
using qj::bench::TempFolder;
using qj::bench::thread_cpu_seconds;

constexpr int k_site_articles = 200;
constexpr std::size_t k_body_bytes = 3 * 1024;

qj::TranslationSettings english_into_chinese()
{
    qj::TranslationSettings settings;
    settings.source_language = 2; // 英文
    settings.target_language = 0; // 简体
    settings.stop_at_target = true;
    settings.translation_option = 2; // 英文到简体
    return settings;
}

qj::ServiceEndpoint product_endpoint(std::string origin, std::shared_ptr<qj::TranslationMemory> memory)
{
    qj::ServiceEndpoint endpoint;
    endpoint.origin = std::move(origin);
    endpoint.policy = qj::product_service_policy();
    endpoint.policy.memory = std::move(memory);
    return endpoint;
}

// A memory that keeps the time its lookups and stores take, to split a run's local time.
class TimedMemory : public qj::TranslationMemory
{
public:
    explicit TimedMemory(std::shared_ptr<qj::TranslationMemory> memory)
        : memory_(std::move(memory))
    { }

    void find_each(std::string_view source_code, std::string_view target_code,
        const std::vector<std::string_view>& queries,
        const std::function<void(std::size_t, std::string_view)>& found) override
    {
        const auto start = Clock::now();
        memory_->find_each(source_code, target_code, queries, found);
        find_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    void store(std::string_view source_code, std::string_view target_code,
        const std::vector<std::pair<std::string_view, std::string_view>>& entries) override
    {
        const auto start = Clock::now();
        memory_->store(source_code, target_code, entries);
        store_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    bool clear() override { return memory_->clear(); }
    std::string problem() const override { return memory_->problem(); }
    std::string problem_english() const override { return memory_->problem_english(); }
    qj::TranslationMemoryStatistics statistics() override { return memory_->statistics(); }

    double find_seconds = 0;
    double store_seconds = 0;

private:
    std::shared_ptr<qj::TranslationMemory> memory_;
};

std::shared_ptr<TimedMemory> open_timed_memory(const std::string& path)
{
    return std::make_shared<TimedMemory>(qj::TranslationMemory::open(path, 0));
}

// Article `index` of a small site: what every page of the site shares around a body of its own.
std::string site_article(int index)
{
    std::string page = "<html><head><title>Notes from the Riverside Press, article " + std::to_string(index)
        + "</title></head><body>\r\n"
          "<div class=\"header\"><h1>The Riverside Press</h1><p>Stories, reviews and notes from our town since "
          "1998.</p></div>\r\n"
          "<ul class=\"menu\"><li><a href=\"/\">Home</a></li><li><a href=\"/news\">Latest news</a></li>"
          "<li><a href=\"/reviews\">Book reviews</a></li><li><a href=\"/events\">Coming events</a></li>"
          "<li><a href=\"/archive\">The archive</a></li><li><a href=\"/about\">About the press</a></li>"
          "<li><a href=\"/contact\">Write to us</a></li></ul>\r\n"
          "<div class=\"article\">\r\n";
    std::string body;
    qj::bench::append_generated_paragraphs(body, k_body_bytes, 1000 + static_cast<unsigned>(index));
    page += body;
    page += "</div>\r\n"
            "<div class=\"footer\"><p>The Riverside Press is written by volunteers. Letters are welcome and may be "
            "shortened.</p><p>Subscribe to our weekly letter to hear about new articles.</p>"
            "<p>Copyright 1998 to 2026, all rights reserved.</p></div>\r\n"
            "</body></html>\r\n";
    return page;
}

// The site's articles as files, and the folder their results go to.
class Site
{
public:
    Site()
        : folder_("qj-site-bench")
    {
        for (int i = 1; i <= k_site_articles; ++i) {
            paths_.push_back(folder_.path() + "/article" + std::to_string(i) + ".html");
            const std::string text = site_article(i);
            bytes_ += text.size();
            std::ofstream(paths_.back(), std::ios::binary) << text;
        }
    }
    const std::vector<std::string>& paths() const { return paths_; }
    std::string result_folder() const { return folder_.path() + "/results/"; }
    std::string memory_file() const { return folder_.memory_file(); }
    std::size_t bytes() const { return bytes_; }

private:
    TempFolder folder_;
    std::vector<std::string> paths_;
    std::size_t bytes_ = 0;
};

// What one batch run did, summed over its articles.
struct RunFigures
{
    double wall_s = 0;
    double service_s = 0;
    double thread_cpu_s = 0;
    double process_cpu_s = 0;
    double memory_find_s = 0;
    double memory_store_s = 0;
    int requests = 0;
    int requests_failed = 0;
    int pieces = 0;
    int distinct_queries = 0;
    int queries_sent = 0;
    int memory_hits = 0;
    int articles_done = 0;
    int articles_with_untranslated = 0;
    std::string memory_problem;

    double local_s() const { return wall_s - service_s; }
};

// One batch run over the site, as the programs run it, with the memory opened afresh from its file.
RunFigures run_site_batch(const Site& site, const std::string& origin)
{
    const auto memory = open_timed_memory(site.memory_file());
    const auto endpoint = product_endpoint(origin, memory);
    const qj::TranslationSettings settings = english_into_chinese();
    RunFigures figures;
    qj::BatchHooks hooks;
    hooks.translate = [&](std::string_view text, qj::TranslationReport* report) {
        std::string result = qj::translate_text(text, settings, endpoint, report);
        figures.service_s += report->service_seconds;
        figures.requests += report->requests_sent;
        figures.requests_failed += report->requests_failed;
        figures.pieces += report->pieces;
        figures.distinct_queries += report->distinct_queries;
        figures.queries_sent += report->queries_sent;
        figures.memory_hits += report->memory_hits;
        if (figures.memory_problem.empty())
            figures.memory_problem = report->memory_problem;
        return result;
    };
    hooks.stop_requested = [] { return false; };
    hooks.pause_ms = [] { return 0L; };

    const auto start = Clock::now();
    const double thread_start = thread_cpu_seconds();
    const double process_start = process_cpu_seconds();
    const qj::BatchOutcome outcome = qj::run_batch_articles(site.paths(), hooks, site.result_folder());
    figures.thread_cpu_s = thread_cpu_seconds() - thread_start;
    figures.process_cpu_s = process_cpu_seconds() - process_start;
    figures.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    figures.memory_find_s = memory->find_seconds;
    figures.memory_store_s = memory->store_seconds;
    figures.articles_done = outcome.articles_done;
    figures.articles_with_untranslated = static_cast<int>(outcome.with_untranslated.size());
    std::error_code ignored;
    fs::remove_all(site.result_folder(), ignored);
    return figures;
}

void report_run(benchmark::State& state, const std::string& prefix, const RunFigures& run)
{
    state.counters[prefix + "requests"] = run.requests;
    state.counters[prefix + "wall_s"] = run.wall_s;
    state.counters[prefix + "service_s"] = run.service_s;
    state.counters[prefix + "local_s"] = run.local_s();
    state.counters[prefix + "thread_cpu_s"] = run.thread_cpu_s;
    state.counters[prefix + "process_cpu_s"] = run.process_cpu_s;
    state.counters[prefix + "memory_find_s"] = run.memory_find_s;
    state.counters[prefix + "memory_store_s"] = run.memory_store_s;
    state.counters[prefix + "pieces"] = run.pieces;
    state.counters[prefix + "distinct"] = run.distinct_queries;
    state.counters[prefix + "queries_sent"] = run.queries_sent;
    state.counters[prefix + "memory_hits"] = run.memory_hits;
}

bool run_went_through(const RunFigures& run)
{
    return run.articles_done == k_site_articles && run.requests_failed == 0 && run.articles_with_untranslated == 0
        && run.memory_problem.empty();
}

void SiteBatch(benchmark::State& state)
{
    qj::testing::FakeTranslationService service;
    service.set_mapping(qj::testing::Mapping::FullWidth);
    service.set_delay_ms(200);
    const Site site;
    RunFigures first, second;
    for (auto _ : state) {
        first = run_site_batch(site, service.origin());
        second = run_site_batch(site, service.origin());
        if (!run_went_through(first) || !run_went_through(second))
            state.SkipWithError(("a run did not go through " + first.memory_problem + second.memory_problem).c_str());
    }
    state.SetLabel(std::to_string(k_site_articles) + " articles, " + std::to_string(site.bytes() / 1024)
        + " KB, service answering after 200 ms");
    report_run(state, "1_", first);
    report_run(state, "2_", second);
    state.counters["second_wall_per_first_local"] = first.local_s() > 0 ? second.wall_s / first.local_s() : 0;
    // The same comparison in the calling thread's processor time, which other work on the machine leaves alone.
    state.counters["second_cpu_per_first_cpu"] = first.thread_cpu_s > 0 ? second.thread_cpu_s / first.thread_cpu_s : 0;
}

// The 8 MB page once: the local time as the manual time, and the figures of the run.
enum class Memory { off, warm, reopened };

void WarmPage(benchmark::State& state)
{
    const auto mode = static_cast<Memory>(state.range(0));
    const std::string page = qj::bench::generated_page(8192 * 1024);
    qj::testing::FakeTranslationService service;
    service.set_mapping(qj::testing::Mapping::FullWidth);
    TempFolder folder("qj-warm-page-bench");
    const qj::TranslationSettings settings = english_into_chinese();
    auto endpoint = product_endpoint(service.origin(), nullptr);
    qj::TranslationReport report;
    // One-time costs (the HTTP client, conversion tables, the first connection) fall outside the measured runs;
    // with the memory on, this run also fills it with every query of the page.
    benchmark::DoNotOptimize(qj::translate_text(qj::bench::generated_page(4096), settings, endpoint, &report).data());
    std::shared_ptr<TimedMemory> memory;
    if (mode != Memory::off) {
        memory = open_timed_memory(folder.memory_file());
        endpoint.policy.memory = memory;
        benchmark::DoNotOptimize(qj::translate_text(page, settings, endpoint, &report).data());
    }
    state.SetLabel(mode == Memory::off ? "memory off"
            : mode == Memory::warm     ? "warm memory, same connection"
                                       : "warm memory, opened before each run");

    double cpu_seconds = 0, wall_seconds = 0;
    for (auto _ : state) {
        if (mode == Memory::reopened) {
            state.PauseTiming();
            endpoint.policy.memory.reset();
            memory.reset();
            memory = open_timed_memory(folder.memory_file());
            endpoint.policy.memory = memory;
            state.ResumeTiming();
        }
        if (memory)
            memory->find_seconds = memory->store_seconds = 0;
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_seconds();
        const std::string result = qj::translate_text(page, settings, endpoint, &report);
        cpu_seconds = thread_cpu_seconds() - cpu_start;
        wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(result.data());
        state.SetIterationTime(wall_seconds - report.service_seconds);
        const bool expected_requests = mode == Memory::off ? report.requests_sent > 0 : report.requests_sent == 0;
        if (!expected_requests || report.requests_failed != 0 || !report.memory_problem.empty()) {
            const std::string why = "the run did not go as expected: " + std::to_string(report.requests_sent)
                + " requests, " + std::to_string(report.requests_failed) + " failed (" + report.last_failure.detail
                + ", status " + std::to_string(report.last_failure.http_status) + ") " + report.memory_problem;
            state.SkipWithError(why.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["pieces"] = report.pieces;
    state.counters["distinct"] = report.distinct_queries;
    state.counters["requests"] = report.requests_sent;
    state.counters["memory_hits"] = report.memory_hits;
    state.counters["wall_s"] = wall_seconds;
    state.counters["service_s"] = report.service_seconds;
    state.counters["thread_cpu_s"] = cpu_seconds;
    state.counters["memory_find_s"] = memory ? memory->find_seconds : 0;
    state.counters["memory_store_s"] = memory ? memory->store_seconds : 0;
}

} // namespace

BENCHMARK(SiteBatch)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(WarmPage)
    ->Arg(static_cast<int>(Memory::off))
    ->Arg(static_cast<int>(Memory::warm))
    ->Arg(static_cast<int>(Memory::reopened))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
