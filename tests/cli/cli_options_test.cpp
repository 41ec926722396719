/*
 * Checks parse_cli_arguments, which turns an argument list into either an options record or a
 * one-line error, and keeps_code, which decides from those options and an optional settings value
 * whether code is left untranslated. Each test parses argument vectors and compares the resulting
 * fields. Failing cases check that options is empty and that the error names the offending option
 * or value. Nothing is reset between calls, because each parse is expected to start afresh.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_options.h"

using namespace qj;
using Args = std::vector<std::string>;

// With no arguments the parse still succeeds: the input list becomes the single "-" entry and
// to_stdout is set, and the numeric defaults here are the baseline the other tests differ from.
TEST(CliOptions, DefaultsReadStandardInputToStandardOutput)
{
    auto parsed = parse_cli_arguments({});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->source_language, 0);
    EXPECT_EQ(parsed.options->target_language, 2);
    EXPECT_EQ(parsed.options->cycle_count, 1);
    EXPECT_FALSE(parsed.options->phrase_option);
    EXPECT_EQ(parsed.options->timeout_seconds, 90);
    EXPECT_EQ(parsed.options->files, Args { "-" });
    EXPECT_TRUE(parsed.options->to_stdout);
}

// One list mixes separate values ("-f ja"), attached long values ("--to=de"), attached short
// values ("-c3") and flags, and ends with a "--" terminator. Everything after "--" is a file even
// if it starts with a dash, so "-b.txt" lands in files. Naming an output folder with -o turns
// to_stdout off.
TEST(CliOptions, EveryOptionInItsForms)
{
    auto parsed = parse_cli_arguments({ "-f", "ja", "--to=de", "-c3", "--round-trip", "-p", "en-zh-TW", "--min-length",
        "4", "-o", "out", "--service", "http://127.0.0.1:8080", "--proxy=proxy:3128", "--timeout", "5", "--pause=20",
        "-q", "a.txt", "--", "-b.txt" });
    ASSERT_TRUE(parsed.options) << parsed.error;
    const auto& o = *parsed.options;
    EXPECT_EQ(o.source_language, 3);
    EXPECT_EQ(o.target_language, 6);
    EXPECT_EQ(o.cycle_count, 3);
    EXPECT_TRUE(o.round_trip);
    EXPECT_EQ(o.phrase_option, 3);
    EXPECT_EQ(o.min_phrase_length, 4);
    EXPECT_EQ(o.output_folder, "out");
    EXPECT_EQ(o.service_origin, "http://127.0.0.1:8080");
    EXPECT_EQ(o.proxy, "proxy:3128");
    EXPECT_EQ(o.timeout_seconds, 5);
    EXPECT_EQ(o.pause_ms, 20);
    EXPECT_TRUE(o.quiet);
    EXPECT_FALSE(o.to_stdout);
    EXPECT_EQ(o.files, (Args { "a.txt", "-b.txt" }));
}

// The second parse shows that encoding stays empty and skip_existing false when neither is given,
// so the first parse's values did not come from defaults.
TEST(CliOptions, InputChoicesAndAnIpv6Service)
{
    auto parsed = parse_cli_arguments(
        { "--encoding", "big5", "--skip-existing", "--service", "http://[::1]:8080", "-o", "out", "a.txt" });
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->encoding, "big5");
    EXPECT_TRUE(parsed.options->skip_existing);
    EXPECT_EQ(parsed.options->service_origin, "http://[::1]:8080");
    parsed = parse_cli_arguments({ "a.txt" });
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->encoding, "");
    EXPECT_FALSE(parsed.options->skip_existing);
}

// Bundled short flags hand the next argument to the last flag ("-qo out") or the rest of the same
// word ("-qoout"). Long options may be cut to a unique prefix ("--qui", "--min"), options may sit
// between files, and "--" turns later dash words into files.
TEST(CliOptions, ShortOptionsCombineAndLongOnesMayBeAbbreviated)
{
    struct Case
    {
        Args args;
        bool quiet;
        std::string output;
        int min_length;
        Args files;
    };
    const Case cases[] = {
        { { "-qo", "out", "a.txt" }, true, "out", 0, { "a.txt" } },
        { { "-qoout", "a.txt" }, true, "out", 0, { "a.txt" } },
        { { "--qui", "--out=out", "--min", "3", "a.txt" }, true, "out", 3, { "a.txt" } },
        { { "a.txt", "-q", "b.txt", "-o", "out", "c.txt" }, true, "out", 0, { "a.txt", "b.txt", "c.txt" } },
        { { "-o", "out", "--", "-q", "--min=3" }, false, "out", 0, { "-q", "--min=3" } },
    };
    for (const auto& c : cases) {
        auto parsed = parse_cli_arguments(c.args);
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->quiet, c.quiet) << c.args.front();
        EXPECT_EQ(parsed.options->output_folder, c.output);
        EXPECT_EQ(parsed.options->min_phrase_length, c.min_length);
        EXPECT_EQ(parsed.options->files, c.files);
    }
    // Parsing starts afresh on every call.
    EXPECT_TRUE(parse_cli_arguments({ "-q", "x" }).options);
    // If files from the previous call leaked into this one, "x" would come back in front of "y".
    EXPECT_EQ(parse_cli_arguments({ "y" }).options->files, Args { "y" });
}

// Each bad input must fail with an error that contains the given fragment and no newline. A bad
// value is reported under the option's full name, even when it was typed as a prefix ("--cyc"
// gives "--cycles"). Unknown languages and charsets are reported by the value itself, and an
// unknown bundled letter by itself ("-qz" gives "-z"). "--p", shared by --proxy and --pause, is
// reported as typed.
TEST(CliOptions, BadOptionsAndValuesNameThemselves)
{
    struct Case
    {
        Args args;
        std::string mentions;
    };
    const Case cases[] = {
        { { "--frobnicate" }, "--frobnicate" },
        { { "-f", "xx" }, "xx" },
        { { "--to" }, "--to" },
        { { "-c", "0" }, "-c" },
        { { "-c", "2x" }, "-c" },
        { { "-p", "zh-fr" }, "zh-fr" },
        { { "-m", "-1" }, "-m" },
        { { "--service", "ftp://host" }, "--service" },
        { { "--service", "https://host/path" }, "--service" },
        { { "--service", "http://[::1" }, "--service" },
        { { "--service", "http://user@host" }, "--service" },
        { { "--encoding", "NO-SUCH-CHARSET" }, "NO-SUCH-CHARSET" },
        { { "--encoding" }, "--encoding" },
        { { "--proxy", "host" }, "--proxy" },
        { { "--timeout", "0" }, "--timeout" },
        { { "--pause", "abc" }, "--pause" },
        { { "--quiet=yes" }, "--quiet" },
        { { "--translate-code=no" }, "--translate-code" },
        { { "--stdout", "a", "b" }, "--stdout" },
        { { "-", "a.txt" }, "standard input" },
        { { "-o", "dir" }, "--output" },
        { { "-qz" }, "-z" },
        { { "--p", "x" }, "--p" },
        { { "--cyc" }, "--cycles" },
        { { "--cyc", "0" }, "--cycles" },
        { { "--vers=1" }, "--version" },
        { { "a.txt", "-c" }, "-c" },
    };
    for (const auto& c : cases) {
        auto parsed = parse_cli_arguments(c.args);
        EXPECT_FALSE(parsed.options) << c.mentions;
        EXPECT_NE(parsed.error.find(c.mentions), std::string::npos) << parsed.error;
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
    }
}

// "--stdout a b" fails above, but --version accepts the same extra words.
TEST(CliOptions, HelpAndVersionNeedNothingElse)
{
    EXPECT_TRUE(parse_cli_arguments({ "--help" }).options->help);
    EXPECT_TRUE(parse_cli_arguments({ "--version", "a", "b" }).options->version);
}

// inputs_given turns true once a file is named. proxy_given tells an explicit empty --proxy ""
// apart from no --proxy at all.
TEST(CliOptions, ServiceOptions)
{
    const auto defaults = parse_cli_arguments({ "a.txt" });
    ASSERT_TRUE(defaults.options);
    EXPECT_FALSE(defaults.options->retries);
    EXPECT_FALSE(defaults.options->max_wait_seconds);
    EXPECT_FALSE(defaults.options->jobs);
    EXPECT_FALSE(defaults.options->proxy_given);
    EXPECT_FALSE(defaults.options->no_memory);
    EXPECT_TRUE(defaults.options->inputs_given);

    auto parsed = parse_cli_arguments({ "--retries", "0", "--max-wait=5", "--jobs", "16", "--stats", "--proxy", "",
        "--memory", "m.sqlite", "--clear-memory" });
    ASSERT_TRUE(parsed.options) << parsed.error;
    const auto& o = *parsed.options;
    EXPECT_EQ(o.retries, 0);
    EXPECT_EQ(o.max_wait_seconds, 5);
    EXPECT_EQ(o.jobs, 16);
    EXPECT_TRUE(o.stats);
    EXPECT_TRUE(o.proxy_given);
    EXPECT_EQ(o.proxy, "");
    EXPECT_EQ(o.memory_file, "m.sqlite");
    EXPECT_TRUE(o.clear_memory);
    EXPECT_FALSE(o.inputs_given);
    EXPECT_TRUE(parse_cli_arguments({ "--no-memory", "-" }).options->no_memory);

    // 11 and -1 are refused for --retries while 0 passes, and 0 and 17 are refused for --jobs
    // while 16 passes. --no-memory clashes with --memory and with --clear-memory, and the error
    // names --no-memory.
    const std::vector<std::pair<Args, std::string>> bad = {
        { { "--retries", "11" }, "--retries" },
        { { "--retries", "-1" }, "--retries" },
        { { "--max-wait", "x" }, "--max-wait" },
        { { "--jobs", "0" }, "--jobs" },
        { { "--jobs", "17" }, "--jobs" },
        { { "--memory", "" }, "--memory" },
        { { "--no-memory", "--memory", "m" }, "--no-memory" },
        { { "--no-memory", "--clear-memory" }, "--no-memory" },
    };
    for (const auto& [args, mentions] : bad) {
        auto failed = parse_cli_arguments(args);
        EXPECT_FALSE(failed.options) << mentions;
        EXPECT_NE(failed.error.find(mentions), std::string::npos) << failed.error;
    }
}

TEST(CliOptions, BilingualOnlyWhenAsked)
{
    EXPECT_FALSE(parse_cli_arguments({ "a.txt" }).options->bilingual);
    EXPECT_TRUE(parse_cli_arguments({ "--bilingual", "a.epub" }).options->bilingual);
    EXPECT_TRUE(parse_cli_arguments({ "--biling", "a.epub" }).options->bilingual);
}

// Code is kept unless the flag or a true setting asks for translation, and the flag outweighs a
// false setting. The flag also counts when it is given as a prefix after a file, or among the
// service options.
TEST(CliOptions, CodeIsKeptUnlessTheOptionOrTheSettingsFileTranslatesIt)
{
    struct Case
    {
        Args args;
        std::optional<bool> setting; ///< "翻译代码" of the settings file
        bool kept;
    };
    const Case cases[] = {
        { { "a.txt" }, std::nullopt, true },
        { { "a.txt" }, false, true },
        { { "a.txt" }, true, false },
        { { "--translate-code", "a.txt" }, std::nullopt, false },
        { { "--translate-code", "a.txt" }, false, false },
        { { "a.txt", "--transl" }, std::nullopt, false },
        // The plain behaviour's switches translate code as the engine alone does only with --translate-code.
        { { "--retries", "0", "--no-memory", "--jobs", "1", "--translate-code" }, std::nullopt, false },
        { { "--retries", "0", "--no-memory", "--jobs", "1" }, std::nullopt, true },
    };
    for (const auto& c : cases) {
        const auto parsed = parse_cli_arguments(c.args);
        ASSERT_TRUE(parsed.options) << parsed.error;
        std::string shown;
        for (const auto& arg : c.args)
            shown += arg + " ";
        EXPECT_EQ(keeps_code(*parsed.options, c.setting), c.kept)
            << shown << "with " << (c.setting ? (*c.setting ? "真" : "假") : "no setting");
    }
}
