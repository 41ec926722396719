// A batch of 1,000 small articles with no pause against the loopback test service: the time of the whole run and
// the share of it spent outside the service calls (reading, charset detection, writing the results, the batch's
// own bookkeeping, and in the second benchmark the engine's own work).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "batch/batch_run.h"
#include "engine/form_encoding.h"
#include "engine/translation_driver.h"
#include "support/fake_translation_service.h"
#include "web/fetch_url.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int k_articles = 1000;

// A short article, alternately UTF-8 and GBK, of about 200 bytes.
std::string article(int i)
{
    const std::string number = std::to_string(i);
    if (i % 2 == 0)
        return "<p>Article " + number + ". The batch keeps the markup of every page.</p>\r\n<p>第 " + number
            + " 篇文章，逐句翻译每一行文字。</p>\r\n";
    return "Article " + number + ". A plain text in GBK: \xD6\xD0\xCE\xC4\xCE\xC4\xD5\xC2\xA1\xA3\r\n";
}

class ArticleFolder
{
public:
    ArticleFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "qj-batch-bench-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        for (int i = 0; i < k_articles; ++i) {
            paths_.push_back(folder_ + "/article" + std::to_string(i) + (i % 2 == 0 ? ".html" : ".txt"));
            std::ofstream(paths_.back(), std::ios::binary) << article(i);
        }
    }
    ~ArticleFolder() { fs::remove_all(folder_); }
    const std::vector<std::string>& paths() const { return paths_; }
    std::string result_folder() const { return folder_ + "/翻译结果"; }

private:
    std::string folder_;
    std::vector<std::string> paths_;
};

// Runs the batch once per iteration (no pause, never stopped) and reports the time of the whole run and the share
// of it spent outside the service; `service_seconds` gives the waiting time summed over all iterations.
void run_batches(benchmark::State& state, const ArticleFolder& folder, qj::BatchHooks& hooks,
    const std::function<double()>& service_seconds)
{
    hooks.stop_requested = [] { return false; };
    hooks.pause_ms = [] { return 0L; };
    Clock::duration total {};
    for (auto _ : state) {
        const auto start = Clock::now();
        const qj::BatchOutcome outcome = qj::run_batch_articles(folder.paths(), hooks);
        total += Clock::now() - start;
        if (outcome.articles_done != k_articles || !outcome.unwritable.empty() || !outcome.with_untranslated.empty())
            state.SkipWithError("the batch did not go through");
        state.PauseTiming();
        fs::remove_all(folder.result_folder());
        state.ResumeTiming();
    }
    const double total_s = std::chrono::duration<double>(total).count();
    const double service_s = service_seconds();
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["articles"] = k_articles;
    state.counters["batch_ms"] = 1000 * total_s / iterations;
    state.counters["service_ms"] = 1000 * service_s / iterations;
    state.counters["outside_share"] = total_s > 0 ? (total_s - service_s) / total_s : 0;
}

void BM_BatchOfSmallArticles(benchmark::State& state)
{
    qj::testing::FakeTranslationService service;
    service.set_mapping(qj::testing::Mapping::Identity);
    const std::string url = service.origin()
        + "/translate_a/t?anno=3&client=te_lib&format=html&v=1.0&key=" + std::string(39, 'k') + "&logld=v17";
    ArticleFolder folder;

    Clock::duration in_service {};
    int requests = 0;
    qj::BatchHooks hooks;
    // One request per article, as the engine sends for a text of a few sentences; the article itself stands for
    // the translation, so the run's own work is measured, not the engine's.
    hooks.translate = [&](std::string_view text, qj::TranslationReport* report) {
        const std::string body = "sl=zh-CN&tl=en&tc=" + std::to_string(++requests) + "&q=" + qj::encode_query(text);
        const auto start = Clock::now();
        const std::string reply = qj::fetch_url(url, "POST", {}, {}, body);
        in_service += Clock::now() - start;
        if (reply.empty() && report)
            report->pieces_untranslated = 1;
        return std::string(text);
    };
    run_batches(state, folder, hooks, [&] { return std::chrono::duration<double>(in_service).count(); });
}
BENCHMARK(BM_BatchOfSmallArticles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same batch translated by the engine, sentence by sentence, as the windows run it; the engine's report
// gives the time spent waiting for the service.
void BM_BatchThroughTheEngine(benchmark::State& state)
{
    qj::testing::FakeTranslationService service;
    qj::ServiceEndpoint endpoint;
    endpoint.origin = service.origin();
    ArticleFolder folder;

    double service_s = 0;
    int requests = 0;
    qj::BatchHooks hooks;
    hooks.translate = [&](std::string_view text, qj::TranslationReport* report) {
        qj::TranslationSettings settings;
        settings.stop_at_target = true;
        std::string result = qj::translate_text(text, settings, endpoint, report);
        if (report) {
            service_s += report->service_seconds;
            requests += report->requests_sent;
        }
        return result;
    };
    run_batches(state, folder, hooks, [&] { return service_s; });
    state.counters["requests"] = requests / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BatchThroughTheEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
