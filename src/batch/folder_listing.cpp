#include "batch/folder_listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fnmatch.h>
#include <locale.h>

#include "text/pump_events.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace {

namespace fs = std::filesystem;

std::string with_separator(std::string_view folder)
{
    std::string path(folder);
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    return path;
}

// Calls `take(name)` for every plain file directly in `folder` (a symbolic link counts as what it points to),
// in the order the file system gives them. Folders, devices, pipes and sockets are passed over: a pipe would
// hold the run forever when it is read.
template <typename Take> void for_each_plain_file(const std::string& folder, Take take)
{
    if (folder.empty())
        return;
    std::error_code error;
    fs::directory_iterator entries(fs::path(folder), error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::error_code status_error;
        if (entries->is_regular_file(status_error))
            take(entries->path().filename().string());
    }
}

std::string lower_ascii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = fold_ascii(c);
    return lower;
}

bool is_line_break(char16_t unit) { return unit == u'\r' || unit == u'\n'; }

char16_t fold_unit(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Whether one alternative of a filter (in Unicode) occurs anywhere in `name`: "*" stands for any run of characters
// and "?" for at most one, neither across a line break; other characters match themselves, ASCII letters in either
// case. The set of pattern positions reachable after each character of the name is carried along, so the work is
// the name's length times the pattern's, whatever the pattern.
bool alternative_occurs(std::u16string_view pattern, std::u16string_view name)
{
    const std::size_t m = pattern.size();
    std::vector<char> now(m + 1, 0), next(m + 1, 0);
    // Adds position `i` and what it reaches without taking a character ("*" and "?" may take none).
    auto reach = [&](std::vector<char>& set, std::size_t i) {
        for (; i <= m && !set[i]; ++i) {
            set[i] = 1;
            if (i == m || (pattern[i] != u'*' && pattern[i] != u'?'))
                break;
        }
    };
    reach(now, 0);
    std::size_t at = 0;
    while (true) {
        if (now[m])
            return true;
        if (at >= name.size())
            return false;
        // One character: a surrogate pair is one, as in the pattern.
        const std::size_t width = is_high_surrogate(name[at]) && at + 1 < name.size() ? 2 : 1;
        const std::u16string_view character = name.substr(at, width);
        std::fill(next.begin(), next.end(), 0);
        for (std::size_t i = 0; i < m; ++i) {
            if (!now[i])
                continue;
            const char16_t token = pattern[i];
            if (token == u'*' || token == u'?') {
                if (is_line_break(character[0]))
                    continue;
                reach(next, token == u'*' ? i : i + 1);
                continue;
            }
            const std::size_t token_width = is_high_surrogate(token) && i + 1 < m ? 2 : 1;
            if (token_width == width
                && (width == 2 ? pattern.substr(i, 2) == character : fold_unit(token) == fold_unit(character[0])))
                reach(next, i + token_width);
        }
        // The second unit of a pair in the pattern is reached only through its first.
        reach(next, 0);
        now.swap(next);
        at += width;
    }
}

// The filter rules of `list_folder_files`, set up once per listing.
class FilterRule
{
public:
    explicit FilterRule(std::string_view filter)
    {
        const std::string_view effective = filter.empty() ? std::string_view("*") : filter;
        if (effective == "*.*" || effective == "*") {
            kind_ = Kind::all;
        } else if (effective.starts_with("*.") && effective.find('*', 1) == std::string_view::npos) {
            kind_ = Kind::extension;
            extension_ = lower_ascii(effective.substr(1));
        } else {
            kind_ = Kind::pattern;
            filter_ = std::string(effective);
        }
    }

    /// `name` is the file's name as a text.
    bool passes(std::string_view name)
    {
        switch (kind_) {
        case Kind::all:
            return true;
        case Kind::extension:
            return name.size() >= extension_.size()
                && lower_ascii(name.substr(name.size() - extension_.size())) == extension_;
        case Kind::pattern:
            return wildcard_passes(filter_, name);
        }
        return false;
    }

private:
    enum class Kind { all, extension, pattern };
    Kind kind_ = Kind::all;
    std::string extension_;
    std::string filter_;
};

// Wildcards match characters, not bytes, and fold letters beyond ASCII, whatever locale the program runs in.
// A name or filter that is no valid UTF-8 makes the multibyte matcher give up; it is then matched byte by byte.
class WildcardMatcher
{
public:
    explicit WildcardMatcher(std::string pattern)
        : pattern_(std::move(pattern))
        , utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t {}))
        , bytes_(newlocale(LC_CTYPE_MASK, "C", locale_t {}))
    { }
    ~WildcardMatcher()
    {
        if (utf8_)
            freelocale(utf8_);
        if (bytes_)
            freelocale(bytes_);
    }
    WildcardMatcher(const WildcardMatcher&) = delete;
    WildcardMatcher& operator=(const WildcardMatcher&) = delete;

    bool matches(const std::string& name) const
    {
        if (matches(pattern_, name))
            return true;
        // "*.*" takes a name without a dot, as "a.*" takes «a»: the dot and what follows may be missing.
        return pattern_.ends_with(".*") && name.find('.') == std::string::npos
            && matches(pattern_.substr(0, pattern_.size() - 2), name);
    }

private:
    bool matches(const std::string& pattern, const std::string& name) const
    {
        const int result = fnmatch_in(utf8_, pattern, name);
        if (result == 0 || result == FNM_NOMATCH)
            return result == 0;
        return fnmatch_in(bytes_, pattern, name) == 0;
    }

    // Runs fnmatch with `locale` as this thread's character type (the current one when it is missing).
    static int fnmatch_in(locale_t locale, const std::string& pattern, const std::string& name)
    {
        const locale_t previous = locale ? uselocale(locale) : locale_t {};
        const int result = fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD);
        if (locale)
            uselocale(previous);
        return result;
    }

    std::string pattern_;
    locale_t utf8_;
    locale_t bytes_;
};

} // namespace

bool wildcard_passes(std::string_view filter, std::string_view name)
{
    const std::u16string pattern = text_to_utf16(filter);
    const std::u16string unicode_name = text_to_utf16(name);
    std::size_t begin = 0;
    while (true) {
        const std::size_t bar = pattern.find(u'|', begin);
        const std::size_t end = bar == std::u16string::npos ? pattern.size() : bar;
        if (alternative_occurs(std::u16string_view(pattern).substr(begin, end - begin), unicode_name))
            return true;
        if (bar == std::u16string::npos)
            return false;
        begin = bar + 1;
    }
}

std::vector<std::string> list_folder_files(std::string_view folder, std::string_view filter)
{
    const std::string prefix = with_separator(folder);
    FilterRule rule(filter);
    std::vector<std::string> files;
    for_each_plain_file(prefix, [&](const std::string& name) {
        if (rule.passes(utf8_to_text(name)))
            files.push_back(prefix + name);
        pump_events();
    });
    return files;
}

std::vector<std::string> find_folder_files(std::string_view folder, std::string_view filter)
{
    const std::string prefix = with_separator(folder);
    const WildcardMatcher matcher(text_to_utf8(filter.empty() ? std::string_view("*.*") : filter));
    std::vector<std::string> files;
    for_each_plain_file(prefix, [&](const std::string& name) {
        if (matcher.matches(name)) {
            files.push_back(prefix + name);
            pump_events();
        }
    });
    return files;
}

} // namespace qj
