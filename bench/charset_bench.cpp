// Reading article files with charset detection, and the lenient and meta-scanning paths on large inputs.
// Every figure is bytes of input per second; equal rates at 1 MB and 64 MB mean linear growth.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <benchmark/benchmark.h>

#include "text/charset.h"
#include "text/unicode_conversion.h"

namespace {

namespace fs = std::filesystem;
using qj::CharsetCode;

enum class Encoding { utf8, gbk, utf16le };

constexpr std::size_t k_megabyte = 1024 * 1024;

// A paragraph of mixed Chinese, English and markup, as an article would hold.
constexpr std::string_view k_paragraph
    = "<p>墨禾青简通把整篇文章交给翻译服务，保留原有的排版和标记。The tool keeps markup, style sheets and "
      "scripts intact, 并且逐句翻译每一行文字 (2024 年版)。</p>\n";

// The article files live in one temporary folder, made on first use and removed when the program ends.
class ArticleFiles
{
public:
    ~ArticleFiles()
    {
        std::error_code ignored;
        if (!folder_.empty())
            fs::remove_all(folder_, ignored);
    }

    const fs::path& get(Encoding encoding, std::size_t size)
    {
        const auto key = std::make_pair(encoding, size);
        auto found = files_.find(key);
        if (found != files_.end())
            return found->second;
        if (folder_.empty()) {
            std::string pattern = (fs::temp_directory_path() / "charset_bench.XXXXXX").string();
            if (::mkdtemp(pattern.data()))
                folder_ = pattern;
        }
        const fs::path file = folder_
            / ("article_" + std::to_string(static_cast<int>(encoding)) + "_" + std::to_string(size) + ".html");
        std::string paragraph;
        std::string bytes;
        switch (encoding) {
        case Encoding::utf8:
            paragraph = std::string(k_paragraph);
            break;
        case Encoding::gbk:
            paragraph = qj::convert_strict(k_paragraph, "UTF-8", "GB18030").value_or("");
            break;
        case Encoding::utf16le:
            paragraph = qj::convert_strict(k_paragraph, "UTF-8", "UTF-16LE").value_or("");
            bytes = "\xFF\xFE";
            break;
        }
        bytes.reserve(size + paragraph.size());
        while (bytes.size() + paragraph.size() <= size)
            bytes += paragraph;
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return files_.emplace(key, file).first->second;
    }

private:
    fs::path folder_;
    std::map<std::pair<Encoding, std::size_t>, fs::path> files_;
};

ArticleFiles& article_files()
{
    static ArticleFiles files;
    return files;
}

void convert_article_file(benchmark::State& state, Encoding encoding, std::size_t size)
{
    const fs::path& file = article_files().get(encoding, size);
    const auto file_size = static_cast<std::int64_t>(fs::file_size(file));
    CharsetCode detected = CharsetCode::detect;
    for (auto _ : state) {
        std::string text = qj::convert_charset({ .file = file, .detected = &detected });
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * file_size);
    state.counters["detected"] = static_cast<double>(detected);
}

// Buffers beyond the allocator's mapping threshold (32 MB at most) come fresh from the system on every call and pay
// for first touching their pages, which on a virtual machine can outweigh the conversion. Running with
// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4294967295 lets the allocator recycle them, leaving the growth of the
// work itself.
const bool registered = [] {
    const std::pair<const char*, Encoding> encodings[]
        = { { "utf8", Encoding::utf8 }, { "gbk", Encoding::gbk }, { "utf16le", Encoding::utf16le } };
    for (const auto& [name, encoding] : encodings) {
        for (std::size_t megabytes : { 1, 16, 64 }) {
            const std::string title
                = std::string("convert_article_file/") + name + "_" + std::to_string(megabytes) + "MB";
            benchmark::RegisterBenchmark(title.c_str(), convert_article_file, encoding, megabytes * k_megabyte)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

// A page whose every tag is a `<meta` without a charset: the scan walks through all of them.
void detect_meta_in_many_tags(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0)) * k_megabyte;
    std::string page;
    page.reserve(size);
    while (page.size() + 32 <= size)
        page += "<meta name=\"keywords\" content=x>";
    for (auto _ : state)
        benchmark::DoNotOptimize(qj::detect_meta_charset(page));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(detect_meta_in_many_tags)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// Random bytes: nearly every sequence is broken, the worst case of the lenient second ways.
std::string random_bytes(std::size_t size)
{
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(1 + random() % 255); // no zero byte, which would end the input
    return bytes;
}

void utf8_to_gbk_of_broken_input(benchmark::State& state)
{
    const std::string bytes = random_bytes(static_cast<std::size_t>(state.range(0)) * k_megabyte);
    for (auto _ : state)
        benchmark::DoNotOptimize(qj::utf8_to_gbk(bytes).data());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(utf8_to_gbk_of_broken_input)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void big5_to_gbk_of_broken_input(benchmark::State& state)
{
    const std::string bytes = random_bytes(static_cast<std::size_t>(state.range(0)) * k_megabyte);
    for (auto _ : state)
        benchmark::DoNotOptimize(qj::big5_to_gbk(bytes, CharsetCode::big5_hkscs).data());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(big5_to_gbk_of_broken_input)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace
