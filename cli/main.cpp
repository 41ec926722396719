// qingjian-cli: translates article files or standard input from a terminal or a script, with the same engine and
// batch run as the windows, and never writes the windows' settings file.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include "batch/batch_files.h"
#include "batch/batch_run.h"
#include "book/bilingual.h"
#include "book/epub_book.h"
#include "cli/cli_options.h"
#include "config/service_section.h"
#include "config/settings_file.h"
#include "engine/service_failure.h"
#include "engine/translation_driver.h"
#include "memory/translation_memory.h"
#include "text/charset.h"
#include "version/version_info.h"

namespace {

using namespace qj;

// Exit statuses: 0 when everything came out whole; 1 when results were written but something in
// them is incomplete; 2 for a bad command line or a book sent to --stdout; 3 when reading or
// writing fails or a book is refused; 130 when Ctrl-C stopped the run. 130 follows the shell
// convention of 128 plus the number of SIGINT.
constexpr int k_exit_ok = 0;
constexpr int k_exit_untranslated = 1;
constexpr int k_exit_usage = 2;
constexpr int k_exit_io = 3;
constexpr int k_exit_interrupted = 130;

// Translates a text it may let go of: the article's text is not kept beside its translation.
using TextTranslator
    = std::function<std::string(std::string&& text, const TranslationSettings& settings, TranslationReport* report)>;

// A group of files with the same trouble lists at most this many names.
constexpr std::size_t k_names_listed = 10;

// This flag is shared by the signal handler, which sets it, and by every stop_requested hook
// handed to the reader, the engine and the batch run, which poll it. It is never reset, so after
// the first Ctrl-C every later check sees a stop.
std::atomic<bool> g_stop_requested { false };

// exchange returns the flag's previous value. On the first Ctrl-C it returns false, so only the
// note is written and work goes on to the next check. On the second it returns true, and _exit
// ends the process without running exit handlers or flushing stdio buffers.
extern "C" void on_interrupt(int)
{
    // The first Ctrl-C stops between two requests; a second one ends the program at once, leaving no
    // half-written temporary file behind. Only async-signal-safe calls here.
    if (g_stop_requested.exchange(true)) {
        remove_unfinished_result();
        _exit(k_exit_interrupted);
    }
    // sizeof counts the closing NUL, hence the minus one. It counts bytes, not characters, so the
    // multi-byte ellipsis is written whole. A failed write is ignored because a handler has
    // nowhere to report it.
    static const char note[] = "\nqingjian-cli: stopping after the current request… (Ctrl-C again to end at once)\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, note, sizeof note - 1);
}

// Without SA_RESTART, so that a blocking read of standard input or the opening of a pipe is interrupted and
// the stop request is seen at once.
void install_interrupt_handler()
{
    // Brace initialisation zeroes every field, so nothing set below starts out undefined.
    struct sigaction action
    {
    };
    action.sa_handler = on_interrupt;
    // The empty mask blocks no other signals while the handler runs.
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

// A plain function with no captures, so it can be stored in each hook that asks whether to stop.
bool stop_requested() { return g_stop_requested.load(); }

// The translation's choices: the options, and from the settings file's section only whether code is translated
// (the endpoint takes the rest of it).
TranslationSettings settings_from(const CliOptions& options, const ServiceSection& section)
{
    TranslationSettings settings;
    settings.source_language = options.source_language;
    settings.target_language = options.target_language;
    settings.cycle_count = options.cycle_count;
    // With --round-trip the cycle does not stop at the target language.
    settings.stop_at_target = !options.round_trip;
    // Giving a phrase option is what turns professional mode on. Without one, option 0 is passed
    // and is not used as a professional choice.
    settings.professional_mode = options.phrase_option.has_value();
    settings.translation_option = options.phrase_option.value_or(0);
    settings.min_phrase_length = options.min_phrase_length;
    settings.keep_code = keeps_code(options, section.translate_code);
    settings.hooks.stop_requested = stop_requested;
    if (!options.quiet) {
        // One line per wait, so a throttled service is seen to be worked around rather than hanging.
        settings.hooks.retry_started = [](const RetryNotice& notice) {
            const bool terminal = isatty(STDERR_FILENO) != 0;
            char seconds[32];
            // One decimal place, so a wait of 2.25 is shown as "2.2" or "2.3" by printf rounding.
            std::snprintf(seconds, sizeof seconds, "%.1f", notice.wait_seconds);
            std::cerr << (terminal ? "\r\033[K" : "") << "qingjian-cli: the service failed ("
                      << failure_reason_english(notice.cause) << "); retry " << notice.retry << " of "
                      << notice.retries << " in " << seconds << " s\n";
        };
    }
    return settings;
}

// The "[翻译服务]" section of the windows' settings file, found by their rule and only read; an empty section
// when there is none.
ServiceSection windows_service_section()
{
    std::string program_folder;
    std::error_code error;
    // /proc/self/exe is the running program's path on Linux. If it cannot be read, program_folder
    // stays empty and the rule looks only in the other places.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        program_folder = program.parent_path().string();
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // An unset variable is passed as an empty string, because building a std::string from a null
    // pointer is undefined.
    const std::string path
        = settings_file_for_reading(program_folder, config_home ? config_home : "", home ? home : "");
    const auto bytes = read_file_bytes(path);
    // A settings file that is missing or cannot be read gives a default section, so the command
    // line alone decides.
    return bytes ? read_service_section_from_bytes(*bytes) : ServiceSection {};
}

// The settings file's service section under the options: what is given on the command line wins, and the
// endpoint is made from the result by the rule both programs share.
ServiceEndpoint endpoint_from(const CliOptions& options, ServiceSection section)
{
    // The section is taken by value, so these overrides leave main's copy untouched. main still
    // needs that copy for the memory and for the code setting.
    if (!options.service_origin.empty())
        section.origin = options.service_origin;
    if (options.proxy_given)
        section.proxy = options.proxy;
    // The command line's timeout is used when --timeout was given, or when the file has none.
    // Example: no --timeout and "超时" is 30 gives 30; no --timeout and no "超时" gives the default
    // 90.
    if (options.timeout_given || !section.timeout_seconds)
        section.timeout_seconds = options.timeout_seconds;
    // Each of these optionals overrides the file only when it was given on the command line.
    // Otherwise the file's value, or its absence, passes through to service_endpoint_from.
    if (options.retries)
        section.retries = options.retries;
    if (options.max_wait_seconds)
        section.max_wait_seconds = options.max_wait_seconds;
    if (options.jobs)
        section.jobs = options.jobs;
    return service_endpoint_from(section);
}

// What every translation of the run came to, for --stats.
struct RunTotals
{
    TranslationReport sum;
    int translations = 0;
};

// Called once for every translation the translator lambda makes, so translations counts calls, not
// files. Every counter in the report is added field by field.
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

bool write_stdout(const std::string& bytes)
{
    // Succeeds only if every byte was accepted and the flush also worked. An error on a closed
    // pipe or a full disk may show only at the flush.
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

void say(const std::string& line) { std::cerr << "qingjian-cli: " << line << '\n'; }

// Three lines on standard error: pieces, then requests with their timings, then queries and memory
// hits.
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

// files(1) gives "1 file" and files(3) gives "3 files". in_brackets("") gives "" so no empty
// parentheses appear, while in_brackets("timeout") gives " (timeout)".
std::string files(std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }
std::string pieces(long n) { return std::to_string(n) + (n == 1 ? " piece" : " pieces"); }
std::string in_brackets(const std::string& reason) { return reason.empty() ? reason : " (" + reason + ")"; }

// A file's trouble, with what distinguishes one cause from another.
struct Finding
{
    std::string path;
    std::string cause;
    // Summed per group by tell. Left at 0 for findings that count nothing.
    long count = 0; ///< pieces, where that is what is counted
};

// Tells the findings grouped by cause, in the order causes first occur: a file alone gets its own line; a
// group gets one summary line (how many files, the cause) followed by the first names.
void tell(const std::vector<Finding>& findings,
    const std::function<std::string(const std::string& cause, long count, bool alone)>& described)
{
    // causes remembers first-seen order, because iterating the std::map would list causes
    // alphabetically. The pointers stay valid because findings is not changed during the call.
    std::vector<std::string> causes;
    std::map<std::string, std::vector<const Finding*>> groups;
    for (const Finding& finding : findings) {
        auto& group = groups[finding.cause];
        if (group.empty())
            causes.push_back(finding.cause);
        group.push_back(&finding);
    }
    for (const auto& cause : causes) {
        const auto& group = groups[cause];
        long total = 0;
        // Example: three files with 2, 5 and 1 untranslated pieces and one cause are reported as
        // "3 files: 8 pieces left untranslated ...".
        for (const Finding* finding : group)
            total += finding->count;
        if (group.size() == 1) {
            say(group.front()->path + ": " + described(cause, total, true));
            continue;
        }
        say(files(group.size()) + ": " + described(cause, total, false) + ":");
        // With 12 files in a group, the first 10 names are listed and then "... and 2 more".
        for (std::size_t k = 0; k < group.size() && k < k_names_listed; ++k)
            std::cerr << "  " << group[k]->path << '\n';
        if (group.size() > k_names_listed)
            std::cerr << "  ... and " << group.size() - k_names_listed << " more\n";
    }
}

std::string service_unavailable_line(const ServiceEndpoint& endpoint, const ServiceFailure& failure)
{
    return "the translation service at " + endpoint.origin + " could not be reached"
        + in_brackets(failure_reason_english(failure));
}

// One article to standard output.
int translate_to_stdout(const CliOptions& options, const TranslationSettings& settings,
    const TextTranslator& translator, const ServiceEndpoint& endpoint)
{
    // Only the first named input is used on this path.
    const std::string& input = options.files.front();
    const std::string name = input == "-" ? std::string("standard input") : input;
    // A book is refused before anything is read.
    if (is_book_path(input)) {
        say(input + ": a book is written into a folder; leave out --stdout or give --output");
        return k_exit_usage;
    }
    std::string bytes;
    // Reading polls stop_requested. Because the handler is installed without SA_RESTART, a blocked
    // read returns and is reported as k_read_stopped.
    const int read_error = input == "-" ? read_descriptor_bytes(STDIN_FILENO, bytes, stop_requested)
                                        : read_file_bytes(input, bytes, stop_requested);
    if (read_error == k_read_stopped) {
        say("stopped by Ctrl-C while reading " + name + "; nothing translated");
        return k_exit_interrupted;
    }
    if (read_error != 0) {
        say(name + ": cannot read it (" + read_failure_text(read_error) + ")");
        return k_exit_io;
    }
    // The bytes are moved in and released during translation. The lambda binds settings so the
    // three-argument translator fits the two-argument callback. Standard input is passed with an
    // empty name.
    const ArticleOutcome outcome = translate_article_bytes_releasing(
        std::move(bytes),
        [&](std::string&& text, TranslationReport* report) { return translator(std::move(text), settings, report); },
        options.encoding,
        { options.bilingual, input == "-" ? std::string_view() : std::string_view(input),
            target_language_code(settings) });
    if (!outcome.not_text.empty()) {
        say(name + ": not a text file (" + outcome.not_text + "); nothing translated");
        return k_exit_io;
    }
    // Checked before writing: if the run was interrupted, nothing at all reaches standard output,
    // not even a partial translation.
    if (outcome.report.cancelled || stop_requested()) {
        say("stopped by Ctrl-C; nothing written");
        return k_exit_interrupted;
    }
    // The result is written first. Each warning after it only turns the status to 1, so the output
    // is kept.
    if (!write_stdout(outcome.result_bytes)) {
        say("cannot write to standard output");
        return k_exit_io;
    }
    int status = k_exit_ok;
    if (outcome.cut_at_zero) {
        say(name + ": holds a zero character; only the text before it was translated and written");
        status = k_exit_untranslated;
    }
    if (outcome.text_lost) {
        say(name + ": holds bytes that are invalid in its charset; they were read as \"?\" (see --encoding)");
        status = k_exit_untranslated;
    }
    if (outcome.pieces_untranslated > 0) {
        say(pieces(outcome.pieces_untranslated) + " left untranslated"
            + in_brackets(failure_reason_english(outcome.report.last_failure)) + "; their source text was kept");
        status = k_exit_untranslated;
    }
    if (outcome.bilingual_lost) {
        say(name + ": its translation's markup does not line up with the original's; written as a plain translation,"
                   " without the original");
        status = k_exit_untranslated;
    }
    // Adds the origin of the failing service to the report but leaves the status as it is.
    if (outcome.report.service_unavailable)
        say(service_unavailable_line(endpoint, outcome.report.last_failure));
    return status;
}

// Files into a result folder, through the batch run.
int translate_files(const CliOptions& options, const TranslationSettings& settings, const TextTranslator& translator,
    const ServiceEndpoint& endpoint)
{
    const bool terminal = isatty(STDERR_FILENO) != 0;
    BatchHooks hooks;
    hooks.translate = [&](std::string&& text, TranslationReport* report) {
        return translator(std::move(text), settings, report);
    };
    hooks.article_started = [&](int count, int index, const std::string& title) {
        if (options.quiet)
            return;
        if (terminal) {
            constexpr int width = 30;
            // The bar fills by articles already finished. With count 4 and index 3, 30*2/4 gives
            // 15 '#' and 15 '.'. The first article shows an empty bar, and integer division rounds
            // down.
            const int filled = width * (index - 1) / count;
            std::cerr << "\r\033[K(" << count << ':' << index << ") " << title << "  ["
                      << std::string(static_cast<std::size_t>(filled), '#')
                      << std::string(static_cast<std::size_t>(width - filled), '.') << "]" << std::flush;
        } else {
            std::cerr << '(' << count << ':' << index << ") " << title << '\n';
        }
    };
    hooks.page_started = [&](int count, int index, const std::string& title, int page, int pages) {
        if (options.quiet)
            return;
        // "book title (page i of n)": every page on a terminal, the first, every tenth and the last in a log.
        const std::string line = "(" + std::to_string(count) + ':' + std::to_string(index) + ") " + title + " (page "
            + std::to_string(page) + " of " + std::to_string(pages) + ")";
        // In a log with 25 pages, lines are written for pages 1, 10, 20 and 25.
        if (terminal)
            std::cerr << "\r\033[K" << line << std::flush;
        else if (page == 1 || page % 10 == 0 || page == pages)
            std::cerr << line << '\n';
    };
    hooks.stop_requested = stop_requested;
    // Read through a lambda, so the batch run asks for the pause each time it needs one.
    hooks.pause_ms = [&] { return options.pause_ms; };
    hooks.bilingual = options.bilingual;
    hooks.target_language = [&] { return target_language_code(settings); };

    std::string folder = options.output_folder;
    // A trailing slash is added so result names can be appended directly. An empty folder stays
    // empty, which means the default folder beside the first file.
    if (!folder.empty() && folder.back() != '/')
        folder.push_back('/');
    const BatchOutcome outcome
        = run_batch_articles(options.files, hooks, folder, { options.encoding, options.skip_existing });
    // Erases the last progress line so the reports below start on a clean line.
    if (terminal && !options.quiet)
        std::cerr << "\r\033[K";

    // The folder could not be used, so no other report applies.
    if (outcome.folder_error != 0) {
        say("cannot write results into " + outcome.result_folder + " (" + std::strerror(outcome.folder_error)
            + "); nothing translated");
        return k_exit_io;
    }

    std::vector<Finding> untranslated;
    // with_untranslated, untranslated_causes and untranslated_pieces are parallel vectors read at
    // the same index.
    for (std::size_t i = 0; i < outcome.with_untranslated.size(); ++i)
        untranslated.push_back({ outcome.with_untranslated[i], failure_reason_english(outcome.untranslated_causes[i]),
            outcome.untranslated_pieces[i] });
    tell(untranslated, [](const std::string& cause, long count, bool) {
        return pieces(count) + " left untranslated" + in_brackets(cause) + "; their source text was kept";
    });

    std::vector<Finding> kept;
    for (const auto& path : outcome.kept_existing)
        kept.push_back({ path, {} });
    tell(kept, [](const std::string&, long, bool alone) {
        return std::string(alone ? "its" : "their") + " earlier result was kept, not replaced by one with "
            + "untranslated pieces";
    });

    std::vector<Finding> lost;
    // Zero-character files and invalid-byte files share one list but carry different causes, so
    // tell reports them as separate groups. Zero characters come first whenever any occur.
    for (const auto& path : outcome.cut_at_zero)
        lost.push_back({ path, "zero" });
    for (const auto& path : outcome.text_lost)
        lost.push_back({ path, "invalid" });
    tell(lost, [](const std::string& cause, long, bool alone) -> std::string {
        if (cause == "zero")
            return std::string(alone ? "holds" : "hold") + " a zero character; only the text before it was "
                + "translated and written";
        return std::string(alone ? "holds bytes that are invalid in its" : "hold bytes that are invalid in their")
            + " charset; they were read as \"?\" (see --encoding)";
    });

    std::vector<Finding> unreadable;
    for (std::size_t i = 0; i < outcome.unreadable.size(); ++i)
        unreadable.push_back({ outcome.unreadable[i], outcome.unreadable_reasons[i] });
    tell(unreadable, [](const std::string& cause, long, bool alone) {
        return std::string(alone ? "cannot read it (" : "cannot read them (") + cause + "); no result written";
    });

    std::vector<Finding> unwritable;
    for (std::size_t i = 0; i < outcome.unwritable.size(); ++i)
        unwritable.push_back({ outcome.unwritable[i], outcome.unwritable_reasons[i] });
    // Captures outcome by reference to name the result folder in each line.
    tell(unwritable, [&](const std::string& cause, long, bool alone) {
        return std::string(alone ? "cannot write its result" : "cannot write their results") + " into "
            + outcome.result_folder + " (" + cause + ")";
    });

    if (!options.quiet) {
        // --quiet hides only renames and skips; problems are still reported.
        for (const auto& renamed : outcome.renamed)
            say(renamed.path + ": its result is " + renamed.reason
                + " (its own name is taken by an input or another result)");
        if (!outcome.skipped_existing.empty())
            say(files(outcome.skipped_existing.size()) + " skipped: their results are newer than they are");
    }

    std::vector<Finding> not_bilingual;
    for (const auto& path : outcome.not_bilingual)
        not_bilingual.push_back({ path, "markup", 0 });
    tell(not_bilingual, [](const std::string&, long, bool alone) {
        return std::string(alone ? "its translation's markup does not line up with the original's; written"
                                 : "their translations' markup does not line up with the originals'; written")
            + " as a plain translation, without the original";
    });
    for (const auto& book : outcome.books_refused) {
        // A book refused because the service was unavailable is left out here, since the service
        // line below covers it.
        if (book.outcome.problem != BookProblem::service_unavailable)
            say(book.path + ": " + book_problem_english(book.outcome) + "; no result written");
    }

    if (outcome.disk_error != 0)
        say("stopped: results cannot be written into " + outcome.result_folder + " ("
            + std::strerror(outcome.disk_error) + "); " + files(outcome.not_processed) + " not processed");
    if (outcome.service_unavailable)
        say(service_unavailable_line(endpoint, outcome.service_failure) + "; " + files(outcome.not_processed)
            + " not processed");
    // A stop counts as a Ctrl-C only when the flag is set. A stop for another reason, such as the
    // disk or the service, gets the plain "stopped after" line.
    const bool interrupted = stop_requested() && (outcome.stopped || outcome.cancelled);
    if (interrupted)
        say("stopped by Ctrl-C after " + std::to_string(outcome.articles_done) + " of " + files(options.files.size())
            + "; " + files(outcome.not_processed) + " not processed");
    else if (outcome.stopped)
        say("stopped after " + std::to_string(outcome.articles_done) + " of " + files(options.files.size()));
    if (!options.quiet && !outcome.written.empty())
        std::cerr << "results in " << outcome.result_folder << '\n';

    // Statuses in order of precedence: 130 first, then 3 for I/O trouble or refused books, then 1
    // for incomplete results, otherwise 0.
    if (interrupted)
        return k_exit_interrupted;
    const bool book_refused = std::any_of(outcome.books_refused.begin(), outcome.books_refused.end(),
        [](const RefusedBook& book) { return book.outcome.problem != BookProblem::service_unavailable; });
    if (!outcome.unreadable.empty() || !outcome.unwritable.empty() || outcome.disk_error != 0 || book_refused)
        return k_exit_io;
    // Bilingual output asked for and not delivered is no success either.
    const bool incomplete = !outcome.with_untranslated.empty() || !outcome.cut_at_zero.empty()
        || !outcome.text_lost.empty() || outcome.service_unavailable || !outcome.not_bilingual.empty();
    return incomplete ? k_exit_untranslated : k_exit_ok;
}

} // namespace

int main(int argc, char** argv)
{
    // Large texts (a page, its converted and translated forms) get their own mappings, which go back to the
    // system when they are let go. Left to itself, the C library raises this threshold after the first such text
    // is freed and takes the later ones from its heap, where the small strings around them keep the memory held.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // argv + 1 skips the program name.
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
    // Installed only once real work is ahead. Before this point, Ctrl-C ends the process the
    // default way.
    install_interrupt_handler();

    // The section is read once and used three ways: for the endpoint, for the memory, and for the
    // code setting.
    const ServiceSection section = windows_service_section();
    ServiceEndpoint endpoint = endpoint_from(options, section);
    if (!options.no_memory) {
        // The memory gets its own copy, so forcing memory on for --memory or --clear-memory does
        // not reach the endpoint or the settings.
        ServiceSection memory_section = section;
        if (!options.memory_file.empty() || options.clear_memory)
            memory_section.memory = true; // asked for on the command line
        endpoint.policy.memory = open_service_memory(memory_section, options.memory_file);
    }
    if (endpoint.policy.memory && !endpoint.policy.memory->problem_english().empty())
        say("translation memory not used: " + endpoint.policy.memory->problem_english());
    // With --no-memory, or a memory that cannot be opened, clearing fails with status 3. Clearing
    // with no inputs named ends the run right there with status 0.
    if (options.clear_memory) {
        if (!endpoint.policy.memory || !endpoint.policy.memory->clear()) {
            say("cannot clear the translation memory");
            return k_exit_io;
        }
        if (!options.inputs_given)
            return k_exit_ok;
    }

    RunTotals totals;
    // The endpoint is captured by copy and the totals by reference. When the caller passes no
    // report, a local one collects the counts, so --stats sees every translation either way.
    const TextTranslator translator
        = [endpoint, &totals](std::string&& text, const TranslationSettings& settings, TranslationReport* report) {
              TranslationReport own;
              TranslationReport& outcome = report ? *report : own;
              std::string translated = translate_text_releasing(std::move(text), settings, endpoint, &outcome);
              add_report(totals, outcome);
              return translated;
          };
    const TranslationSettings settings = settings_from(options, section);
    // Statistics are printed after either path, whatever its status.
    const int status = options.to_stdout ? translate_to_stdout(options, settings, translator, endpoint)
                                         : translate_files(options, settings, translator, endpoint);
    if (options.stats)
        print_stats(totals);
    return status;
}
