#pragma once

// The engine's one entry: a whole text and a translation's choices in, the translated text out, with the
// layout, the markup and the style, script and object blocks of the input in place.

#include <string>
#include <string_view>

#include "engine/translation_settings.h"

namespace qj {

/// Translates the pieces of `input` (sentences in normal mode, phrases in professional mode) through the
/// service at `endpoint` and puts each translation where its piece was. A piece whose request failed keeps its
/// source text. Out-of-range settings fall back to their defaults. `report`, when given, is overwritten.
///
/// A translation that gains or loses the placeholder of a protected block is not used: its piece keeps its
/// source text and counts as untranslated, as does a piece whose translation could not be placed. Outside the
/// blocks, a byte that is no character becomes the "?" it reads as, so that the pieces around it are found.
std::string translate_text(std::string_view input, const TranslationSettings& settings,
    const ServiceEndpoint& endpoint = {}, TranslationReport* report = nullptr);

/// The same for a text the caller no longer needs: it is let go once its pieces are cut, so that a large page
/// is not held twice while it is translated.
std::string translate_text_releasing(std::string input, const TranslationSettings& settings,
    const ServiceEndpoint& endpoint = {}, TranslationReport* report = nullptr);

} // namespace qj
