/*
 * Benchmarks ConfigStore on a generated settings file of about 1 MB. It times a thousand writes of
 * new keys into one section placed at the start, middle or end of the file, in File and Memory
 * modes; the seven writes the main window makes when it saves; and ten thousand reads of existing
 * keys picked at random. SettingsFolder keeps each settings file in its own temporary folder,
 * which is removed when the benchmark ends.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "config/config_store.h"

using namespace qj;

namespace {

constexpr int k_sections = 200;
constexpr int k_keys_per_section = 100;

std::string section_name(int index) { return "section" + std::to_string(index); }
std::string key_name(int index) { return "key" + std::to_string(index); }

// About 1 MB: 200 sections of 100 entries with values of 44 bytes, some of them GBK.
std::string settings_text()
{
    // About 52 bytes per entry, so 200 × 100 entries come to roughly 1 MB, with CRLF line ends
    // between lines and none after the last.
    std::string text;
    for (int s = 0; s < k_sections; ++s) {
        if (s > 0)
            text += "\r\n";
        text += "[" + section_name(s) + "]";
        for (int k = 0; k < k_keys_per_section; ++k) {
            text += "\r\n" + key_name(k) + "=";
            // One key in three gets a 44-byte value of high-bit bytes and the others 44 plain
            // letters, so both kinds of value are parsed.
            text += (k % 3 == 0) ? std::string(22, '\xD6') + std::string(22, '\xD0') : std::string(44, 'v');
        }
    }
    return text;
}

class SettingsFolder
{
public:
    SettingsFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qj-bench-XXXXXX").string();
        // If the folder cannot be made, path_ stays empty.
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~SettingsFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string write_settings(const std::string& text) const
    {
        const std::string file = path_ + "/settings.ini";
        // Truncating means each call starts again from exactly the given text.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return file;
    }

private:
    std::string path_;
};

// 1,000 write_text calls to new keys of one section; the argument places the section (percent of the file).
void write_text_to_distinct_keys(benchmark::State& state, StoreMode mode)
{
    const std::string text = settings_text();
    // Maps the percent onto a section index: 0 gives section0, 50 gives 50 × 199 / 100 =
    // section99, 100 gives section199.
    const int section = static_cast<int>(state.range(0)) * (k_sections - 1) / 100;
    SettingsFolder folder;
    for (auto _ : state) {
        // Rewriting the file and opening a fresh store stay outside the timing, so each iteration
        // starts from the unchanged settings and only the writes are measured.
        state.PauseTiming();
        ConfigStore store;
        store.open_file(folder.write_settings(text), mode);
        store.select_section(section_name(section));
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(store.write_text("new" + std::to_string(i), "value of the new key"));
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
}

void BM_WriteText1000DistinctKeys_File(benchmark::State& state) { write_text_to_distinct_keys(state, StoreMode::File); }
BENCHMARK(BM_WriteText1000DistinctKeys_File)->Arg(0)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_WriteText1000DistinctKeys_Memory(benchmark::State& state)
{
    write_text_to_distinct_keys(state, StoreMode::Memory);
}
BENCHMARK(BM_WriteText1000DistinctKeys_Memory)->Arg(0)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

// What the main window does when it closes: seven values written into a small settings file on the disk of the
// temporary folder, each change a new file that is synced and renamed into place.
void BM_SaveMainWindowChoices(benchmark::State& state)
{
    SettingsFolder folder;
    const std::string path = folder.write_settings("[main]\r\nminimum=0\r\noption=0\r\ntarget=2\r\nsource=0\r\n"
                                                   "professional=false\r\nnormal=true\r\n[service]\r\nproxy=p:1");
    ConfigStore store;
    store.open_file(path);
    store.select_section("main");
    // The round number makes every value change on each pass; "new key" is added in the first
    // round and rewritten with the same value after that.
    int round = 0;
    for (auto _ : state) {
        ++round;
        store.write_logical("normal", round % 2 == 0);
        store.write_logical("professional", round % 2 != 0);
        store.write_number("source", round % 8);
        store.write_number("target", (round + 1) % 8);
        store.write_number("option", round % 4);
        store.write_text("minimum", std::to_string(round % 10));
        store.write_text("new key", "x");
    }
}
BENCHMARK(BM_SaveMainWindowChoices)->Unit(benchmark::kMillisecond);

// 10,000 read_text calls of existing keys spread over the whole file.
void BM_ReadText10000(benchmark::State& state)
{
    SettingsFolder folder;
    ConfigStore store;
    store.open_file(folder.write_settings(settings_text()));
    // A fixed seed gives the same lookups on every run, and they are drawn before timing begins.
    std::mt19937 random(7);
    std::vector<std::pair<std::string, std::string>> lookups;
    for (int i = 0; i < 10000; ++i) {
        lookups.emplace_back(section_name(std::uniform_int_distribution<int>(0, k_sections - 1)(random)),
            key_name(std::uniform_int_distribution<int>(0, k_keys_per_section - 1)(random)));
    }
    for (auto _ : state) {
        for (const auto& [section, key] : lookups) {
            // The keys fall in different sections, so each read selects its section first, and the
            // time includes that selection.
            store.select_section(section);
            benchmark::DoNotOptimize(store.read_text(key, ""));
        }
    }
}
BENCHMARK(BM_ReadText10000)->Unit(benchmark::kMillisecond);

} // namespace
