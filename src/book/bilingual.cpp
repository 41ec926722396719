/*
 * Merges an original article with its translation into one bilingual document. For markup,
 * `bilingual_html` scans the original into tokens, `align_translation` checks that the
 * translation's markup is identical token for token and collects the translated text between
 * tokens, and `interleave_markup` copies each outermost element whose text changed, filling the
 * copy with the translated text. Plain text goes through `bilingual_text`, which pairs lines and
 * places each changed line or paragraph after its original. When the two sides cannot be lined up,
 * the translation is returned or appended as a whole, and `aligned` reports which happened.
 */
#include "book/bilingual.h"

#include <algorithm>
#include <array>
#include <optional>

namespace qj {

namespace {

// Elements whose copy is placed right after the element itself.
constexpr std::array<std::string_view, 14> k_running_text
    = { "p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "dt", "dd", "blockquote", "figcaption", "div", "section" };
// Elements whose translation goes inside them, after a "<br/>", so that table structure stays
// intact.
constexpr std::array<std::string_view, 3> k_translated_inside = { "td", "th", "caption" };
// Elements left out of every copy together with their contents.
constexpr std::array<std::string_view, 3> k_never_copied = { "script", "style", "object" };

template <std::size_t N> bool one_of(const std::array<std::string_view, N>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// ASCII only; bytes of multibyte characters pass through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}


// Replaces `erase` bytes at offset `at` of the tag with `insert`; offsets always refer to the
// unedited tag.
struct Edit
{
    std::size_t at;
    std::size_t erase;
    std::string insert;
};

// Edits must not overlap. The sort is stable, so insertions at the same offset keep the order they
// were pushed in; that is how a new class attribute lands before a new lang attribute. Example:
// "<p>" with {2, 0, " lang=\"en\""} gives "<p lang=\"en\">".
std::string apply_edits(std::string_view tag, std::vector<Edit> edits)
{
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
    std::string out;
    std::size_t from = 0;
    for (const Edit& edit : edits) {
        out.append(tag.substr(from, edit.at - from));
        out += edit.insert;
        from = edit.at + edit.erase;
    }
    out.append(tag.substr(from));
    return out;
}

// Where new attributes go: before the closing ">" or "/>".
std::size_t attribute_insertion_point(std::string_view tag)
{
    // Example: "<br/>" has size 5; the ">" moves the point to 4 and the "/" to 3, so attributes go
    // before "/>". A tag without a closing ">" gets them at its end.
    std::size_t at = tag.size();
    if (at > 0 && tag[at - 1] == '>')
        --at;
    if (at > 0 && tag[at - 1] == '/')
        --at;
    return at;
}

// Every lang or xml:lang attribute that has a value is rewritten to `language`. When `add` is set,
// a missing lang is added unless only xml:lang is wanted, and a missing xml:lang unless only lang
// is wanted. A valueless attribute counts as missing.
std::vector<Edit> language_edits(std::string_view tag, const std::vector<MarkupAttribute>& attributes,
    std::string_view language, LanguageAttributes wanted, bool add)
{
    std::vector<Edit> edits;
    bool has_lang = false;
    bool has_xml_lang = false;
    for (const MarkupAttribute& attribute : attributes) {
        const bool lang = attribute.name == "lang";
        const bool xml_lang = attribute.name == "xml:lang";
        if ((lang || xml_lang) && attribute.has_value) {
            edits.push_back(
                { attribute.value_begin, attribute.value_end - attribute.value_begin, std::string(language) });
            has_lang = has_lang || lang;
            has_xml_lang = has_xml_lang || xml_lang;
        }
    }
    if (add) {
        const std::size_t at = attribute_insertion_point(tag);
        if (!has_lang && wanted != LanguageAttributes::xml_lang)
            edits.push_back({ at, 0, " lang=\"" + std::string(language) + "\"" });
        if (!has_xml_lang && wanted != LanguageAttributes::lang)
            edits.push_back({ at, 0, " xml:lang=\"" + std::string(language) + "\"" });
    }
    return edits;
}

// A start tag as it stands in a copy: ids suffixed; the copy's own outer tag also gets the class and language.
std::string copied_tag(std::string_view tag, bool outer, const BilingualStyle& style)
{
    const std::vector<MarkupAttribute> attributes = attributes_of(tag);
    std::vector<Edit> edits;
    bool has_class = false;
    for (const MarkupAttribute& attribute : attributes) {
        if (attribute.name == "id" && attribute.has_value)
            edits.push_back({ attribute.value_end, 0, "-qj" });
        if (outer && attribute.name == "class" && attribute.has_value) {
            edits.push_back({ attribute.value_end, 0, " " + std::string(k_translation_class) });
            has_class = true;
        }
    }
    if (outer) {
        if (!has_class)
            edits.push_back(
                { attribute_insertion_point(tag), 0, " class=\"" + std::string(k_translation_class) + "\"" });
        // Pushed after the class edit, so at the shared insertion point the class comes first.
        auto language = language_edits(tag, attributes, style.target_language, style.attributes, true);
        edits.insert(edits.end(), language.begin(), language.end());
    }
    return apply_edits(tag, std::move(edits));
}

// A single CSS rule for the translation class, placed once per document by `interleave_markup`.
std::string style_rule()
{
    return "<style type=\"text/css\">." + std::string(k_translation_class)
        + "{color:#5f6368;font-size:0.92em;border-left:3px solid #dadce0;padding-left:0.6em}</style>";
}

} // namespace

std::string with_language(std::string_view tag, std::string_view language, LanguageAttributes attributes, bool add)
{
    return apply_edits(tag, language_edits(tag, attributes_of(tag), language, attributes, add));
}

std::string target_language_code(const TranslationSettings& settings)
{
    const int count = static_cast<int>(k_language_table.size());
    // The option picks an index into the language table. Example: option 3 gives entry 1, and
    // option 7 falls back to option 0, which gives entry 2.
    if (settings.professional_mode) {
        // 中文到英文, 中文到无空格英文, 英文到简体, 英文到繁体; other options fall back to the first.
        constexpr std::array<int, 4> option_targets = { 2, 2, 0, 1 };
        const int option
            = settings.translation_option >= 0 && settings.translation_option < 4 ? settings.translation_option : 0;
        return std::string(
            k_language_table[static_cast<std::size_t>(option_targets[static_cast<std::size_t>(option)])].code);
    }
    // A missing or out-of-range target language falls back to table entry 2.
    const int target = settings.target_language && *settings.target_language >= 0 && *settings.target_language < count
        ? *settings.target_language
        : 2;
    return std::string(k_language_table[static_cast<std::size_t>(target)].code);
}

bool looks_like_markup(std::string_view path, std::string_view text)
{
    // The extension test ignores case and looks only at the last dot of the final path component,
    // so "a.b.HTML" counts.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string extension = lowered(name.substr(dot + 1));
        for (std::string_view markup : { "htm", "html", "xhtml", "xht", "shtml" }) {
            if (extension == markup)
                return true;
        }
    }
    // Without a markup extension, only the first 2048 bytes are searched, in lower case.
    const std::string start = lowered(text.substr(0, 2048));
    return start.find("<html") != std::string::npos || start.find("<!doctype html") != std::string::npos
        || start.find("<body") != std::string::npos;
}

bool align_translation(std::string_view original, const std::vector<MarkupToken>& tokens, std::string_view translated,
    std::vector<std::string>& runs)
{
    // The translation is scanned as the original was; its markup must be the original's token for token, and the
    // text between two markup tokens is the translation of the original's text between them.
    runs.assign(tokens.size(), {});
    MarkupScanner scanner(translated);
    MarkupToken theirs;
    std::size_t text_begin = 0; // where the translated text after the last matched markup token begins
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    // Index of the last original text token since the previous markup token. With two text tokens
    // in a row, only the second gets the run.
    std::size_t pending_text = none;
    // Skips the translation's text tokens. Example: original "<p>Hi</p>" and translation
    // "<p>Salut</p>": matching "<p>" sets text_begin to 3, and at "</p>" (offset 8) run 1 becomes
    // "Salut".
    auto next_markup = [&]() {
        while (scanner.next(theirs)) {
            if (theirs.kind != TokenKind::text)
                return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const MarkupToken& token = tokens[i];
        if (token.kind == TokenKind::text) {
            pending_text = i;
            continue;
        }
        // Fails when the translation runs out of markup, or when the next markup differs in kind
        // or in its exact bytes.
        if (!next_markup() || theirs.kind != token.kind
            || translated.substr(theirs.begin, theirs.end - theirs.begin)
                != original.substr(token.begin, token.end - token.begin))
            return false;
        // Text where the original has none (a translated placeholder of a lone block) belongs to no element and
        // is passed over.
        if (pending_text != none)
            runs[pending_text] = std::string(translated.substr(text_begin, theirs.begin - text_begin));
        pending_text = none;
        text_begin = theirs.end;
    }
    // Markup left over in the translation also means the two do not line up.
    if (next_markup())
        return false;
    // Text after the last markup token runs to the end of the translation.
    if (pending_text != none)
        runs[pending_text] = std::string(translated.substr(text_begin));
    return true;
}

std::string interleave_markup(std::string_view original, const std::vector<MarkupToken>& tokens,
    const std::vector<std::string>& runs, const BilingualStyle& style)
{
    const MarkupTree tree = build_markup_tree(tokens);
    const std::size_t element_count = tree.elements.size();
    auto source_of = [&](std::size_t i) { return original.substr(tokens[i].begin, tokens[i].end - tokens[i].begin); };
    auto is_candidate = [&](std::size_t e) {
        const std::string& name = tree.elements[e].name;
        return one_of(k_running_text, name) || one_of(k_translated_inside, name);
    };

    // Which elements hold running text: every text token belongs to its innermost candidate element.
    std::vector<bool> owns(element_count, false);
    // Text tokens with no text in them (per `holds_text`) mark no owner.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != TokenKind::text || !holds_text(source_of(i)))
            continue;
        for (int e = tree.token_parent[i]; e >= 0; e = tree.elements[static_cast<std::size_t>(e)].parent) {
            if (is_candidate(static_cast<std::size_t>(e))) {
                owns[static_cast<std::size_t>(e)] = true;
                break;
            }
        }
    }
    // The outermost owners get a copy, when their translation differs from them.
    std::vector<bool> selected(element_count, false);
    std::vector<bool> covered(element_count, false);
    // Elements are visited in index order, and `covered` reads the parent's flags, so a parent
    // must come before its children. Candidates inside a selected element are never copied on
    // their own. An owner whose translation equals the original passes the job to owners inside
    // it.
    for (std::size_t e = 0; e < element_count; ++e) {
        const int parent = tree.elements[e].parent;
        covered[e]
            = parent >= 0 && (covered[static_cast<std::size_t>(parent)] || selected[static_cast<std::size_t>(parent)]);
        if (!owns[e] || covered[e] || !is_candidate(e))
            continue;
        const MarkupElement& element = tree.elements[e];
        // The loop is bounded by the token count as well, since `close` may equal it for an
        // element never closed.
        for (std::size_t i = element.start; i < element.close && i < tokens.size(); ++i) {
            if (tokens[i].kind == TokenKind::text && runs[i] != source_of(i)) {
                selected[e] = true;
                break;
            }
        }
    }

    // Copies of the tokens [from, to), with what is never copied left out.
    auto copy_tokens = [&](std::size_t from, std::size_t to, std::optional<std::size_t> outer) {
        std::string copy;
        for (std::size_t i = from; i < to; ++i) {
            const MarkupToken& token = tokens[i];
            switch (token.kind) {
            case TokenKind::text:
                copy += runs[i];
                break;
            case TokenKind::start_tag:
            case TokenKind::empty_tag:
                // For a skipped element with an end tag, the loop jumps to that end tag and its
                // increment steps past it. Otherwise it jumps one token short, so the token that
                // implicitly closed the element is still copied.
                if (const int e = tree.element_at[i]; e >= 0 && one_of(k_never_copied, token.name)) {
                    const MarkupElement& skipped = tree.elements[static_cast<std::size_t>(e)];
                    // The jump lands on the end tag itself or one token before the closing token.
                    i = skipped.explicit_end ? skipped.close : skipped.close - 1;
                    break;
                }
                // Only the element being copied gets the class and language; inner tags just get
                // their ids suffixed.
                copy += copied_tag(source_of(i), outer && *outer == i, style);
                break;
            case TokenKind::end_tag:
                copy += source_of(i);
                break;
            case TokenKind::other:
            case TokenKind::raw:
                break;
            }
        }
        return copy;
    };
    // What goes before token i (copies of elements that ended there without an end tag, and the inside copies of
    // cells) and after it (copies of elements whose end tag it is).
    std::vector<std::string> before(tokens.size() + 1);
    std::vector<std::string> after(tokens.size());
    bool any_copy = false;
    for (std::size_t e = 0; e < element_count; ++e) {
        if (!selected[e])
            continue;
        any_copy = true;
        const MarkupElement& element = tree.elements[e];
        // The cell's own tags are not copied; its translated contents go into a span placed before
        // the cell's closing token.
        if (one_of(k_translated_inside, element.name)) {
            std::string span = "<span class=\"" + std::string(k_translation_class) + "\">";
            span = with_language(span, style.target_language, style.attributes, true);
            before[element.close]
                += "<br/>" + span + copy_tokens(element.start + 1, element.close, std::nullopt) + "</span>";
        } else if (element.explicit_end) {
            // The copy, end tag included, follows the original's end tag.
            after[element.close] += copy_tokens(element.start, element.close + 1, element.start);
        } else {
            // The copy is closed with an explicit end tag and goes before the token that
            // implicitly ended the original.
            before[element.close]
                += copy_tokens(element.start, element.close, element.start) + "</" + element.name + ">";
        }
    }

    std::string out;
    out.reserve(original.size() * 2);
    bool style_placed = !any_copy;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        out += before[i];
        // The style rule goes right before the first "</head>", after anything queued there, and
        // only when some copy was made.
        if (!style_placed && tokens[i].kind == TokenKind::end_tag && tokens[i].name == "head") {
            out += style_rule();
            style_placed = true;
        }
        out += source_of(i);
        out += after[i];
    }
    out += before[tokens.size()];
    // Without a head end tag, the rule is put at the very start.
    if (!style_placed)
        out.insert(0, style_rule());
    return out;
}

std::string bilingual_html(
    std::string_view original, std::string_view translated, const BilingualStyle& style, bool* aligned)
{
    const std::vector<MarkupToken> tokens = scan_markup(original);
    std::vector<std::string> runs;
    // `runs` is only meaningful when this succeeds.
    const bool lined_up = align_translation(original, tokens, translated, runs);
    if (aligned)
        *aligned = lined_up;
    // A translation whose markup differs is returned unchanged, without the original.
    if (!lined_up)
        return std::string(translated);
    return interleave_markup(original, tokens, runs, style);
}

std::string bilingual_article(std::string_view original, std::string_view translated, bool markup,
    std::string_view target_language, bool* aligned)
{
    if (!markup)
        return bilingual_text(original, translated, aligned);
    BilingualStyle style;
    style.target_language = std::string(target_language);
    // A document naming the XHTML namespace anywhere gets both lang and xml:lang on its copies.
    if (original.find("http://www.w3.org/1999/xhtml") != std::string_view::npos)
        style.attributes = LanguageAttributes::lang_and_xml_lang;
    return bilingual_html(original, translated, style, aligned);
}

namespace {

// Views into the caller's text, which must outlive them.
struct Line
{
    std::string_view body;
    std::string_view ending; ///< "\r\n", "\n", "\r" or empty for a last line without one
};

// "\r\n" counts as one ending. Empty text gives no lines, and a final line break yields no empty
// last line. Example: "a\r\nb" gives {"a", "\r\n"} and {"b", ""}.
std::vector<Line> lines_of(std::string_view text)
{
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            lines.push_back({ text.substr(at), {} });
            break;
        }
        const std::size_t width = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        lines.push_back({ text.substr(at, end - at), text.substr(end, width) });
        at = end + width;
    }
    return lines;
}

