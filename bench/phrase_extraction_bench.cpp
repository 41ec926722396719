// extract_phrases over generated English HTML pages (every word a phrase) and a Chinese page.
#include <benchmark/benchmark.h>

#include "engine/phrase_extraction.h"
#include "text/unicode_conversion.h"

namespace {

// Appends whole snippets (three English ones in turn, or two Chinese ones) while the page is
// shorter than bytes, so it can overshoot by up to one snippet before the closing tags.
std::string generated_page(std::size_t bytes, bool chinese)
{
    const std::string english[] = {
        "<p class=\"intro\">The quick brown fox jumps over the lazy dog near the riverbank.</p>\r\n",
        "<div id=\"main\"><span>IgnoreRemoteRequests and HTMLParser handle mp3 files in version 2.</span></div>\r\n",
        "<li><a href=\"/docs/page.html\">Read the documentation before you install anything.</a></li>\r\n",
    };
    const std::string chinese_parts[] = {
        qj::utf8_to_text("<p>这是一个中文段落，包含几个句子。第二句话在这里！</p>\r\n"),
        qj::utf8_to_text("<div>混合 mixed 文本 text，还有数字123和标点。</div>\r\n"),
    };
    std::string page = "<html><head><title>Page</title></head><body>\r\n";
    for (std::size_t i = 0; page.size() < bytes; ++i)
        page += chinese ? chinese_parts[i % 2] : english[i % 3];
    return page + "</body></html>";
}

void english_words(benchmark::State& state)
{
    // range(0) is in megabytes: 8 << 20 gives 8,388,608 bytes; the page is built before the loop
    // so only extraction is timed.
    const std::string page = generated_page(static_cast<std::size_t>(state.range(0)) << 20, false);
    std::size_t phrases = 0;
    for (auto _ : state) {
        // phrases keeps the last iteration's count for the counter, and DoNotOptimize keeps the
        // call from being dropped.
        phrases = qj::extract_phrases(page, 2, 0).pieces.size();
        benchmark::DoNotOptimize(phrases);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["phrases"] = static_cast<double>(phrases);
}

void chinese_runs(benchmark::State& state)
{
    const std::string page = generated_page(static_cast<std::size_t>(state.range(0)) << 20, true);
    std::size_t phrases = 0;
    for (auto _ : state) {
        // The Chinese page is measured with 0, 0 as the other two arguments, against 2, 0 for the
        // English one.
        phrases = qj::extract_phrases(page, 0, 0).pieces.size();
        benchmark::DoNotOptimize(phrases);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["phrases"] = static_cast<double>(phrases);
}

} // namespace

// Both run on 1 and 8 MB pages and report wall time.
BENCHMARK(english_words)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(chinese_runs)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
