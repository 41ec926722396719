// translate_text over generated English HTML pages of 100 KB, 1 MB and 8 MB against the loopback test service
// with no delay, in normal mode and in professional mode (英文到简体, every word a piece). The reported time is the
// local time: the whole call less the time spent waiting for the service's replies. thread_cpu_s is the calling
// thread's processor time over the call, a steadier figure on a busy machine.

#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "engine/translation_driver.h"
#include "support/fake_translation_service.h"

namespace {

using Clock = std::chrono::steady_clock;

using qj::bench::generated_page;
using qj::bench::thread_cpu_seconds;

void translate_page(benchmark::State& state, bool professional)
{
    const std::string page = generated_page(static_cast<std::size_t>(state.range(0)) * 1024);
    qj::testing::FakeTranslationService service;
    service.set_mapping(qj::testing::Mapping::FullWidth);
    qj::ServiceEndpoint endpoint;
    endpoint.origin = service.origin();
    qj::TranslationSettings settings;
    settings.source_language = 2; // 英文
    settings.target_language = 0; // 简体
    settings.stop_at_target = true;
    settings.professional_mode = professional;
    settings.translation_option = 2; // 英文到简体

    qj::TranslationReport report;
    // One small page first, so that one-time costs (the HTTP client, conversion tables, the first connection)
    // fall outside the measured runs.
    benchmark::DoNotOptimize(qj::translate_text(generated_page(4096), settings, endpoint, &report).data());
    double local_seconds = 0;
    double cpu_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_seconds();
        const std::string result = qj::translate_text(page, settings, endpoint, &report);
        cpu_seconds = thread_cpu_seconds() - cpu_start;
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(result.data());
        local_seconds = total - report.service_seconds;
        state.SetIterationTime(local_seconds);
        const int expected_requests = (report.pieces + 199) / 200;
        if (report.requests_sent != expected_requests || report.requests_failed != 0)
            state.SkipWithError("the requests do not match the pieces");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["pieces"] = report.pieces;
    state.counters["requests"] = report.requests_sent;
    state.counters["service_s"] = report.service_seconds;
    state.counters["thread_cpu_s"] = cpu_seconds;
    state.counters["local_pieces_per_s"] = local_seconds > 0 ? report.pieces / local_seconds : 0;
}

void normal_mode(benchmark::State& state) { translate_page(state, false); }
void professional_mode(benchmark::State& state) { translate_page(state, true); }

} // namespace

BENCHMARK(normal_mode)->Arg(100)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(professional_mode)
    ->Arg(100)
    ->Arg(1024)
    ->Arg(8192)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
