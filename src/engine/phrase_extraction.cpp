#include "engine/phrase_extraction.h"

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

PhraseList extract_phrases(std::string_view protected_text, int option, int minimum)
{
    PhraseList list;
    RegexObject regex;
    if (option == 0 || option == 1) {
        regex.create(k_chinese_run_pattern);
        const long count = regex.execute(protected_text);
        list.pieces.reserve(static_cast<std::size_t>(count));
        for (long j = 1; j <= count; ++j) {
            pump_events();
            std::string run = regex.match_text(j);
            if (below_minimum(run, minimum))
                continue;
            list.pieces.push_back(std::move(run));
        }
        list.queries = list.pieces;
        return list;
    }

    regex.create(k_english_word_pattern);
    const long count = regex.execute(protected_text);
    list.pieces.reserve(static_cast<std::size_t>(count));
    list.queries.reserve(static_cast<std::size_t>(count));
    for (long j = 1; j <= count; ++j) {
        std::string word = regex.match_text(j);
        if (has_digit(word) || below_minimum(word, minimum))
            continue;
        list.queries.push_back(split_camel_case(word));
        list.pieces.push_back(std::move(word));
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
