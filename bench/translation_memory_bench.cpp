// The translation memory's cost for one pass of 100 000 distinct queries, the size of a large page in
// professional mode: storing them into an empty file, storing them again, looking them up when nothing is there
// (the first run of a page), when everything is there right after opening (a second run: every entry is also
// marked as used) and when everything is there and was just used (no writes at all). On a busy machine the CPU
// column is the steadier figure.

#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "memory/translation_memory.h"

using namespace qj;

namespace {

constexpr int k_queries = 100000;

using qj::bench::TempFolder;

// Sentences of 40 to 160 bytes and translations of GB18030 bytes about as long, all distinct.
struct Workload
{
    std::vector<std::string> queries, translations;
    std::vector<std::string_view> query_views;
    std::vector<std::pair<std::string_view, std::string_view>> entries;

    Workload()
    {
        for (int k = 0; k < k_queries; ++k) {
            std::string query = "Sentence number " + std::to_string(k) + " of the page says";
            query.append(static_cast<std::size_t>(20 + (k * 37) % 120), 'a' + k % 26);
            std::string translation = "\xb5\xda" + std::to_string(k) + "\xbe\xe4";
            translation.append(query.size(), '\xd6');
            queries.push_back(std::move(query));
            translations.push_back(std::move(translation));
        }
        for (int k = 0; k < k_queries; ++k) {
            query_views.emplace_back(queries[k]);
            entries.emplace_back(queries[k], translations[k]);
        }
    }
};

const Workload& workload()
{
    static const Workload instance;
    return instance;
}

void count_queries(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * k_queries); }

void BM_StoreIntoEmptyMemory(benchmark::State& state)
{
    const Workload& w = workload();
    TempFolder folder("qj-memory-bench");
    for (auto _ : state) {
        state.PauseTiming();
        folder.remove_memory();
        auto memory = TranslationMemory::open(folder.memory_file(), 0);
        state.ResumeTiming();
        memory->store("en", "zh-CN", w.entries);
    }
    count_queries(state);
}
BENCHMARK(BM_StoreIntoEmptyMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreAgain(benchmark::State& state)
{
    const Workload& w = workload();
    TempFolder folder("qj-memory-bench");
    auto memory = TranslationMemory::open(folder.memory_file(), 0);
    memory->store("en", "zh-CN", w.entries);
    for (auto _ : state)
        memory->store("en", "zh-CN", w.entries);
    count_queries(state);
}
BENCHMARK(BM_StoreAgain)->Unit(benchmark::kMillisecond)->UseRealTime();

// A memory under a limit of a third of what the pass stores: every store ends by trimming.
void BM_StoreOverLimit(benchmark::State& state)
{
    const Workload& w = workload();
    TempFolder folder("qj-memory-bench");
    auto memory = TranslationMemory::open(folder.memory_file(), 10 * 1024 * 1024);
    for (auto _ : state)
        memory->store("en", state.iterations() % 2 ? "zh-CN" : "zh-TW", w.entries);
    count_queries(state);
    state.counters["file_MB"] = static_cast<double>(memory->statistics().bytes) / (1024 * 1024);
}
BENCHMARK(BM_StoreOverLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindNothing(benchmark::State& state)
{
    const Workload& w = workload();
    TempFolder folder("qj-memory-bench");
    auto memory = TranslationMemory::open(folder.memory_file(), 0);
    memory->store("en", "zh-TW", w.entries); // the same queries, another language
    for (auto _ : state)
        benchmark::DoNotOptimize(memory->find("en", "zh-CN", w.query_views));
    count_queries(state);
}
BENCHMARK(BM_FindNothing)->Unit(benchmark::kMillisecond)->UseRealTime();

// A freshly opened connection (empty page cache) finds everything and, as other translations were stored since,
// marks it all as used.
void BM_FindEverythingAfterOpening(benchmark::State& state)
{
    const Workload& w = workload();
    TempFolder folder("qj-memory-bench");
    for (auto _ : state) {
        state.PauseTiming();
        TranslationMemory::open(folder.memory_file(), 0)->store("en", "zh-CN", w.entries);
        TranslationMemory::open(folder.memory_file(), 0)->store("en", "ja", { { "other", "other" } });
        auto memory = TranslationMemory::open(folder.memory_file(), 0);
        state.ResumeTiming();
        const auto found = memory->find("en", "zh-CN", w.query_views);
        if (!found.back())
            state.SkipWithError("missed");
    }
    count_queries(state);
}
BENCHMARK(BM_FindEverythingAfterOpening)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindEverythingAgain(benchmark::State& state)
{
    const Workload& w = workload();
    TempFolder folder("qj-memory-bench");
    auto memory = TranslationMemory::open(folder.memory_file(), 0);
    memory->store("en", "zh-CN", w.entries);
    memory->find("en", "zh-CN", w.query_views);
    for (auto _ : state) {
        const auto found = memory->find("en", "zh-CN", w.query_views);
        if (!found.back())
            state.SkipWithError("missed");
    }
    count_queries(state);
}
BENCHMARK(BM_FindEverythingAgain)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
