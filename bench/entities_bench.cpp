/*
 * Times decode_entities over a text of 1 MB or 8 MB in which numeric and named entities alternate
 * with filler. The text is built once, outside the timing, and the result is reported as bytes of
 * input per second.
 */
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/form_encoding.h"

namespace {

// A text of `megabytes` MB with 50,000 numeric and 50,000 named entities per MB, spread evenly through
// Chinese and English filler.
std::string text_with_entities(int megabytes)
{
    static const char* const numeric[] = { "&#39;", "&#65;", "&#20013;", "&#228;", "&#128512;", "&#8220;" };
    static const char* const named[]
        = { "&lt;", "&gt;", "&amp;", "&nbsp;", "&quot;", "&mdash;", "&hellip;", "&Prime;", "&perp;", "&there4;" };
    static const std::string filler = "\xD6\xD0\xCE\xC4 translation text \xB7\xAD\xD2\xEB ";
    const std::size_t size = static_cast<std::size_t>(megabytes) << 20;
    const std::size_t count = 50'000 * static_cast<std::size_t>(megabytes);

    // For 1 MB the entities take 638,330 bytes, which leaves 410,246 filler bytes for 100,000
    // gaps, so each gap is 4 bytes.
    std::size_t entity_bytes = 0;
    for (std::size_t i = 0; i < count; ++i)
        entity_bytes += std::char_traits<char>::length(numeric[i % std::size(numeric)])
            + std::char_traits<char>::length(named[i % std::size(named)]);
    const std::size_t gap = (size - entity_bytes) / (2 * count);

    std::string text;
    text.reserve(size);
    std::size_t filler_at = 0;
    auto add_filler = [&](std::size_t bytes) {
        while (bytes > 0) {
            // The filler mixes ASCII with two-byte characters. When only one byte is left and the
            // next unit is two bytes, an 'x' keeps the count exact, and the filler position does
            // not move.
            const bool wide = static_cast<unsigned char>(filler[filler_at]) >= 0x80;
            if (wide && bytes == 1) {
                text.push_back('x'); // never half a Chinese character
                return;
            }
            const std::size_t unit = wide ? 2 : 1;
            text.append(filler, filler_at, unit);
            filler_at = (filler_at + unit) % filler.size();
            bytes -= unit;
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        add_filler(gap);
        text += numeric[i % std::size(numeric)];
        add_filler(gap);
        text += named[i % std::size(named)];
    }
    // Tops the text up to exactly the full size; for 1 MB this adds the 246 bytes the rounded-down
    // gaps left over.
    add_filler(size - text.size());
    return text;
}

void decode_entities_over_text(benchmark::State& state)
{
    const std::string text = text_with_entities(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(qj::decode_entities(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

} // namespace

BENCHMARK(decode_entities_over_text)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
