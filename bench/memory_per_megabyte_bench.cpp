// The memory qingjian-cli holds at its largest while it translates one large generated English page through the
// loopback test service (whose full-width answers are about twice the bytes of their queries), per megabyte of
// input: the program runs as a child process and its peak resident set is read when it ends. `plain` sends with
// retries, the memory and parallel requests off and translates code like any other text; `default` runs as a user
// would, with an empty translation memory. `baseline_MB` is what the same run takes for a one-line page.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "support/fake_translation_service.h"

#ifndef QJ_CLI_PATH
#define QJ_CLI_PATH "qingjian-cli"
#endif

namespace {

// Runs qingjian-cli with `arguments`, its output thrown away, and gives its peak resident set in bytes (-1 when
// it could not run or did not end well).
long peak_of_run(const std::vector<std::string>& arguments, const std::string& home)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        setenv("XDG_CACHE_HOME", home.c_str(), 1);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(127);
        std::vector<char*> argv;
        static std::string program = QJ_CLI_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (auto& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss * 1024L;
}

void run(benchmark::State& state, bool plain)
{
    const std::size_t mebibytes = static_cast<std::size_t>(state.range(0));
    qj::bench::TempFolder folder("qj-memory-bench");
    const std::string page = folder.path() + "/page.html";
    const std::string line = folder.path() + "/line.html";
    std::ofstream(page, std::ios::binary) << qj::bench::generated_page(mebibytes << 20);
    std::ofstream(line, std::ios::binary) << "<p>One line.</p>\r\n";
    qj::testing::FakeTranslationService service;
    service.set_mapping(qj::testing::Mapping::FullWidth);

    std::vector<std::string> arguments = { "-f", "en", "-t", "zh-CN", "--service", service.origin(), "-q",
        "--stdout" };
    if (plain)
        arguments.insert(arguments.end(), { "--retries", "0", "--no-memory", "--jobs", "1", "--translate-code" });
    long peak = 0;
    long baseline = 0;
    for (auto _ : state) {
        folder.remove_memory();
        auto with_memory = arguments;
        if (!plain)
            with_memory.insert(with_memory.end(), { "--memory", folder.memory_file() });
        auto for_line = with_memory;
        for_line.push_back(line);
        with_memory.push_back(page);
        baseline = peak_of_run(for_line, folder.path());
        folder.remove_memory();
        peak = peak_of_run(with_memory, folder.path());
        if (peak < 0 || baseline < 0) {
            state.SkipWithError("qingjian-cli did not translate the page");
            return;
        }
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["baseline_MB"] = static_cast<double>(baseline) / (1 << 20);
    state.counters["per_MiB"] = static_cast<double>(peak) / static_cast<double>(mebibytes << 20);
}

void plain(benchmark::State& state) { run(state, true); }
void by_default(benchmark::State& state) { run(state, false); }

BENCHMARK(plain)->Arg(5)->Arg(20)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(by_default)->Name("default")->Arg(5)->Arg(20)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
