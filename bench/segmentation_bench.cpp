// protect_blocks followed by split_sentences over generated HTML pages of mixed Chinese and English paragraphs
// with scripts and styles.
#include <benchmark/benchmark.h>

#include "engine/segmentation.h"
#include "text/unicode_conversion.h"

namespace {

std::string generated_page(std::size_t bytes)
{
    const std::string paragraphs[] = {
        qj::utf8_to_text("<p class=\"a\">这是一个中文段落，包含几个句子。第二句话在这里！还有第三句？</p>\r\n"),
        "<p>An English paragraph follows. It has several sentences. Mr. Smith reads it aloud.</p>\r\n",
        "<script type=\"text/javascript\">var total = 0; for (var i = 0; i < 10; i++) { total += i; }</script>\r\n",
        qj::utf8_to_text("<div><span>混合 mixed 文本 text</span>　<b>加粗</b></div>\r\n"),
        "<style>p { margin: 0 } .a { color: red }</style>\r\n",
    };
    std::string page = "<html><head><title>t</title></head><body>\r\n";
    for (std::size_t i = 0; page.size() < bytes; ++i)
        page += paragraphs[i % 5];
    return page + "</body></html>";
}

void protect_and_split(benchmark::State& state)
{
    const std::string page = generated_page(static_cast<std::size_t>(state.range(0)) << 20);
    std::size_t pieces = 0;
    for (auto _ : state) {
        const qj::ProtectedText protected_page = qj::protect_blocks(page);
        pieces = qj::split_sentences(protected_page.text).size();
        benchmark::DoNotOptimize(pieces);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["pieces"] = static_cast<double>(pieces);
}

// A cp1252 page read as GBK: `blocks` scripts whose curly quotes are bytes that make no character, between
// short paragraphs. Every block must be protected and come back byte for byte.
void invalid_blocks(benchmark::State& state)
{
    std::string page = "<html><body>\r\n";
    for (std::int64_t k = 0; k < state.range(0); ++k)
        page += "<p>Paragraph " + std::to_string(k) + ".</p><script>var s=\"\x93quoted\x94\";</script>\r\n";
    page += "</body></html>";
    std::size_t blocks = 0;
    for (auto _ : state) {
        const qj::ProtectedText protected_page = qj::protect_blocks(page);
        blocks = protected_page.blocks.size();
        const std::string restored = qj::restore_blocks(protected_page.text, protected_page.blocks);
        if (restored != page || blocks != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("a block was lost");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["blocks"] = static_cast<double>(blocks);
}

} // namespace

BENCHMARK(invalid_blocks)->Arg(1000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(protect_and_split)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
