#include "engine/phrase_extraction.h"

#include "markup/translation_marks.h"
#include "text/pump_events.h"
#include "text/regex_object.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace {

const char* const k_chinese_run_pattern = "[\\u4e00-\\u9fa5]+";
const char* const k_english_word_pattern = "\\w+";
const char* const k_word_joining_pattern = "[a-z] [a-z]";

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

// A word of the English-word pattern is made of ASCII letters, digits and underscores only, so the digit test
// ("\d") and the CamelCase split ("([a-z])([A-Z])" → "$1 $2", case-sensitive) reduce to byte checks. Running a
// pattern per word would convert every word twice and cost more than the extraction itself on large pages.
bool has_digit(std::string_view word)
{
    for (char c : word) {
        if (is_ascii_digit(c))
            return true;
    }
    return false;
}

std::string split_camel_case(std::string_view word)
{
    std::string out;
    out.reserve(word.size() + 4);
    for (std::size_t i = 0; i < word.size(); ++i) {
        out += word[i];
        // Matches do not overlap: after a lower-upper pair the next pair starts behind the upper-case letter.
        if (i + 1 < word.size() && is_ascii_lower(word[i]) && is_ascii_upper(word[i + 1])) {
            out += ' ';
            out += word[++i];
        }
    }
    return out;
}

bool below_minimum(std::string_view phrase, int minimum) { return minimum >= 1 && count_characters(phrase) < minimum; }

} // namespace

std::vector<PieceSpan> phrase_spans(std::string_view protected_text, int option, int minimum, bool keep_code)
{
    const bool chinese = option == 0 || option == 1;
    RegexObject regex;
    regex.create(chinese ? k_chinese_run_pattern : k_english_word_pattern);
    regex.execute(protected_text);
    const std::vector<std::pair<std::size_t, std::size_t>> matches = regex.match_spans(protected_text);

    // Matches and translated runs both come in order: walk them side by side. No match straddles a run's edge (a
    // run ends at "<" or ">"), so a match lies wholly in a run or wholly outside.
    std::vector<PieceSpan> phrases;
    phrases.reserve(matches.size());
    TranslatableRuns runs(protected_text, keep_code);
    std::size_t run_begin = 0, run_end = 0;
    bool run_left = runs.next(run_begin, run_end);
    for (const auto& [at, length] : matches) {
        if (chinese)
            pump_events();
        while (run_left && run_end <= at)
            run_left = runs.next(run_begin, run_end);
        if (!run_left)
            break;
        if (at < run_begin || at + length > run_end)
            continue;
        const std::string_view phrase = protected_text.substr(at, length);
        // The name of an entity or character reference is markup, not a word.
        if (at > run_begin && protected_text[at - 1] == '&' && at + length < run_end
            && protected_text[at + length] == ';')
            continue;
        // After "<" or "</" in the text, a translation that begins with a letter would make a tag of it.
        if ((at > run_begin && protected_text[at - 1] == '<')
            || (at > run_begin + 1 && protected_text[at - 1] == '/' && protected_text[at - 2] == '<'))
            continue;
        if ((!chinese && has_digit(phrase)) || below_minimum(phrase, minimum))
            continue;
        phrases.push_back({ at, length });
    }
    return phrases;
}

std::string phrase_query(std::string_view phrase, int option)
{
    return option == 2 || option == 3 ? split_camel_case(phrase) : std::string(phrase);
}

PhraseList extract_phrases(std::string_view protected_text, int option, int minimum, bool keep_code)
{
    PhraseList list;
    for (const PieceSpan& span : phrase_spans(protected_text, option, minimum, keep_code)) {
        list.pieces.emplace_back(span.in(protected_text));
        list.queries.push_back(phrase_query(list.pieces.back(), option));
    }
    return list;
}

std::string join_english_words(std::string_view translation)
{
    RegexObject regex;
    regex.create(k_word_joining_pattern);
    const long count = regex.execute(translation);
    std::string result(translation);
    for (long l = 1; l <= count; ++l) {
        const std::string match = regex.match_text(l);
        // Ignoring case may let a letter outside ASCII match [a-z]; work on characters and change ASCII ones only.
        std::u16string characters = text_to_utf16(match);
        if (characters.size() < 2)
            continue;
        char16_t first = characters.front();
        char16_t last = characters.back();
        if (first >= u'A' && first <= u'Z')
            first = static_cast<char16_t>(first - u'A' + u'a');
        if (last >= u'a' && last <= u'z')
            last = static_cast<char16_t>(last - u'a' + u'A');
        const std::u16string joined { first, last };
        result = substitute_text(result, match, utf16_to_text(joined));
    }
    return result;
}

int count_characters(std::string_view text)
{
    int count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (is_lead_byte(byte))
            i += i + 1 < text.size() ? 2 : 1;
        else if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            i += 2;
        else
            i += 1;
        ++count;
    }
    return count;
}

} // namespace qj
