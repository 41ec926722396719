#pragma once

// Professional mode's units: runs of Chinese characters or single English words picked out of the protected text,
// the post-processing of translations for the option without spaces, and the character count the minimum
// phrase length is measured with.

#include <string>
#include <string_view>
#include <vector>

#include "engine/piece_span.h"

namespace qj {

/// Two lists of equal length: entry k of `pieces` is the phrase as written in the text, entry k of `queries` is
/// what is sent for it. In order of occurrence; repeated phrases are listed each time.
struct PhraseList
{
    std::vector<std::string> pieces;
    std::vector<std::string> queries;
};

/// Where the phrases of a protected text lie, in order: options 0 and 1 take runs of U+4E00..U+9FA5, options 2
/// and 3 English words without digits. Phrases come only from the text runs that are translated
/// (`TranslatableRuns`; `keep_code` keeps code elements out), never from markup, an entity or character reference
/// («lt» in «&lt;») or a placeholder; nor is a phrase taken right after a "<" that stands in the text, since its
/// translation could turn that "<" into a tag. A phrase with fewer than `minimum` characters is skipped
/// (`minimum` below 1: none).
std::vector<PieceSpan> phrase_spans(std::string_view protected_text, int option, int minimum, bool keep_code = false);

/// What is sent for a phrase: for options 2 and 3 the word with its CamelCase split («iPhone» gives «i Phone»),
/// for options 0 and 1 the phrase itself.
std::string phrase_query(std::string_view phrase, int option);

/// The phrases of `phrase_spans` as texts, with their queries.
PhraseList extract_phrases(std::string_view protected_text, int option, int minimum, bool keep_code = false);

/// Removes the space of every letter-space-letter, the letter before it made lower case and the one after it
/// upper case: «the big dog» gives «theBigDog», «a b c» gives «aB c».
std::string join_english_words(std::string_view translation);

/// Characters of a text: a two-byte unit counts once, a CR LF pair counts once.
int count_characters(std::string_view text);

} // namespace qj
