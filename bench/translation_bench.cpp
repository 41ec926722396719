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

// A zh-CN page of `items` list links whose texts are addresses sharing their first 40 bytes, through a service
// that gives every query back unchanged (`kind` 0), or a cp1252 page read as GBK with `items` scripts whose
// quotes are bytes that make no character (`kind` 1). Local time as above.
void special_page(benchmark::State& state, int kind)
{
    const auto items = static_cast<int>(state.range(0));
    std::string page = "<html><body><ul>\r\n";
    for (int n = 1; n <= items; ++n) {
        if (kind == 0) {
            const std::string url = "https://www.example.com/articles/2023/post-" + std::to_string(n) + ".html";
            page += "<li><a href=\"" + url + "\">" + url + "</a></li>\r\n";
        } else {
            page += "<li>Item " + std::to_string(n) + "</li><script>var s=\"\x93quoted\x94\";</script>\r\n";
        }
    }
    page += "</ul></body></html>\r\n";
    qj::testing::FakeTranslationService service;
    service.set_mapping(qj::testing::Mapping::Identity);
    qj::ServiceEndpoint endpoint;
    endpoint.origin = service.origin();
    qj::TranslationSettings settings;
    settings.source_language = kind == 0 ? 0 : 2;
    settings.target_language = kind == 0 ? 2 : 0;
    settings.stop_at_target = true;
    qj::TranslationReport report;
    benchmark::DoNotOptimize(qj::translate_text("<p>warm up</p>", settings, endpoint, &report).data());
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string result = qj::translate_text(page, settings, endpoint, &report);
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(result.data());
        state.SetIterationTime(total - report.service_seconds);
        if (report.requests_failed != 0 || report.pieces_untranslated != 0 || (kind == 0 && result != page))
            state.SkipWithError("pieces were left untranslated or the page changed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["pieces"] = report.pieces;
    state.counters["service_s"] = report.service_seconds;
}

void url_list(benchmark::State& state) { special_page(state, 0); }
void invalid_blocks(benchmark::State& state) { special_page(state, 1); }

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
BENCHMARK(url_list)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(invalid_blocks)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
