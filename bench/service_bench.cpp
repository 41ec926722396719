// The service layer against the loopback test service, each case run once (the figures are wall times of whole
// translations, dominated by waits and the service's delay, not by the engine):
//   Throttled     a 1 MB page where every third request is refused once with 429 and Retry-After: 1;
//   DeadService   a 1 MB page against a refused port and against a socket that never answers (time-out 2 s);
//   Jobs          a 1 MB page against a service answering after 200 ms, with 1 and with 4 requests in flight;
//   Professional  an English page in professional mode (every word a query): requests and queries sent one by
//                 one as of old and with each distinct query sent once.
// The pages are made of short paragraphs (about 195 requests for 1 MB).

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/translation_driver.h"
#include "support/fake_translation_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using qj::testing::Fault;
using qj::testing::FakeTranslationService;
using qj::testing::Mapping;
using qj::testing::ServiceRequest;

// An English page of about `bytes`: short paragraphs of words from a vocabulary of 3000.
std::string english_page(std::size_t bytes)
{
    std::mt19937 random(15);
    std::vector<std::string> vocabulary;
    for (int w = 0; w < 3000; ++w) {
        std::string word;
        for (int n = 2 + static_cast<int>(random() % 7); n > 0; --n)
            word.push_back(static_cast<char>('a' + random() % 26));
        vocabulary.push_back(word);
    }
    std::string page = "<html><body>\r\n";
    while (page.size() < bytes) {
        page += "<p>";
        for (int w = 2 + static_cast<int>(random() % 3); w > 0; --w)
            page += vocabulary[random() % vocabulary.size()] + (w > 1 ? " " : ".");
        page += "</p>\r\n";
    }
    return page + "</body></html>\r\n";
}

qj::TranslationSettings into_chinese()
{
    qj::TranslationSettings settings;
    settings.source_language = 2;
    settings.target_language = 0;
    settings.stop_at_target = true;
    return settings;
}

struct Run
{
    qj::TranslationReport report;
    double seconds = 0;
};

Run translate(const std::string& page, const qj::TranslationSettings& settings, const qj::ServiceEndpoint& endpoint)
{
    Run run;
    const auto start = Clock::now();
    benchmark::DoNotOptimize(qj::translate_text(page, settings, endpoint, &run.report));
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

void report(benchmark::State& state, const Run& run)
{
    state.counters["wall_s"] = run.seconds;
    state.counters["pieces"] = run.report.pieces;
    state.counters["untranslated"] = run.report.pieces_untranslated;
    state.counters["requests"] = run.report.requests_sent;
    state.counters["retries"] = run.report.retries;
    state.counters["queries_sent"] = run.report.queries_sent;
    state.counters["unavailable"] = run.report.service_unavailable ? 1 : 0;
}

qj::ServiceEndpoint product_endpoint(std::string origin, int jobs)
{
    qj::ServiceEndpoint endpoint;
    endpoint.origin = std::move(origin);
    endpoint.policy = qj::product_service_policy();
    endpoint.policy.jobs = jobs;
    return endpoint;
}

const std::string& megabyte_page()
{
    static const std::string page = english_page(1 << 20);
    return page;
}

void Throttled(benchmark::State& state)
{
    FakeTranslationService service;
    service.set_retry_after("1");
    service.set_fault_rule([](const ServiceRequest& request, int attempt) {
        return request.request_number % 3 == 0 && attempt == 1 ? Fault::TooManyRequests : Fault::None;
    });
    const auto endpoint = product_endpoint(service.origin(), static_cast<int>(state.range(0)));
    Run run;
    for (auto _ : state)
        run = translate(megabyte_page(), into_chinese(), endpoint);
    report(state, run);
}

void DeadService(benchmark::State& state)
{
    qj::testing::SilentService silent;
    const bool black_hole = state.range(0) == 1;
    auto endpoint = product_endpoint(black_hole ? silent.origin() : qj::testing::refusing_origin(),
        static_cast<int>(state.range(1)));
    endpoint.timeout_seconds = 2;
    state.SetLabel(black_hole ? "black hole, time-out 2 s" : "refused port");
    Run run;
    for (auto _ : state)
        run = translate(megabyte_page(), into_chinese(), endpoint);
    report(state, run);
}

void Jobs(benchmark::State& state)
{
    FakeTranslationService service;
    service.set_delay_ms(200);
    const auto endpoint = product_endpoint(service.origin(), static_cast<int>(state.range(0)));
    Run run;
    for (auto _ : state)
        run = translate(megabyte_page(), into_chinese(), endpoint);
    report(state, run);
}

void Professional(benchmark::State& state)
{
    FakeTranslationService service;
    service.set_mapping(Mapping::FullWidth);
    const std::string page = english_page(256 << 10);
    qj::TranslationSettings settings;
    settings.professional_mode = true;
    settings.translation_option = 2; // 英文到简体
    qj::ServiceEndpoint endpoint;
    endpoint.origin = service.origin();
    if (state.range(0) == 1) {
        endpoint.policy.jobs = 4; // equal queries once (no memory)
        state.SetLabel("each distinct query once");
    } else {
        state.SetLabel("one by one as of old");
    }
    Run run;
    for (auto _ : state)
        run = translate(page, settings, endpoint);
    report(state, run);
}

} // namespace

BENCHMARK(Throttled)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(DeadService)->Args({ 0, 1 })->Args({ 0, 4 })->Args({ 1, 1 })->Args({ 1, 4 })->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Jobs)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Professional)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
