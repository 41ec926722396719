#pragma once

// The engine's one entry: a whole text and a translation's choices in, the translated text out, with the
// layout, the markup and the style, script and object blocks of the input in place.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/piece_span.h"
#include "engine/translation_list.h"
#include "engine/translation_settings.h"

namespace qj {

/// Translates the pieces of `input` (sentences in normal mode, phrases in professional mode) through the
/// service at `endpoint` and puts each translation where its piece was. A piece whose request failed keeps its
/// source text. Out-of-range settings fall back to their defaults. `report`, when given, is overwritten.
///
/// Each translation goes exactly where its piece was cut, and nothing outside the pieces changes: markup, text
/// between pieces and the protected blocks stay byte for byte. A translation that gains or loses the placeholder of
/// a protected block is not used: its piece keeps its source text and counts as untranslated. Outside the blocks, a
/// byte that is no character becomes the "?" it reads as, so that pieces are cut and sent as they read.
std::string translate_text(std::string_view input, const TranslationSettings& settings,
    const ServiceEndpoint& endpoint = {}, TranslationReport* report = nullptr);

/// The same for a text the caller no longer needs: it is let go once its pieces are cut, so that a large page
/// is not held twice while it is translated.
std::string translate_text_releasing(std::string input, const TranslationSettings& settings,
    const ServiceEndpoint& endpoint = {}, TranslationReport* report = nullptr);

/// One pass of a translation: the translations of `queries` from one language into another (service codes), an
/// entry without a translation where it failed.
using PassTranslator = std::function<TranslationList(
    const std::vector<std::string_view>& queries, std::string_view source_code, std::string_view target_code)>;

/// `translate_text` with its passes made by `passes` instead of the service (another service, or none at all).
/// The report counts pieces only.
std::string translate_text_with(std::string_view input, const TranslationSettings& settings,
    const PassTranslator& passes, TranslationReport* report = nullptr);

struct PlacementChoices
{
    bool normal_mode = true; ///< the service's annotations are removed from translations
    bool join_words = false; ///< translations are joined without spaces (professional option 1)
};

/// The protected `text` with piece k replaced by translation k, made fit for the text (annotations, entities)
/// and released once placed; a piece without a usable translation keeps its source text, and `untranslated` gets
/// how many did. `bracketed` gets where the translations that hold "<" or ">" went in the result.
std::string place_translations(std::string_view text, const std::vector<PieceSpan>& pieces,
    TranslationList& translations, const std::vector<std::string>& blocks, const PlacementChoices& choices,
    int* untranslated = nullptr, std::vector<PieceSpan>* bracketed = nullptr);

/// The translated page from a placed text: its blocks put back. Should the translations at `bracketed` have
/// changed the markup the page had (`protected_text`, before placing), their brackets are written as references
/// instead, so that the page's markup is the page's.
std::string finish_translation(std::string_view placed, const std::vector<PieceSpan>& bracketed,
    std::string_view protected_text, const std::vector<std::string>& blocks);

} // namespace qj
