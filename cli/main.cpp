// qingjian-cli: translates article files or standard input from a terminal or a script, with the same engine and
// batch run as the windows, and never touches the windows' settings file.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "batch/batch_files.h"
#include "batch/batch_run.h"
#include "cli/cli_options.h"
#include "config/service_section.h"
#include "config/settings_file.h"
#include "engine/translation_driver.h"
#include "memory/translation_memory.h"
#include "version/version_info.h"

namespace {

using namespace qj;

constexpr int k_exit_ok = 0;
constexpr int k_exit_untranslated = 1;
constexpr int k_exit_usage = 2;
constexpr int k_exit_io = 3;

// Texts end at their first zero character, so a binary file or one with a stray zero byte loses the rest.
constexpr const char* k_cut_at_zero_note
    = ": holds a zero character; only the text before it was translated and written";

std::atomic<bool> g_stop_requested { false };

extern "C" void on_interrupt(int)
{
    // The first Ctrl-C stops after the current file; a second one ends the program at once.
    g_stop_requested = true;
    std::signal(SIGINT, SIG_DFL);
}

TranslationSettings settings_from(const CliOptions& options)
{
    TranslationSettings settings;
    settings.source_language = options.source_language;
    settings.target_language = options.target_language;
    settings.cycle_count = options.cycle_count;
    settings.stop_at_target = !options.round_trip;
    settings.professional_mode = options.phrase_option.has_value();
    settings.translation_option = options.phrase_option.value_or(0);
    settings.min_phrase_length = options.min_phrase_length;
    return settings;
}

// The "[翻译服务]" section of the windows' settings file, found by their rule and only read; an empty section
// when there is none.
ServiceSection windows_service_section()
{
    std::string program_folder;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        program_folder = program.parent_path().string();
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::string path
        = settings_file_for_reading(program_folder, config_home ? config_home : "", home ? home : "");
    const auto bytes = read_file_bytes(path);
    return bytes ? read_service_section_from_bytes(*bytes) : ServiceSection {};
}

// The settings file's service section under the options: what is given on the command line wins.
ServiceEndpoint endpoint_from(const CliOptions& options, const ServiceSection& section)
{
    ServiceEndpoint endpoint = service_endpoint_from(section);
    if (!options.service_origin.empty())
        endpoint.origin = options.service_origin;
    if (options.proxy_given) {
        endpoint.proxy = options.proxy;
        endpoint.proxy_from_environment = false;
    }
    endpoint.timeout_seconds = options.timeout_seconds;
    if (options.retries)
        endpoint.policy.retries = *options.retries;
    if (options.max_wait_seconds)
        endpoint.policy.max_wait_seconds = *options.max_wait_seconds;
    if (options.jobs)
        endpoint.policy.jobs = *options.jobs;
    return endpoint;
}

// What every translation of the run came to, for --stats.
struct RunTotals
{
    TranslationReport sum;
    int translations = 0;
};

void add_report(RunTotals& totals, const TranslationReport& report)
{
    TranslationReport& sum = totals.sum;
    ++totals.translations;
    sum.pieces += report.pieces;
    sum.requests_sent += report.requests_sent;
    sum.requests_failed += report.requests_failed;
    sum.pieces_untranslated += report.pieces_untranslated;
    sum.service_seconds += report.service_seconds;
    sum.retries += report.retries;
    sum.retry_wait_seconds += report.retry_wait_seconds;
    sum.distinct_queries += report.distinct_queries;
    sum.queries_sent += report.queries_sent;
    sum.memory_hits += report.memory_hits;
}

bool read_stream(std::FILE* stream, std::string& bytes)
{
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.append(buffer, n);
    return !std::ferror(stream);
}

bool read_file(const std::string& path, std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    const bool ok = read_stream(file, bytes);
    std::fclose(file);
    return ok;
}

bool write_stdout(const std::string& bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

void say(const std::string& line) { std::cerr << "qingjian-cli: " << line << '\n'; }

void print_stats(const RunTotals& totals)
{
    const TranslationReport& sum = totals.sum;
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f s waiting for replies, %.1f s before retries", sum.service_seconds,
        sum.retry_wait_seconds);
    say("stats: " + std::to_string(totals.translations) + " translation(s), " + std::to_string(sum.pieces)
        + " piece(s), " + std::to_string(sum.pieces_untranslated) + " untranslated");
    say("stats: " + std::to_string(sum.requests_sent) + " request(s) sent, " + std::to_string(sum.requests_failed)
        + " failed, " + std::to_string(sum.retries) + " retries; " + seconds);
    say("stats: " + std::to_string(sum.distinct_queries) + " distinct queries, " + std::to_string(sum.queries_sent)
        + " sent, " + std::to_string(sum.memory_hits) + " from the translation memory");
}

// One article to standard output.
int translate_to_stdout(const CliOptions& options, const Translator& translator)
{
    const std::string& input = options.files.front();
    std::string bytes;
    const bool read_ok = input == "-" ? read_stream(stdin, bytes) : read_file(input, bytes);
    if (!read_ok) {
        say("cannot read " + (input == "-" ? std::string("standard input") : input));
        return k_exit_io;
    }
    const TranslationSettings settings = settings_from(options);
    const ArticleOutcome outcome = translate_article_bytes(
        bytes, [&](std::string_view text, TranslationReport* report) { return translator(text, settings, report); });
    if (!write_stdout(outcome.result_bytes)) {
        say("cannot write to standard output");
        return k_exit_io;
    }
    if (outcome.cut_at_zero)
        say(std::string(input == "-" ? "standard input" : input) + k_cut_at_zero_note);
    if (outcome.pieces_untranslated > 0) {
        say(std::to_string(outcome.pieces_untranslated) + " piece(s) left untranslated (the service failed); "
            + "their source text was kept");
        return k_exit_untranslated;
    }
    return k_exit_ok;
}

// Files into a result folder, through the batch run.
int translate_files(const CliOptions& options, const Translator& translator)
{
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const TranslationSettings settings = settings_from(options);
    BatchHooks hooks;
    hooks.translate
        = [&](std::string_view text, TranslationReport* report) { return translator(text, settings, report); };
    hooks.article_started = [&](int count, int index, const std::string& title) {
        if (options.quiet)
            return;
        if (terminal) {
            constexpr int width = 30;
            const int filled = width * (index - 1) / count;
            std::cerr << "\r\033[K(" << count << ':' << index << ") " << title << "  ["
                      << std::string(static_cast<std::size_t>(filled), '#')
                      << std::string(static_cast<std::size_t>(width - filled), '.') << "]" << std::flush;
        } else {
            std::cerr << '(' << count << ':' << index << ") " << title << '\n';
        }
    };
    hooks.stop_requested = [] { return g_stop_requested.load(); };
    hooks.pause_ms = [&] { return options.pause_ms; };

    std::string folder = options.output_folder;
    if (!folder.empty() && folder.back() != '/')
        folder.push_back('/');
    const BatchOutcome outcome = run_batch_articles(options.files, hooks, folder);
    if (terminal && !options.quiet)
        std::cerr << "\r\033[K";

    for (std::size_t i = 0; i < outcome.with_untranslated.size(); ++i)
        say(outcome.with_untranslated[i] + ": " + std::to_string(outcome.untranslated_pieces[i])
            + " piece(s) left untranslated (the service failed); their source text was kept");
    for (const auto& path : outcome.cut_at_zero)
        say(path + k_cut_at_zero_note);
    for (const auto& path : outcome.unreadable)
        say(path + ": cannot read it; no result written");
    for (const auto& path : outcome.unwritable)
        say(path + ": cannot write its result into " + outcome.result_folder);
    if (outcome.stopped)
        say("stopped after " + std::to_string(outcome.articles_done) + " of " + std::to_string(options.files.size())
            + " file(s)");
    if (!options.quiet)
        std::cerr << "results in " << outcome.result_folder << '\n';

    if (!outcome.unreadable.empty() || !outcome.unwritable.empty())
        return k_exit_io;
    return outcome.with_untranslated.empty() ? k_exit_ok : k_exit_untranslated;
}

} // namespace

