#include "cli/cli_options.h"

#include <array>
#include <charconv>
#include <string_view>

namespace qj {

namespace {

constexpr std::array<std::string_view, 8> k_codes = { "zh-CN", "zh-TW", "en", "ja", "fr", "ru", "de", "it" };
constexpr std::array<std::string_view, 4> k_phrase_options = { "zh-en", "zh-en-joined", "en-zh-CN", "en-zh-TW" };

bool read_int(const std::string& text, long min, long max, long& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty() && value >= min && value <= max;
}

// "scheme://host[:port]" with scheme http or https (any case), nothing after the port.
bool valid_origin(const std::string& origin)
{
    const std::size_t colon = origin.find("://");
    if (colon == std::string::npos)
        return false;
    std::string scheme = origin.substr(0, colon);
    for (auto& c : scheme)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme != "http" && scheme != "https")
        return false;
    const std::string rest = origin.substr(colon + 3);
    if (rest.empty() || rest.find_first_of("/?#@ ") != std::string::npos)
        return false;
    const std::size_t port = rest.rfind(':');
    if (port == std::string::npos)
        return true;
    long value = 0;
    return port > 0 && read_int(rest.substr(port + 1), 1, 65535, value);
}

bool valid_proxy(const std::string& proxy)
{
    const std::size_t colon = proxy.rfind(':');
    long value = 0;
    return colon != std::string::npos && colon > 0 && proxy.find(' ') == std::string::npos
        && read_int(proxy.substr(colon + 1), 1, 65535, value);
}

} // namespace

int language_position(const std::string& code)
{
    for (std::size_t i = 0; i < k_codes.size(); ++i) {
        if (k_codes[i] == code)
            return static_cast<int>(i);
    }
    return -1;
}

