// The batch filter's wildcard matcher against fnmatch: a filter without "?", "|", "[" and "\" passes a name
// exactly when fnmatch finds "*filter*" in it, ignoring the case of ASCII letters (names without line breaks).
// Filters with "?" and "|" are checked against the regular expression the filter stands for, on short inputs.
#include <algorithm>
#include <cstdlib>

#include <fnmatch.h>

#include "batch/folder_listing.h"
#include "fuzz_input.h"
#include "text/regex_object.h"

using namespace qj;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input input(data, size);
    std::string filter = input.part();
    std::string name(input.rest());
    for (char& c : filter)
        c = static_cast<char>(c & 0x7F) == 0 ? 'a' : static_cast<char>(c & 0x7F);
    for (char& c : name)
        c = static_cast<char>(c & 0x7F) == 0 ? 'a' : static_cast<char>(c & 0x7F);

    // The regular expression backtracks: only few stars over short names.
    if (filter.size() <= 12 && name.size() <= 40 && std::count(filter.begin(), filter.end(), '*') <= 4) {
        RegexObject regex;
        regex.create(RegexObject::wildcard_to_pattern(filter), true, true, true);
        regex.set_match_limit(1000000);
        if (wildcard_passes(filter, name) != (regex.execute(name) > 0))
            std::abort();
    }

    std::string plain;
    for (char c : filter) {
        if (c != '?' && c != '|' && c != '[' && c != '\\')
            plain.push_back(c);
    }
    std::string line;
    for (char c : name) {
        if (c != '\r' && c != '\n')
            line.push_back(c);
    }
    const bool passes = wildcard_passes(plain, line);
    const bool fn = fnmatch(("*" + plain + "*").c_str(), line.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
    if (passes != fn)
        std::abort();
    return 0;
}
