#pragma once

// Bilingual output: the original article with the translation of each paragraph right after it, so that either
// language can be read. The article is translated the normal way first (same pieces, same requests); the original
// and its translation are then walked in step. The engine keeps markup and line breaks, so the two line up tag by
// tag and line by line.
//
// Markup: after each element holding running text (p, h1–h6, li, dt, dd, blockquote, figcaption, and a div or
// section holding text itself) a copy of it follows with its text translated, class "qj-translation" and the
// target language; nested elements are copied once, at the outermost one that holds text (a li holding p gives one
// copy per p). In a table cell or a caption the translation goes inside, in a span, so the table keeps its shape.
// Ids in a copy get "-qj" appended; scripts, styles, objects and comments are left out of copies. One style rule
// before «</head>» makes copies quieter. An element whose translation equals it (nothing translatable, or every
// piece failed) gets no copy.
//
// Plain text: paragraphs are blocks of lines up to an empty line when the text has empty lines, otherwise single
// lines; each translated paragraph follows its original, separated the way the text separates paragraphs.

#include <string>
#include <string_view>
#include <vector>

#include "markup/markup_tokens.h"
#include "engine/translation_settings.h"

namespace qj {

inline constexpr std::string_view k_translation_class = "qj-translation";

/// Which attributes name a copy's language: HTML's lang, both lang and xml:lang (XHTML 5), or only xml:lang
/// (XHTML 1.1, which has no lang attribute).
enum class LanguageAttributes { lang, lang_and_xml_lang, xml_lang };

struct BilingualStyle
{
    std::string target_language = "en"; ///< service code, also the value of the language attributes
    LanguageAttributes attributes = LanguageAttributes::lang;
};

/// The service code of the language a translation with `settings` ends in (normal mode's target, or the target
/// of the professional option), with the engine's fallbacks.
std::string target_language_code(const TranslationSettings& settings);

/// Whether an article is an HTML page: by its extension (htm, html, xhtml, xht, shtml), else by an «<html»,
/// «<!doctype html» or «<body» near its start.
bool looks_like_markup(std::string_view path, std::string_view text);

/// The translated runs of `translated` lined up with the text tokens of `original` (one entry per token, empty for
/// markup). False when the translation's markup differs from the original's (the engine changed a tag).
bool align_translation(std::string_view original, const std::vector<MarkupToken>& tokens, std::string_view translated,
    std::vector<std::string>& runs);

/// The bilingual page from the original, its tokens and the translated text of each text token (`runs`, as
/// `align_translation` gives them; runs are put in as they are, so a caller writing XML escapes them first).
std::string interleave_markup(std::string_view original, const std::vector<MarkupToken>& tokens,
    const std::vector<std::string>& runs, const BilingualStyle& style);

/// Bilingual HTML from an article and its normal translation. When the two do not line up, gives the translation
/// and sets `aligned` (when given) to false.
std::string bilingual_html(
    std::string_view original, std::string_view translated, const BilingualStyle& style, bool* aligned = nullptr);

/// Bilingual plain text from an article and its normal translation (texts or UTF-8 alike). When their lines do not
/// line up, gives the original, an empty line and the whole translation, and sets `aligned` to false.
std::string bilingual_text(std::string_view original, std::string_view translated, bool* aligned = nullptr);

/// Bilingual output of an article (HTML when `markup`, else plain text) from its normal translation. HTML marks
/// its copies with lang, and with xml:lang too when the page is XHTML.
std::string bilingual_article(std::string_view original, std::string_view translated, bool markup,
    std::string_view target_language, bool* aligned = nullptr);

/// A start tag with its language attributes (lang, xml:lang, whichever it has) set to `language`; with `add`, the
/// ones `attributes` asks for are added when missing.
std::string with_language(std::string_view tag, std::string_view language, LanguageAttributes attributes, bool add);

} // namespace qj
