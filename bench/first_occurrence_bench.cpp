// First-occurrence replacement of every piece of generated pages, as the translation driver does after the
// last pass: normal mode (sentences of an HTML article translated into Chinese) and professional mode (every word
// of an English page, translated into Chinese, with words that stay as they are and a few failed requests).
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/first_occurrence_replacement.h"
#include "engine/phrase_extraction.h"
#include "engine/segmentation.h"
#include "text/unicode_conversion.h"

namespace {

struct Workload
{
    std::string text;
    std::vector<std::string> pieces;
    std::vector<std::optional<std::string>> replacements;
};

// An English page: half of the words from a few dozen common ones, the rest from a vocabulary of `vocabulary`
// made-up words (a real page's variety; with a tiny vocabulary long runs of words repeat all over the page),
// tokens with digits that stay behind, and now and then a rare word whose next occurrence is far ahead.
std::string english_page(std::size_t bytes, int vocabulary)
{
    static const char* const common[] = { "the", "of", "and", "to", "in", "is", "that", "for", "it", "with", "as",
        "was", "on", "be", "at", "by", "this", "had", "not", "are", "but", "from", "or", "have", "an", "they", "which",
        "one", "you", "were", "there", "other", "then", "these", "them", "theme", "mp3", "Google", "HTMLParser",
        "IgnoreRemoteRequests", "documentation", "riverbank", "b2" };
    static const char* const syllables[] = { "ka", "lo", "mi", "ren", "tas", "vel", "dor", "pi", "qu", "sen", "tor",
        "al", "be", "co", "du", "fen", "gar", "hi", "jo", "nu" };
    std::mt19937 random(7);
    std::vector<std::string> words;
    for (int i = 0; i < vocabulary; ++i) {
        std::string word;
        for (int n = 0, count = 2 + i % 3; n < count; ++n)
            word += syllables[random() % std::size(syllables)];
        words.push_back(word);
    }
    auto next_word = [&]() -> std::string {
        const unsigned choice = random() % 1000;
        if (choice < 500)
            return common[random() % std::size(common)];
        if (choice < 650)
            return "w" + std::to_string(random() % 100000) + "x";
        if (choice < 652)
            return "rare" + std::string(1, static_cast<char>('a' + random() % 26)) + "word";
        return words[random() % words.size()];
    };
    std::string page = "<html><head><title>Generated page</title></head><body>\r\n";
    while (page.size() < bytes) {
        page += "<p class=\"text\">";
        for (int s = 0; s < 4; ++s) {
            const int length = 5 + static_cast<int>(random() % 21);
            for (int w = 0; w < length; ++w) {
                if (w > 0)
                    page += ' ';
                page += next_word();
            }
            page += ". ";
        }
        page += "</p>\r\n";
    }
    return page + "</body></html>";
}

// A Chinese translation of a piece: as long as it in bytes, or the piece itself for a few words (names that
// stay as they are, so later equal pieces find them first), or absent for a failed request now and then.
std::optional<std::string> translation(const std::string& piece, std::mt19937& random)
{
    static const std::string characters
        = qj::utf8_to_text("的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要");
    const int choice = std::uniform_int_distribution<int>(0, 999)(random);
    if (choice < 2)
        return std::nullopt;
    if (choice < 30 || piece == "Google")
        return piece;
    std::string out;
    for (std::size_t i = 0; i < piece.size() / 2 + 1; ++i)
        out += characters.substr(2 * ((piece[i % piece.size()] + i) % (characters.size() / 2)), 2);
    return out;
}

Workload workload(std::size_t bytes, bool professional, int vocabulary)
{
    Workload w;
    w.text = qj::protect_blocks(english_page(bytes, vocabulary)).text;
    if (professional)
        w.pieces = qj::extract_phrases(w.text, 2, 0).pieces;
    else
        w.pieces = qj::split_sentences(w.text);
    std::mt19937 random(11);
    for (const auto& piece : w.pieces)
        w.replacements.push_back(translation(piece, random));
    return w;
}

void replace(benchmark::State& state, bool professional)
{
    const Workload w
        = workload(static_cast<std::size_t>(state.range(0)) << 20, professional, static_cast<int>(state.range(1)));
    std::size_t size = 0;
    for (auto _ : state) {
        size = qj::replace_first_occurrences(w.text, w.pieces, w.replacements).size();
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.text.size()));
    state.counters["pieces"] = static_cast<double>(w.pieces.size());
    state.counters["pieces_per_second"]
        = benchmark::Counter(static_cast<double>(w.pieces.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void normal_mode(benchmark::State& state) { replace(state, false); }
void professional_mode(benchmark::State& state) { replace(state, true); }

// A list of `items` links whose texts share their first 32 bytes and more: each piece is the text of one link,
// which also stands in the link's address before it. `kept_start` 0: every replacement is the piece itself (a
// service that gives the text back unchanged); 1: the replacement keeps the piece's first 40 bytes and changes
// the rest.
Workload shared_start_list(std::size_t items, int kept_start)
{
    Workload w;
    for (std::size_t n = 1; n <= items; ++n) {
        const std::string url = "https://www.example.com/articles/2023/post-" + std::to_string(n) + ".html";
        w.text += "<li><a href=\"" + url + "\">" + url + "</a></li>\r\n";
        w.pieces.push_back(url);
        w.replacements.push_back(kept_start ? url.substr(0, 40) + "-en" + url.substr(40) : url);
    }
    return w;
}

void shared_start(benchmark::State& state)
{
    const Workload w = shared_start_list(static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t size = 0;
    for (auto _ : state) {
        size = qj::replace_first_occurrences(w.text, w.pieces, w.replacements).size();
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.text.size()));
    state.counters["pieces"] = static_cast<double>(w.pieces.size());
}

} // namespace

// Arguments: items, replacements that keep the start (0: unchanged, 1: the start kept).
BENCHMARK(shared_start)
    ->ArgsProduct({ { 5000, 10000, 20000, 40000 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: page size in MB, vocabulary.
BENCHMARK(normal_mode)
    ->Args({ 1, 5000 })
    ->Args({ 8, 5000 })
    ->Args({ 1, 20 })
    ->Args({ 8, 20 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(professional_mode)
    ->Args({ 1, 5000 })
    ->Args({ 8, 5000 })
    ->Args({ 1, 20 })
    ->Args({ 8, 20 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
