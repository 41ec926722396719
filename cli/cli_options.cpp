/*
 * Turns the command-line arguments of the translation CLI into a CliOptions value, or into an
 * error message, using getopt_long over a copied argument vector. parse_cli_arguments takes the
 * options in the order given and checks each value against a fixed range or table: language codes,
 * phrase options, charset names, service origins and proxies. Once every option is read, it checks
 * how inputs and outputs combine. language_position maps a code to its index in the same table the
 * language options use, keeps_code decides from the option and an optional settings value whether
 * code elements stay as they are, and cli_usage returns the help text.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include <getopt.h>

#include "text/charset.h"
#include "web/web_address.h"

namespace qj {

namespace {

// A language option stores the index into this array, so the order matters: "zh-CN" is 0, "en" is
// 2 and "it" is 7.
constexpr std::array<std::string_view, 8> k_codes = { "zh-CN", "zh-TW", "en", "ja", "fr", "ru", "de", "it" };
// The index of the matching entry becomes phrase_option, so "en-zh-CN" is stored as 2.
constexpr std::array<std::string_view, 4> k_phrase_options = { "zh-en", "zh-en-joined", "en-zh-CN", "en-zh-TW" };

// Accepts only digits that fill the whole text and lie within [min, max]. "12x" fails because ptr
// stops before end. "+5" fails because from_chars takes no plus sign. A number too large for long
// fails with result_out_of_range. On failure from_chars leaves value as it was.
bool read_int(const std::string& text, long min, long max, long& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty() && value >= min && value <= max;
}

// Splits at the last colon, so "proxy.local:3128" gives port 3128. The port must be 1 to 65535,
// the host part before it must not be empty (":3128" fails), and no spaces are allowed anywhere.
bool valid_proxy(const std::string& proxy)
{
    const std::size_t colon = proxy.rfind(':');
    long value = 0;
    return colon != std::string::npos && colon > 0 && proxy.find(' ') == std::string::npos
        && read_int(proxy.substr(colon + 1), 1, 65535, value);
}

} // namespace

// Exact, case-sensitive match against k_codes, so "ZH-CN" gives -1, as does any unknown code.
int language_position(const std::string& code)
{
    for (std::size_t i = 0; i < k_codes.size(); ++i) {
        if (k_codes[i] == code)
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

// Option codes: the short letter where there is one, numbers past any character otherwise.
enum OptionCode : int {
    opt_from = 'f',
    opt_to = 't',
    opt_cycles = 'c',
    opt_phrases = 'p',
    opt_min_length = 'm',
    opt_output = 'o',
    opt_quiet = 'q',
    opt_help = 'h',
    // Starting the long-only codes at 256 keeps them out of the range that option_name prints as a
    // single letter.
    opt_version = 256,
    opt_round_trip,
    opt_stdout,
    opt_service,
    opt_proxy,
    opt_timeout,
    opt_pause,
    opt_encoding,
    opt_skip_existing,
    opt_retries,
    opt_max_wait,
    opt_jobs,
    opt_stats,
    opt_no_memory,
    opt_memory,
    opt_clear_memory,
    opt_bilingual,
    opt_translate_code,
};

// Leading "-": operands come back in place as code 1, so inputs keep the order they were given in; ":" reports a
// missing value apart from an unknown option.
constexpr const char* k_short_options = "-:f:t:c:p:m:o:qh";

// Long options with a short form share its code, so "-c" and "--cycles" reach the same case.
// getopt_long needs the all-null last entry to end the table, and option_name's loop skips it by
// testing name.
constexpr struct option k_long_options[] = {
    { "from", required_argument, nullptr, opt_from },
    { "to", required_argument, nullptr, opt_to },
    { "cycles", required_argument, nullptr, opt_cycles },
    { "round-trip", no_argument, nullptr, opt_round_trip },
    { "phrases", required_argument, nullptr, opt_phrases },
    { "min-length", required_argument, nullptr, opt_min_length },
    { "output", required_argument, nullptr, opt_output },
    { "stdout", no_argument, nullptr, opt_stdout },
    { "service", required_argument, nullptr, opt_service },
    { "proxy", required_argument, nullptr, opt_proxy },
    { "timeout", required_argument, nullptr, opt_timeout },
    { "pause", required_argument, nullptr, opt_pause },
    { "encoding", required_argument, nullptr, opt_encoding },
    { "skip-existing", no_argument, nullptr, opt_skip_existing },
    { "retries", required_argument, nullptr, opt_retries },
    { "max-wait", required_argument, nullptr, opt_max_wait },
    { "jobs", required_argument, nullptr, opt_jobs },
    { "stats", no_argument, nullptr, opt_stats },
    { "no-memory", no_argument, nullptr, opt_no_memory },
    { "memory", required_argument, nullptr, opt_memory },
    { "clear-memory", no_argument, nullptr, opt_clear_memory },
    { "quiet", no_argument, nullptr, opt_quiet },
    { "bilingual", no_argument, nullptr, opt_bilingual },
    { "translate-code", no_argument, nullptr, opt_translate_code },
    { "help", no_argument, nullptr, opt_help },
    { "version", no_argument, nullptr, opt_version },
    { nullptr, 0, nullptr, 0 },
};

// The option as the user should read it in a message: "-c" for a short one, "--cycles" for a long one (also
// when it was abbreviated).
std::string option_name(int code, int long_index, std::string_view written)
{
    // long_index is set when getopt matched a long option, so an abbreviation such as "--cyc" is
    // named in full as "--cycles".
    if (long_index >= 0)
        return std::string("--") + k_long_options[long_index].name;
    // A long option written without a matched index, as in some error returns, is found by its
    // code instead.
    if (written.rfind("--", 0) == 0) {
        for (const auto& entry : k_long_options) {
            if (entry.name && entry.val == code)
                return std::string("--") + entry.name;
        }
    }
    // A code in the character range is a short option's letter.
    if (code > 0 && code < 256)
        return std::string("-") + static_cast<char>(code);
    // The last resort is the argument as written, cut at '=': "--foo=1" gives "--foo".
    return std::string(written.substr(0, written.find('=')));
}

} // namespace

CliParseResult parse_cli_arguments(const std::vector<std::string>& arguments)
{
    CliOptions options;
    // Every error returns no options together with the message, which the caller shows.
    auto fail = [](std::string message) { return CliParseResult { std::nullopt, std::move(message) }; };

    // getopt_long works on a C argument vector and keeps its position in globals; both are set up afresh for
    // every call, so parsing twice in one process starts over.
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    // getopt starts scanning at index 1, so a program name fills index 0.
    storage.emplace_back("qingjian-cli");
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back(argument.data());
    // getopt_long expects a null-terminated vector, but argc leaves the terminator out. The
    // pointers point into storage, which is not changed again while they are used.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());
    // With optind at 0, glibc's getopt starts over completely, including its scanning state.
    // opterr at 0 stops it printing its own messages, so only the messages built here reach the
    // user.
    optind = 0;
    opterr = 0;

    for (;;) {
        int long_index = -1;
        const int code = getopt_long(argc, argv.data(), k_short_options, k_long_options, &long_index);
        if (code == -1)
            break;
        // The argument just read, as written: what a message about a long option names (short ones are named
        // by their letter).
        const std::string written = storage[static_cast<std::size_t>(std::clamp(optind - 1, 0, argc - 1))];
        // Because of the leading "-" in k_short_options, an operand comes back as code 1 with the
        // text in optarg.
        if (code == 1) {
            options.files.emplace_back(optarg);
            continue;
        }
        // '?' covers three cases. A nonzero optopt with a short form is an unknown letter, as in
        // "-x". A nonzero optopt with a long form is a value given to a flag, as in "--stats=1".
        // An optopt of 0 is an unknown name, or a prefix such as "--s" that fits several long
        // options.
        if (code == '?') {
            if (optopt != 0 && written.rfind("--", 0) != 0)
                return fail(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            const std::string shown = written.substr(0, written.find('='));
            if (optopt != 0)
                return fail("option " + option_name(optopt, -1, written) + " takes no value");
            return fail("unknown or ambiguous option '" + shown + "'");
        }
        // The leading ':' in k_short_options makes a missing value return ':' with optopt naming
        // the option, so each case below can report it in its own words.
        const bool missing = code == ':';
        const int option = missing ? optopt : code;
        const std::string name = option_name(option, long_index, written);
        // For a missing value, value is left empty and optarg is never read.
        const std::string value = optarg && !missing ? optarg : "";
        long number = 0;
        switch (option) {
        case opt_help:
            options.help = true;
            break;
        case opt_version:
            options.version = true;
            break;
        case opt_quiet:
            options.quiet = true;
            break;
        case opt_round_trip:
            options.round_trip = true;
            break;
        case opt_bilingual:
            options.bilingual = true;
            break;
        case opt_translate_code:
            options.translate_code = true;
            break;
        case opt_stdout:
            options.to_stdout = true;
            break;
        case opt_from:
        // Both options share one check, and the position goes into whichever field the option
        // names.
        case opt_to: {
            if (missing)
                return fail("option " + name + " needs a language code");
            const int position = language_position(value);
            if (position < 0)
                return fail(
                    "unknown language '" + value + "' for " + name + " (use zh-CN, zh-TW, en, ja, fr, ru, de or it)");
            (option == opt_from ? options.source_language : options.target_language) = position;
            break;
        }
        case opt_cycles:
            if (missing || !read_int(value, 1, 100, number))
                return fail("option " + name + " needs a whole number from 1 to 100");
            options.cycle_count = static_cast<int>(number);
            break;
        case opt_phrases:
            if (missing)
                return fail("option " + name + " needs one of zh-en, zh-en-joined, en-zh-CN, en-zh-TW");
            // Resetting first means a repeated -p with an unknown value fails, instead of keeping
            // an earlier valid choice.
            options.phrase_option.reset();
            for (std::size_t k = 0; k < k_phrase_options.size(); ++k) {
                if (k_phrase_options[k] == value)
                    options.phrase_option = static_cast<int>(k);
            }
            if (!options.phrase_option)
                return fail("unknown phrase option '" + value + "' (use zh-en, zh-en-joined, en-zh-CN or en-zh-TW)");
            break;
        case opt_min_length:
            if (missing || !read_int(value, 0, 1000000, number))
                return fail("option " + name + " needs a whole number of 0 or more");
            options.min_phrase_length = static_cast<int>(number);
            break;
        case opt_output:
            // An empty value such as --output "" counts as missing.
            if (missing || value.empty())
                return fail("option " + name + " needs a folder");
            options.output_folder = value;
            break;
        case opt_service:
            if (missing || !is_service_origin(value))
                return fail("option --service needs an origin such as https://host[:port]");
            options.service_origin = value;
            break;
        case opt_proxy:
            // An empty proxy is accepted and kept. With proxy_given set, it stands for a direct
            // connection, as the help text says.
            if (missing || (!value.empty() && !valid_proxy(value)))
                return fail("option --proxy needs HOST:PORT (or \"\" for a direct connection)");
            options.proxy = value;
            options.proxy_given = true;
            break;
        case opt_timeout:
            if (missing || !read_int(value, 1, 86400, number))
                return fail("option --timeout needs a whole number of seconds from 1 to 86400");
            options.timeout_seconds = static_cast<int>(number);
            // timeout_given records that the user chose the timeout, apart from its value.
            options.timeout_given = true;
            break;
        case opt_pause:
            if (missing || !read_int(value, 0, 86400000, number))
                return fail("option --pause needs a whole number of milliseconds, 0 or more");
            options.pause_ms = number;
            break;
        case opt_encoding:
            if (missing || !is_known_charset(value))
                return fail("option --encoding needs a charset name iconv knows, such as BIG5, UTF-8 or SHIFT_JIS"
                    + (missing ? std::string() : " (not '" + value + "')"));
            options.encoding = value;
            break;
        case opt_skip_existing:
            options.skip_existing = true;
            break;
        case opt_retries:
            if (missing || !read_int(value, 0, 10, number))
                return fail("option --retries needs a whole number from 0 to 10");
            options.retries = static_cast<int>(number);
            break;
        case opt_max_wait:
            if (missing || !read_int(value, 0, 3600, number))
                return fail("option --max-wait needs a whole number of seconds from 0 to 3600");
            options.max_wait_seconds = static_cast<int>(number);
            break;
        case opt_jobs:
            if (missing || !read_int(value, 1, 16, number))
                return fail("option --jobs needs a whole number from 1 to 16");
            options.jobs = static_cast<int>(number);
            break;
        case opt_stats:
            options.stats = true;
            break;
        case opt_no_memory:
            options.no_memory = true;
            break;
        case opt_memory:
            if (missing || value.empty())
                return fail("option --memory needs a file");
            options.memory_file = value;
            break;
        case opt_clear_memory:
            options.clear_memory = true;
            break;
        // Any code that none of the cases handle is reported with the argument as written.
        default:
            return fail("unknown option '" + written + "'");
        }
    }
    // Everything after "--" is an input, also names that begin with "-".
    for (int k = optind; k < argc; ++k)
        options.files.push_back(storage[static_cast<std::size_t>(k)]);

    // Help and version return before the input checks, so "--help --stdout a b" still parses
    // without error.
    if (options.help || options.version)
        return { options, {} };
    // Recorded before "-" is added as the default input, so it tells whether the user named any
    // input.
    options.inputs_given = !options.files.empty();
    // Asking for no memory while naming or clearing a memory file is refused, whatever order the
    // options came in.
    if (options.no_memory && (!options.memory_file.empty() || options.clear_memory))
        return fail("option --no-memory cannot be combined with --memory or --clear-memory");
    // With no input named, standard input is read.
    if (options.files.empty())
        options.files.push_back("-");
    bool reads_stdin = false;
    for (const auto& file : options.files)
        reads_stdin = reads_stdin || file == "-";
    // For example "a.txt -" fails, since standard input must be the only input.
    if (reads_stdin && options.files.size() > 1)
        return fail("standard input ('-') cannot be mixed with other inputs");
    if (reads_stdin && !options.output_folder.empty())
        return fail("standard input is translated to standard output; --output needs FILE arguments");
    // Reading standard input implies writing to standard output. The single input and the empty
    // output folder already checked mean the next two checks pass in that case.
    if (reads_stdin)
        options.to_stdout = true;
    if (options.to_stdout && options.files.size() > 1)
        return fail("--stdout takes a single input");
    if (options.to_stdout && !options.output_folder.empty())
        return fail("--stdout and --output exclude each other");
    return { options, {} };
}

// Code stays untranslated unless either the option or the settings value asks for translation. An
// absent setting counts as false, so with no option and the setting true the result is false.
bool keeps_code(const CliOptions& options, std::optional<bool> translate_code_setting)
{
    return !options.translate_code && !translate_code_setting.value_or(false);
}

std::string cli_usage()
{
    // The defaults named in this text are written here and not read from CliOptions, so a default
    // changed elsewhere must also be changed here.
    return R"(Usage: qingjian-cli [OPTIONS] [FILE...]
Translates each FILE (plain text or HTML in GBK, UTF-8, UTF-16 or Big5, or an EPUB book), or standard input
when no FILE is given or a FILE is "-", through the web translation service, keeping layout and markup.

  -f, --from LANG         normal mode's source: zh-CN zh-TW en ja fr ru de it (default zh-CN)
  -t, --to LANG           normal mode's target, same codes (default en)
  -c, --cycles N          cycles, each a pass into the target and one back (default 1)
      --round-trip        make the last pass back into the source too
  -p, --phrases OPTION    professional mode: zh-en, zh-en-joined, en-zh-CN, en-zh-TW
  -m, --min-length N      professional mode's minimum phrase length (default 0)
  -o, --output DIR        folder for the results (default "翻译结果" beside the first FILE)
      --stdout            write the single result to standard output (default for standard input)
      --bilingual         keep the original and put each paragraph's translation after it
      --translate-code    translate the text of code, kbd, samp, var and pre elements too (by default it is
                          kept as it is, unless the settings file says 翻译代码=真)
      --service URL       the service's origin, scheme://host[:port]
      --proxy HOST:PORT   HTTP proxy; "" for a direct connection (default: the settings file's
                          proxy, else https_proxy/http_proxy/all_proxy/no_proxy as curl reads them)
      --timeout SECONDS   per request (default 90)
      --retries N         further attempts of a request that failed in a way that may pass (default 3;
                          0 also turns off stopping early when the service cannot be reached)
      --max-wait SECONDS  longest wait before one retry, Retry-After included (default 60)
      --jobs N            requests of a pass under way at once, 1 to 16 (default 4)
      --memory FILE       translation memory file (default ~/.cache/墨禾/translations.sqlite)
      --no-memory         neither look up nor keep translations in the memory
      --clear-memory      empty the translation memory first (given without FILE: only that)
      --stats             counts of requests, queries and memory hits on standard error
      --pause MS          pause between files (default 0)
      --encoding NAME     read every input in this charset (any iconv name, e.g. BIG5, SHIFT_JIS)
                          instead of detecting it
      --skip-existing     leave out a FILE whose result exists and is newer than the FILE
  -q, --quiet             no progress on standard error
  -h, --help              this text
      --version           the version

The "[翻译服务]" section of the windows' settings file is read too (never written); options override it.
--retries 0 --no-memory --jobs 1 --translate-code translates as the program always did: one request per 200
pieces, one after another, no retry, no memory, and code translated like any other text.

Results never replace an input: a result whose name is taken by an input or by an earlier result of the
same run is written as "NAME (2).EXT", "NAME (3).EXT" and so on.

Exit status: 0 all translated; 1 some pieces left untranslated, text lost on reading, or files left
unprocessed because the service could not be reached; 2 usage error; 3 an input could not be read or a result
could not be written; 130 stopped by Ctrl-C.
)";
}

} // namespace qj
