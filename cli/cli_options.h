#pragma once

// The command line of qingjian-cli.

#include <optional>
#include <string>
#include <vector>

namespace qj {

struct CliOptions
{
    int source_language = 0; ///< LanguageTable position
    int target_language = 2;
    int cycle_count = 1;
    bool round_trip = false;
    std::optional<int> phrase_option; ///< professional mode's option when set
    int min_phrase_length = 0;
    std::string output_folder; ///< empty: "翻译结果" beside the first file
    bool to_stdout = false;
    std::string service_origin; ///< empty: the engine's default
    std::string proxy;
    bool proxy_given = false; ///< --proxy was used (an empty one means a direct connection)
    int timeout_seconds = 90;
    bool timeout_given = false; ///< --timeout was given: it wins over the settings file's "超时"
    std::optional<int> retries; ///< --retries; empty: the settings file's, or 3
    std::optional<int> max_wait_seconds; ///< --max-wait; empty: the settings file's, or 60
    std::optional<int> jobs; ///< --jobs; empty: the settings file's, or 4
    bool stats = false; ///< --stats: counts of requests and queries on standard error at the end
    bool no_memory = false;
    std::string memory_file; ///< --memory FILE; empty: the default memory file
    bool clear_memory = false;
    bool inputs_given = false; ///< at least one FILE (or "-") was named
    long pause_ms = 0;
    std::string encoding; ///< iconv name every input is read in; empty: detected per input
    bool skip_existing = false; ///< leave out inputs whose result exists and is newer
    bool quiet = false;
    bool bilingual = false; ///< each paragraph followed by its translation
    bool translate_code = false; ///< --translate-code: the text of code elements is translated like any other
    bool help = false;
    bool version = false;
    std::vector<std::string> files; ///< "-" is standard input; none means standard input
};

struct CliParseResult
{
    std::optional<CliOptions> options;
    std::string error; ///< one line naming the bad option or value when `options` is empty
};

CliParseResult parse_cli_arguments(const std::vector<std::string>& arguments);

/// Whether the text of code, kbd, samp, var and pre elements is kept: yes unless --translate-code is given or the
/// settings file's "翻译代码" (`translate_code_setting`) says so.
bool keeps_code(const CliOptions& options, std::optional<bool> translate_code_setting);

/// The text of --help.
std::string cli_usage();

/// Service code of a LanguageTable position ("zh-CN", "en", ...), or -1 for an unknown code.
int language_position(const std::string& code);

} // namespace qj
