#pragma once

// Professional mode's units: runs of Chinese characters or single English words picked out of the protected text,
// the post-processing of translations for the option without spaces, and the character count the minimum
// phrase length is measured with.

#include <string>
#include <string_view>
#include <vector>

namespace qj {

/// Two lists of equal length: entry k of `pieces` is the phrase as written in the text, entry k of `queries` is
/// what is sent for it. In order of occurrence; repeated phrases are listed each time.
struct PhraseList
{
    std::vector<std::string> pieces;
    std::vector<std::string> queries;
};

/// Options 0 and 1 take runs of U+4E00..U+9FA5, options 2 and 3 English words without digits (queries with
/// CamelCase split into words). A phrase with fewer than `minimum` characters is skipped (`minimum` below 1: none).
PhraseList extract_phrases(std::string_view protected_text, int option, int minimum);

/// Removes the space of every letter-space-letter, the letter before it made lower case and the one after it
/// upper case: «the big dog» gives «theBigDog», «a b c» gives «aB c».
std::string join_english_words(std::string_view translation);

/// Characters of a text: a two-byte unit counts once, a CR LF pair counts once.
int count_characters(std::string_view text);

} // namespace qj
