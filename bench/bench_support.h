#pragma once

// Helpers shared by the benchmark programs: generated English pages, a temporary folder, the calling thread's
// processor time.

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_folder.h"

namespace qj::bench {

// CPU time of the calling thread: the engine's own work, unaffected by other processes on the machine and by the
// test service's and the HTTP client's threads (the thread waits for replies without using the processor).
inline double thread_cpu_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU time of the whole process: every thread, the loopback service's included.
inline double process_cpu_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Appends to `page`, until it holds at least `bytes`, English paragraphs of sentences drawn from a vocabulary of
// 2000 words, with links and bold words, and now and then a script and a style block. The same seed gives the
// same text.
inline void append_generated_paragraphs(std::string& page, std::size_t bytes, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::string> vocabulary;
    for (int w = 0; w < 2000; ++w) {
        std::string word;
        for (int n = 2 + static_cast<int>(random() % 8); n > 0; --n)
            word.push_back(static_cast<char>('a' + random() % 26));
        if (w % 7 == 0)
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
        vocabulary.push_back(word);
    }
    const auto word = [&] { return vocabulary[random() % vocabulary.size()]; };

    while (page.size() < bytes) {
        switch (random() % 12) {
        case 0:
            page += "<script type=\"text/javascript\">var total = 0; for (var i = 0; i < 10; i++) { total += i; }"
                    "</script>\r\n";
            break;
        case 1:
            page += "<style>p { margin: 0 } .a { color: red }</style>\r\n";
            break;
        default:
            page += "<p class=\"text\">";
            for (int s = 1 + static_cast<int>(random() % 5); s > 0; --s) {
                std::string sentence = word();
                for (int n = 4 + static_cast<int>(random() % 12); n > 0; --n) {
                    switch (random() % 20) {
                    case 0:
                        sentence += " <a href=\"https://example.org/" + word() + "\">" + word() + "</a>";
                        break;
                    case 1:
                        sentence += " <b>" + word() + "</b>";
                        break;
                    case 2:
                        sentence += ", " + std::to_string(random() % 1000);
                        break;
                    default:
                        sentence += " " + word();
                    }
                }
                page += sentence + (s > 1 ? ". " : ".");
            }
            page += "</p>\r\n";
        }
    }
}

// A generated English page of about `bytes`.
inline std::string generated_page(std::size_t bytes)
{
    std::string page = "<html><head><title>Generated page</title></head><body>\r\n";
    append_generated_paragraphs(page, bytes, 8);
    return page + "</body></html>\r\n";
}

// A folder under the system's temporary folder, removed with everything in it at the end, with the place of a
// translation memory file in it.
class TempFolder : public qj::testing::TempFolder
{
public:
    explicit TempFolder(const std::string& prefix = "qj-bench")
        : qj::testing::TempFolder(prefix)
    { }

    std::string memory_file() const { return path() + "/translations.sqlite"; }
    void remove_memory() const
    {
        std::error_code ignored;
        for (const char* suffix : { "", "-wal", "-shm" })
            std::filesystem::remove(memory_file() + suffix, ignored);
    }
};

} // namespace qj::bench
