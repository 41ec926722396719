#include "text/regex_object.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include <pcre2.h>

#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace {

PCRE2_SPTR16 as_pcre(const std::u16string& s) { return reinterpret_cast<PCRE2_SPTR16>(s.data()); }

// The JIT stack grows on demand up to this size; a lazy scan over a long subject needs room.
constexpr std::size_t k_jit_stack_max = 256u << 20;

std::string escape_set(std::string_view text, std::string_view set)
{
    std::string out(text);
    for (char c : set)
        out = substitute_text(out, std::string_view(&c, 1), std::string { '\\', c });
    return out;
}

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// One JIT stack per thread serves every pattern compiled on it: a thread runs one match at a time, and the
// stack's address space (reserved up to its maximum) is then taken once per thread, not once per pattern.
std::shared_ptr<pcre2_jit_stack_16> thread_jit_stack()
{
    thread_local std::shared_ptr<pcre2_jit_stack_16> stack(
        pcre2_jit_stack_create_16(64 * 1024, k_jit_stack_max, nullptr), pcre2_jit_stack_free_16);
    return stack.get() ? stack : nullptr;
}

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool is_hex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// The value of a \xhh or \uhhhh escape at `at` (which holds the backslash) and its length, or a length of 0.
std::size_t hex_escape(const std::u16string& p, std::size_t at, char16_t& value)
{
    const std::size_t digits = p[at + 1] == u'x' ? 2 : p[at + 1] == u'u' ? 4 : 0;
    if (digits == 0 || at + 2 + digits > p.size())
        return 0;
    unsigned v = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const char16_t c = p[at + 2 + k];
        if (!is_hex(c))
            return 0;
        v = v * 16 + (c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10);
    }
    value = static_cast<char16_t>(v);
    return 2 + digits;
}

// Copies from `at` through the first `close` (inclusive), or to the end.
std::size_t copy_through(const std::u16string& p, std::size_t at, char16_t close, std::u16string& out)
{
    const std::size_t end = p.find(close, at);
    const std::size_t stop = end == std::u16string::npos ? p.size() : end + 1;
    out.append(p, at, stop - at);
    return stop;
}