// A line of nothing but spaces, tabs and full-width spaces (A1 A1 in a text, E3 80 80 in UTF-8).
bool blank(std::string_view line)
{
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
        } else if (line.compare(i, 2, "\xA1\xA1") == 0) {
            i += 2;
        } else if (line.compare(i, 3, "\xE3\x80\x80") == 0) {
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

std::string bilingual_text(std::string_view original, std::string_view translated, bool* aligned)
{
    const std::vector<Line> source = lines_of(original);
    const std::vector<Line> target = lines_of(translated);
    const bool lined_up = source.size() == target.size();
    if (aligned)
        *aligned = lined_up;
    // The first line's ending sets the style, with "\n" for a one-line text that has none.
    const std::string_view usual_ending
        = !source.empty() && !source.front().ending.empty() ? source.front().ending : std::string_view("\n");
    // With unequal line counts, the translation follows the whole original after a blank line. If
    // the original's last line has no ending, one is added first.
    if (!lined_up) {
        std::string out(original);
        if (!source.empty() && source.back().ending.empty())
            out += usual_ending;
        out += usual_ending;
        out += translated;
        return out;
    }

    // Paragraph mode applies when a blank line that is neither first nor last follows a non-blank
    // line. Groups are then runs of non-blank lines; otherwise each line is its own group.
    bool blank_between = false;
    for (std::size_t i = 1; i + 1 < source.size() && !blank_between; ++i)
        blank_between = blank(source[i].body) && !blank(source[i - 1].body);

    std::string out;
    out.reserve(original.size() + translated.size() + 64);
    std::size_t i = 0;
    while (i < source.size()) {
        // Blank lines are copied from the original, and their translations are dropped.
        if (blank(source[i].body)) {
            out += source[i].body;
            out += source[i].ending;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        if (blank_between) {
            while (end < source.size() && !blank(source[end].body))
                ++end;
        }
        bool differs = false;
        for (std::size_t k = i; k < end; ++k) {
            out += source[k].body;
            out += source[k].ending;
            differs = differs || source[k].body != target[k].body;
        }
        // A group whose translation matches is written once. Example: "a\n\nb\n" with "A\n\nB\n"
        // is in paragraph mode and gives "a\n\nA\n\nb\n\nB\n".
        if (differs) {
            const std::string_view ending = source[end - 1].ending.empty() ? usual_ending : source[end - 1].ending;
            if (source[end - 1].ending.empty())
                out += ending;
            if (blank_between)
                out += ending;
            // Translated lines are joined with the original's endings. Example: "a\nb" with "A\nb"
            // gives "a\nA\nb", since "b" is unchanged.
            for (std::size_t k = i; k < end; ++k) {
                out += target[k].body;
                if (k + 1 < end)
                    out += source[k].ending;
            }
            out += source[end - 1].ending;
        }
        i = end;
    }
    return out;
}

} // namespace qj