CliParseResult parse_cli_arguments(const std::vector<std::string>& arguments)
{
    CliOptions options;
    auto fail = [](std::string message) { return CliParseResult { std::nullopt, std::move(message) }; };
    bool only_files = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        if (only_files || argument == "-" || argument.empty() || argument[0] != '-') {
            options.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            only_files = true;
            continue;
        }
        // "--name=value" and "-xVALUE" carry their value inline.
        std::string name = argument;
        std::optional<std::string> inline_value;
        if (argument.rfind("--", 0) == 0) {
            const std::size_t eq = argument.find('=');
            if (eq != std::string::npos) {
                name = argument.substr(0, eq);
                inline_value = argument.substr(eq + 1);
            }
        } else if (argument.size() > 2) {
            name = argument.substr(0, 2);
            inline_value = argument.substr(2);
        }
        auto is = [&](std::string_view short_name, std::string_view long_name) {
            return (!short_name.empty() && name == short_name) || name == long_name;
        };
        std::string value;
        auto take_value = [&]() -> bool {
            if (inline_value) {
                value = *inline_value;
                return true;
            }
            if (i + 1 >= arguments.size())
                return false;
            value = arguments[++i];
            return true;
        };
        auto flag = [&](bool& target) {
            if (inline_value)
                return false;
            target = true;
            return true;
        };
        long number = 0;
        if (is("-h", "--help")) {
            if (!flag(options.help))
                return fail("option " + name + " takes no value");
        } else if (is("", "--version")) {
            if (!flag(options.version))
                return fail("option --version takes no value");
        } else if (is("-q", "--quiet")) {
            if (!flag(options.quiet))
                return fail("option " + name + " takes no value");
        } else if (is("", "--round-trip")) {
            if (!flag(options.round_trip))
                return fail("option --round-trip takes no value");
        } else if (is("", "--stdout")) {
            if (!flag(options.to_stdout))
                return fail("option --stdout takes no value");
        } else if (is("-f", "--from") || is("-t", "--to")) {
            if (!take_value())
                return fail("option " + name + " needs a language code");
            const int position = language_position(value);
            if (position < 0)
                return fail(
                    "unknown language '" + value + "' for " + name + " (use zh-CN, zh-TW, en, ja, fr, ru, de or it)");
            (is("-f", "--from") ? options.source_language : options.target_language) = position;
        } else if (is("-c", "--cycles")) {
            if (!take_value() || !read_int(value, 1, 100, number))
                return fail("option " + name + " needs a whole number from 1 to 100");
            options.cycle_count = static_cast<int>(number);
        } else if (is("-p", "--phrases")) {
            if (!take_value())
                return fail("option " + name + " needs one of zh-en, zh-en-joined, en-zh-CN, en-zh-TW");
            options.phrase_option.reset();
            for (std::size_t k = 0; k < k_phrase_options.size(); ++k) {
                if (k_phrase_options[k] == value)
                    options.phrase_option = static_cast<int>(k);
            }
            if (!options.phrase_option)
                return fail("unknown phrase option '" + value + "' (use zh-en, zh-en-joined, en-zh-CN or en-zh-TW)");
        } else if (is("-m", "--min-length")) {
            if (!take_value() || !read_int(value, 0, 1000000, number))
                return fail("option " + name + " needs a whole number of 0 or more");
            options.min_phrase_length = static_cast<int>(number);
        } else if (is("-o", "--output")) {
            if (!take_value() || value.empty())
                return fail("option " + name + " needs a folder");
            options.output_folder = value;
        } else if (is("", "--service")) {
            if (!take_value() || !valid_origin(value))
                return fail("option --service needs an origin such as https://host[:port]");
            options.service_origin = value;
        } else if (is("", "--proxy")) {
            if (!take_value() || !valid_proxy(value))
                return fail("option --proxy needs HOST:PORT");
            options.proxy = value;
        } else if (is("", "--timeout")) {
            if (!take_value() || !read_int(value, 1, 86400, number))
                return fail("option --timeout needs a whole number of seconds from 1 to 86400");
            options.timeout_seconds = static_cast<int>(number);
        } else if (is("", "--pause")) {
            if (!take_value() || !read_int(value, 0, 86400000, number))
                return fail("option --pause needs a whole number of milliseconds, 0 or more");
            options.pause_ms = number;
        } else {
            return fail("unknown option '" + argument + "'");
        }
    }
    if (options.help || options.version)
        return { options, {} };
    if (options.files.empty())
        options.files.push_back("-");
    bool reads_stdin = false;
    for (const auto& file : options.files)
        reads_stdin = reads_stdin || file == "-";
    if (reads_stdin && options.files.size() > 1)
        return fail("standard input ('-') cannot be mixed with other inputs");
    if (reads_stdin && !options.output_folder.empty())
        return fail("standard input is translated to standard output; --output needs FILE arguments");
    if (reads_stdin)
        options.to_stdout = true;
    if (options.to_stdout && options.files.size() > 1)
        return fail("--stdout takes a single input");
    if (options.to_stdout && !options.output_folder.empty())
        return fail("--stdout and --output exclude each other");
    return { options, {} };
}

std::string cli_usage()
{
    return R"(Usage: qingjian-cli [OPTIONS] [FILE...]
Translates each FILE (plain text or HTML in GBK, UTF-8, UTF-16 or Big5), or standard input when no FILE is
given or a FILE is "-", through the web translation service, keeping layout and markup.

  -f, --from LANG         normal mode's source: zh-CN zh-TW en ja fr ru de it (default zh-CN)
  -t, --to LANG           normal mode's target, same codes (default en)
  -c, --cycles N          cycles, each a pass into the target and one back (default 1)
      --round-trip        make the last pass back into the source too
  -p, --phrases OPTION    professional mode: zh-en, zh-en-joined, en-zh-CN, en-zh-TW
  -m, --min-length N      professional mode's minimum phrase length (default 0)
  -o, --output DIR        folder for the results (default "翻译结果" beside the first FILE)
      --stdout            write the single result to standard output (default for standard input)
      --service URL       the service's origin, scheme://host[:port]
      --proxy HOST:PORT   HTTP proxy (default direct)
      --timeout SECONDS   per request (default 90)
      --pause MS          pause between files (default 0)
  -q, --quiet             no progress on standard error
  -h, --help              this text
      --version           the version

Exit status: 0 all translated; 1 some pieces left untranslated (results still written);
2 usage error; 3 an input could not be read or a result could not be written.
)";
}

} // namespace qj