int main(int argc, char** argv)
{
    const CliParseResult parsed = parse_cli_arguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        say(parsed.error + " (see --help)");
        return k_exit_usage;
    }
    const CliOptions& options = *parsed.options;
    if (options.help) {
        std::cout << cli_usage();
        return k_exit_ok;
    }
    if (options.version) {
        std::cout << version_text("qingjian-cli") << std::flush;
        return k_exit_ok;
    }
    std::signal(SIGINT, on_interrupt);

    const ServiceSection section = windows_service_section();
    ServiceEndpoint endpoint = endpoint_from(options, section);
    if (!options.no_memory) {
        ServiceSection memory_section = section;
        if (!options.memory_file.empty() || options.clear_memory)
            memory_section.memory = true; // asked for on the command line
        endpoint.policy.memory = open_service_memory(memory_section, options.memory_file);
    }
    if (endpoint.policy.memory && !endpoint.policy.memory->problem_english().empty())
        say("translation memory not used: " + endpoint.policy.memory->problem_english());
    if (options.clear_memory) {
        if (!endpoint.policy.memory || !endpoint.policy.memory->clear()) {
            say("cannot clear the translation memory");
            return k_exit_io;
        }
        if (!options.inputs_given)
            return k_exit_ok;
    }

    RunTotals totals;
    const Translator translator = [endpoint, &totals](std::string_view text, const TranslationSettings& settings,
                                      TranslationReport* report) {
        TranslationReport own;
        TranslationReport& outcome = report ? *report : own;
        std::string translated = translate_text(text, settings, endpoint, &outcome);
        add_report(totals, outcome);
        return translated;
    };
    const int status
        = options.to_stdout ? translate_to_stdout(options, translator) : translate_files(options, translator);
    if (options.stats)
        print_stats(totals);
    return status;
}