// The pattern as PCRE2 is given it.
// - Ignore case (`fold`) spelled out for ASCII letters only: each letter outside a class becomes a class of its two
//   cases, and a class gains the other case of each letter it holds. PCRE2's own ignore case would in UTF mode also
//   fold letters beyond ASCII (Д and д, and ſ and the Kelvin sign into s and k).
// - Line anchors (`lines`, multiline): "^" holds at the start and after each CR and each LF, "$" at the end and
//   before each CR and each LF, also between the CR and the LF of a CR LF and after a final line break, where
//   PCRE2's anchors take CR LF as one break.
std::u16string compiled_form(const std::u16string& p, bool fold, bool lines)
{
    std::u16string out;
    out.reserve(p.size() * 2);
    auto both_cases = [&](char16_t c) {
        out += u'[';
        out += static_cast<char16_t>(c | 0x20);
        out += static_cast<char16_t>(c & ~0x20);
        out += u']';
    };
    std::size_t i = 0;
    while (i < p.size()) {
        const char16_t c = p[i];
        if (c == u'\\' && i + 1 < p.size()) {
            const char16_t d = p[i + 1];
            char16_t value = 0;
            if (const std::size_t length = hex_escape(p, i, value); length > 0) {
                if (fold && is_ascii_letter(value))
                    both_cases(value);
                else
                    out.append(p, i, length);
                i += length;
            } else if ((d == u'p' || d == u'P' || d == u'k' || d == u'g') && i + 2 < p.size()
                && (p[i + 2] == u'{' || p[i + 2] == u'<')) {
                i = copy_through(p, i, p[i + 2] == u'{' ? u'}' : u'>', out);
            } else if (d == u'c' && i + 2 < p.size()) {
                out.append(p, i, 3);
                i += 3;
            } else {
                out.append(p, i, 2);
                i += 2;
            }
        } else if (c == u'(' && i + 2 < p.size() && p[i + 1] == u'?') {
            // Group syntax: a group's name is no text to match.
            if ((p[i + 2] == u'<' && i + 3 < p.size() && is_ascii_letter(p[i + 3])) || p[i + 2] == u'P')
                i = copy_through(p, i, u'>', out);
            else {
                out.append(p, i, 3);
                i += 3;
            }
        } else if (c == u'[') {
            bool lower[26] = {}, upper[26] = {};
            if (!fold) {
                // Marking nothing leaves the class as written.
                std::fill(std::begin(lower), std::end(lower), true);
                std::fill(std::begin(upper), std::end(upper), true);
            }
            auto mark = [&](char16_t from, char16_t to) {
                for (char16_t l = u'a'; l <= u'z'; ++l)
                    lower[l - u'a'] = lower[l - u'a'] || (l >= from && l <= to);
                for (char16_t l = u'A'; l <= u'Z'; ++l)
                    upper[l - u'A'] = upper[l - u'A'] || (l >= from && l <= to);
            };
            std::size_t j = i + 1;
            if (j < p.size() && p[j] == u'^')
                ++j;
            // One member at j: its value (or none for a set such as \d), and where it ends.
            auto member = [&](std::size_t at, bool& has_value, char16_t& value) -> std::size_t {
                has_value = false;
                if (p[at] == u'\\' && at + 1 < p.size()) {
                    if (const std::size_t length = hex_escape(p, at, value); length > 0) {
                        has_value = true;
                        return at + length;
                    }
                    const char16_t d = p[at + 1];
                    if ((d == u'p' || d == u'P') && at + 2 < p.size() && p[at + 2] == u'{') {
                        const std::size_t end = p.find(u'}', at);
                        return end == std::u16string::npos ? p.size() : end + 1;
                    }
                    if (!is_ascii_letter(d)) {
                        has_value = true;
                        value = d;
                    }
                    return at + 2;
                }
                if (p[at] == u'[' && at + 1 < p.size() && p[at + 1] == u':') {
                    const std::size_t end = p.find(u":]", at + 2);
                    return end == std::u16string::npos ? p.size() : end + 2;
                }
                has_value = true;
                value = p[at];
                return at + 1;
            };
            bool first = true;
            while (j < p.size() && (p[j] != u']' || first)) {
                first = false;
                bool has_from = false, has_to = false;
                char16_t from = 0, to = 0;
                std::size_t next = member(j, has_from, from);
                if (next + 1 < p.size() && p[next] == u'-' && p[next + 1] != u']') {
                    next = member(next + 1, has_to, to);
                    if (has_from && has_to)
                        mark(from, to);
                } else if (has_from) {
                    mark(from, from);
                }
                j = next;
            }
            out.append(p, i, std::min(j, p.size()) - i);
            for (int l = 0; l < 26; ++l) {
                if (lower[l] && !upper[l])
                    out += static_cast<char16_t>(u'A' + l);
                if (upper[l] && !lower[l])
                    out += static_cast<char16_t>(u'a' + l);
            }
            if (j < p.size())
                out += u']';
            i = j + 1;
        } else if (fold && is_ascii_letter(c)) {
            both_cases(c);
            ++i;
        } else if (lines && c == u'^') {
            out += u"(?<![^\\r\\n])";
            ++i;
        } else if (lines && c == u'$') {
            out += u"(?![^\\r\\n])";
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

} // namespace

struct RegexObject::Compiled
{
    pcre2_code_16* code = nullptr;
    pcre2_match_context_16* context = nullptr;
    std::shared_ptr<pcre2_jit_stack_16> jit_stack;
    bool global = false;
    std::uint32_t groups = 0;
    // A code unit every match must hold (no case variants), so the scan can stop where it no longer occurs.
    bool has_required_unit = false;
    char16_t required_unit = 0;

    Compiled(const std::u16string& pattern, int flags)
    {
        pcre2_compile_context_16* compile_context = pcre2_compile_context_create_16(nullptr);
        pcre2_set_newline_16(compile_context, PCRE2_NEWLINE_ANYCRLF);
        pcre2_set_compile_extra_options_16(compile_context, PCRE2_EXTRA_ALT_BSUX);
        std::uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY;
        const bool fold = (flags & k_ignore_case) != 0, lines = (flags & k_multiline) != 0;
        const std::u16string compiled_pattern = fold || lines ? compiled_form(pattern, fold, lines) : pattern;
        int error = 0;
        PCRE2_SIZE error_offset = 0;
        code = pcre2_compile_16(
            as_pcre(compiled_pattern), compiled_pattern.size(), options, &error, &error_offset, compile_context);
        pcre2_compile_context_free_16(compile_context);
        if (!code)
            return;
        global = (flags & k_global) != 0;
        pcre2_pattern_info_16(code, PCRE2_INFO_CAPTURECOUNT, &groups);

        std::uint32_t last_type = 0;
        pcre2_pattern_info_16(code, PCRE2_INFO_LASTCODETYPE, &last_type);
        if (last_type == 1) {
            std::uint32_t unit = 0;
            pcre2_pattern_info_16(code, PCRE2_INFO_LASTCODEUNIT, &unit);
            const bool has_case = (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || unit >= 0x80;
            if (!(has_case && (flags & k_ignore_case))) {
                has_required_unit = true;
                required_unit = static_cast<char16_t>(unit);
            }
        }

        context = pcre2_match_context_create_16(nullptr);
        pcre2_set_match_limit_16(context, std::numeric_limits<std::uint32_t>::max());
        pcre2_set_depth_limit_16(context, std::numeric_limits<std::uint32_t>::max());
        pcre2_set_heap_limit_16(context, std::numeric_limits<std::uint32_t>::max());
        if (pcre2_jit_compile_16(code, PCRE2_JIT_COMPLETE) == 0) {
            jit_stack = thread_jit_stack();
            if (jit_stack)
                pcre2_jit_stack_assign_16(context, nullptr, jit_stack.get());
        }
    }

    ~Compiled()
    {
        pcre2_match_context_free_16(context);
        pcre2_code_free_16(code);
    }

    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    // Calls `on_match(ovector)` for each match from left to right (only the first without the global flag).
    // After an empty match the scan moves on by one character, as ECMAScript does. False when a run fails.
    template <typename OnMatch>
    bool for_each_match(const std::u16string& subject, std::uint32_t match_limit, OnMatch on_match) const
    {
        if (!code)
            return false;
        // A bounded run has a context of its own; the shared one stays unbounded.
        pcre2_match_context_16* run_context = context;
        std::unique_ptr<pcre2_match_context_16, void (*)(pcre2_match_context_16*)> bounded(
            nullptr, pcre2_match_context_free_16);
        if (match_limit != 0) {
            bounded.reset(pcre2_match_context_copy_16(context));
            if (!bounded)
                return false;
            pcre2_set_match_limit_16(bounded.get(), match_limit);
            pcre2_set_depth_limit_16(bounded.get(), match_limit);
            run_context = bounded.get();
        }
        std::size_t last_required = 0;
        if (has_required_unit) {
            const std::size_t at = subject.rfind(required_unit);
            if (at == std::u16string::npos)
                return true;
            last_required = at;
        }
        pcre2_match_data_16* data = pcre2_match_data_create_from_pattern_16(code, nullptr);
        if (!data)
            return false;
        bool ok = true;
        std::size_t start = 0;
        while (start <= subject.size()) {
            if (has_required_unit && start > last_required)
                break;
            int rc
                = pcre2_match_16(code, as_pcre(subject), subject.size(), start, PCRE2_NO_UTF_CHECK, data, run_context);
            if (rc == PCRE2_ERROR_JIT_STACKLIMIT) // the interpreter keeps its frames on the heap instead
                rc = pcre2_match_16(code, as_pcre(subject), subject.size(), start, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT,
                    data, run_context);
            if (rc == PCRE2_ERROR_NOMATCH)
                break;
            if (rc < 0) {
                ok = false;
                break;
            }
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer_16(data);
            on_match(ovector);
            if (!global)
                break;
            start = ovector[1];
            if (ovector[1] == ovector[0]) {
                if (start >= subject.size())
                    break;
                start += (is_high_surrogate(subject[start]) && start + 1 < subject.size()) ? 2 : 1;
            }
        }
        pcre2_match_data_free_16(data);
        return ok;
    }
};

struct RegexObject::Matches
{
    std::u16string subject;
    std::uint32_t pairs = 0; // offset pairs kept per match: the whole match and each group
    std::vector<PCRE2_SIZE> offsets;

    std::size_t count() const { return pairs == 0 ? 0 : offsets.size() / (2 * pairs); }

    std::string text(std::size_t match, std::size_t pair) const
    {
        const PCRE2_SIZE begin = offsets[2 * (match * pairs + pair)];
        const PCRE2_SIZE end = offsets[2 * (match * pairs + pair) + 1];
        if (begin == PCRE2_UNSET || end < begin)
            return {};
        return utf16_to_text(std::u16string_view(subject).substr(begin, end - begin));
    }
};

RegexObject::RegexObject()
    : compiled_(std::make_shared<const Compiled>(std::u16string(), 0))
{ }

RegexObject::~RegexObject() = default;
RegexObject::RegexObject(const RegexObject&) = default;
RegexObject& RegexObject::operator=(const RegexObject&) = default;

std::string RegexObject::wildcard_to_pattern(std::string_view text)
{
    std::string out = escape_set(text, "\\^$+.{}[]=()\"");
    out = substitute_text(out, "*", ".*");
    return substitute_text(out, "?", ".?");
}

std::string RegexObject::escape_literal(std::string_view text) { return escape_set(text, "\\^$+.{}[]=()?*|\""); }

std::string RegexObject::escape_alternatives(std::string_view text) { return escape_set(text, "\\^$+.{}[]=()?*\""); }

bool RegexObject::create(std::string_view pattern, bool ignore_case, bool multiline, bool global)
{
    const int flags = (ignore_case ? k_ignore_case : 0) | (multiline ? k_multiline : 0) | (global ? k_global : 0);
    if (pattern == pattern_text_ && flags == flags_ && compiled_)
        return true;
    if (!pattern.empty())
        pattern_text_ = std::string(pattern);
    flags_ = flags;
    compiled_ = compiled_pattern(pattern_text_, flags_);
    return true;
}

std::shared_ptr<const RegexObject::Compiled> RegexObject::compiled_pattern(const std::string& pattern, int flags)
{
    // Compiling, and above all JIT-compiling, costs more than most matches, and every translation makes the same
    // few patterns afresh; so each thread keeps the patterns it compiled last. A compiled pattern is only read
    // while matching, and its JIT stack serves one match at a time on that thread.
    constexpr std::size_t k_kept_patterns = 64;
    thread_local std::map<std::pair<std::string, int>, std::shared_ptr<const Compiled>> kept;
    auto key = std::make_pair(pattern, flags);
    if (auto found = kept.find(key); found != kept.end())
        return found->second;
    if (kept.size() >= k_kept_patterns)
        kept.clear();
    auto compiled = std::make_shared<const Compiled>(text_to_utf16(pattern), flags);
    kept.emplace(std::move(key), compiled);
    return compiled;
}

long RegexObject::execute(std::string_view subject)
{
    auto matches = std::make_shared<Matches>();
    matches->subject = text_to_utf16(subject);
    if (compiled_ && compiled_->code) {
        matches->pairs = compiled_->groups + 1;
        const std::size_t pair_values = 2 * matches->pairs;
        const bool ok = compiled_->for_each_match(matches->subject, match_limit_, [&](const PCRE2_SIZE* ovector) {
            matches->offsets.insert(matches->offsets.end(), ovector, ovector + pair_values);
        });
        if (!ok)
            matches->offsets.clear();
    }
    matches_ = std::move(matches);
    return match_count();
}

std::vector<std::pair<std::size_t, std::size_t>> RegexObject::match_spans(std::string_view subject) const
{
    const std::size_t count = static_cast<std::size_t>(match_count());
    std::vector<std::size_t> units;
    units.reserve(2 * count);
    for (std::size_t m = 0; m < count; ++m) {
        units.push_back(matches_->offsets[2 * m * matches_->pairs]);
        units.push_back(matches_->offsets[2 * m * matches_->pairs + 1]);
    }
    const std::vector<std::size_t> bytes = text_positions_of_units(subject, units);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(count);
    for (std::size_t m = 0; m < count; ++m)
        spans.emplace_back(bytes[2 * m], bytes[2 * m + 1] - bytes[2 * m]);
    return spans;
}

long RegexObject::match_count() const { return matches_ ? static_cast<long>(matches_->count()) : 0; }

long RegexObject::submatch_count() const { return match_count() > 0 ? static_cast<long>(matches_->pairs) - 1 : 0; }

std::string RegexObject::match_text(long index) const
{
    if (index < 1 || index > match_count())
        return {};
    return matches_->text(static_cast<std::size_t>(index - 1), 0);
}

std::string RegexObject::submatch_text(long index, long group) const
{
    if (index < 1 || index > match_count())
        return {};
    if (group <= 0)
        return match_text(index);
    if (group > submatch_count())
        return {};
    return matches_->text(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(group));
}

std::string RegexObject::replace(std::string_view subject, std::string_view replacement) const
{
    if (!compiled_ || !compiled_->code)
        return {};
    const std::u16string source = text_to_utf16(subject);
    const std::u16string with = text_to_utf16(replacement);
    const std::uint32_t groups = compiled_->groups;
    std::u16string out;
    out.reserve(source.size());
    std::size_t copied = 0;

    const bool ok = compiled_->for_each_match(source, match_limit_, [&](const PCRE2_SIZE* ovector) {
        out.append(source, copied, ovector[0] - copied);
        auto append_group = [&](std::uint32_t g) {
            if (ovector[2 * g] != PCRE2_UNSET)
                out.append(source, ovector[2 * g], ovector[2 * g + 1] - ovector[2 * g]);
        };
        // ECMAScript replacement patterns: $$, $&, $`, $', $n and $nn naming an existing group.
        for (std::size_t i = 0; i < with.size(); ++i) {
            const char16_t c = with[i];
            if (c != u'$' || i + 1 >= with.size()) {
                out.push_back(c);
                continue;
            }
            const char16_t next = with[i + 1];
            if (next == u'$') {
                out.push_back(u'$');
                ++i;
            } else if (next == u'&') {
                append_group(0);
                ++i;
            } else if (next == u'`') {
                out.append(source, 0, ovector[0]);
                ++i;
            } else if (next == u'\'') {
                out.append(source, ovector[1]);
                ++i;
            } else if (next >= u'0' && next <= u'9') {
                const std::uint32_t one = next - u'0';
                const bool two_digits = i + 2 < with.size() && with[i + 2] >= u'0' && with[i + 2] <= u'9';
                const std::uint32_t two = two_digits ? one * 10 + (with[i + 2] - u'0') : 0;
                if (two_digits && two >= 1 && two <= groups) {
                    append_group(two);
                    i += 2;
                } else if (one >= 1 && one <= groups) {
                    append_group(one);
                    i += 1;
                } else {
                    out.push_back(c);
                }
            } else {
                out.push_back(c);
            }
        }
        copied = ovector[1];
    });
    if (!ok)
        return {};
    out.append(source, copied);
    return utf16_to_text(out);
}

} // namespace qj
