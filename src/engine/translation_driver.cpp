#include "engine/translation_driver.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/form_encoding.h"
#include "engine/phrase_extraction.h"
#include "engine/segmentation.h"
#include "engine/service_protocol.h"
#include "engine/translation_list.h"
#include "markup/markup_tokens.h"
#include "text/delimited_text.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace {

constexpr int k_chinese = 0;
constexpr int k_english = 2;
constexpr int k_joined_english_option = 1; // 中文到无空格英文

struct LanguagePair
{
    int source;
    int target;
};

// Language pairs of the professional-mode options 中文到英文, 中文到无空格英文, 英文到简体, 英文到繁体.
constexpr std::array<LanguagePair, 4> k_option_pairs = { {
    { k_chinese, k_english },
    { k_chinese, k_english },
    { k_english, k_chinese },
    { k_english, 1 },
} };

bool language_in_range(int position) { return position >= 0 && position < static_cast<int>(k_language_table.size()); }

// What came back from the service, made fit for the text: the annotations of normal mode removed, entities
// decoded (except those that stand for "<", ">" and "&" where the source piece wrote them as entities). The
// checks for "<" and "&" only skip work that would change nothing.
std::string cleaned(std::string translation, std::string_view source, bool normal_mode)
{
    if (normal_mode && translation.find('<') != std::string::npos)
        translation = strip_annotations(translation);
    if (translation.find('&') != std::string::npos) {
        translation = decode_entities_keeping(translation, source);
        translation = replace_each(translation, "&#39;", "'");
    }
    return translation;
}

// A translation made fit for the text and checked before it is placed: absent when it gains or loses a protected
// block's placeholder (the block would be lost or pulled from its place), so that its piece keeps its source text.
std::optional<std::string> placeable(std::string_view translation, std::string_view piece,
    const std::vector<std::string>& blocks, bool normal_mode, bool join_words)
{
    std::string made = join_words ? join_english_words(translation) : std::string(translation);
    made = cleaned(std::move(made), piece, normal_mode);
    // Replies from the service are whole characters. Another pass translator's last byte may be a lone lead byte,
    // which would take the first byte after the translation as its second, hiding a placeholder there or changing
    // the character: it goes in as the "?" it reads as.
    std::size_t last = 0;
    for (std::size_t at = 0; at < made.size(); at += unit_length(made, at))
        last = at;
    if (!made.empty() && last == made.size() - 1 && is_lead_byte(static_cast<unsigned char>(made.back())))
        made.back() = '?';
    if ((made.find("[#*") != std::string::npos || piece.find("[#*") != std::string::npos)
        && block_placeholders_in(made, blocks) != block_placeholders_in(piece, blocks))
        return std::nullopt;
    return made;
}

// Whether two texts hold the same markup, token for token and byte for byte (their text may differ).
bool same_markup(std::string_view a, std::string_view b)
{
    MarkupScanner left(a), right(b);
    MarkupToken x, y;
    while (true) {
        bool more_left = left.next(x);
        while (more_left && x.kind == TokenKind::text)
            more_left = left.next(x);
        bool more_right = right.next(y);
        while (more_right && y.kind == TokenKind::text)
            more_right = right.next(y);
        if (more_left != more_right)
            return false;
        if (!more_left)
            return true;
        if (x.kind != y.kind || a.substr(x.begin, x.end - x.begin) != b.substr(y.begin, y.end - y.begin))
            return false;
    }
}

// `text` with every "<" and ">" inside the given spans written as a reference.
std::string escaped_in(std::string_view text, const std::vector<PieceSpan>& spans)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    std::size_t copied = 0;
    for (const PieceSpan& span : spans) {
        out.append(text, copied, span.at - copied);
        for (char c : span.in(text))
            out += c == '<' ? std::string_view("&lt;") : c == '>' ? std::string_view("&gt;") : std::string_view(&c, 1);
        copied = span.at + span.length;
    }
    out.append(text, copied);
    return out;
}

} // namespace

std::string place_translations(std::string_view text, const std::vector<PieceSpan>& pieces,
    TranslationList& translations, const std::vector<std::string>& blocks, const PlacementChoices& choices,
    int* untranslated, std::vector<PieceSpan>* bracketed)
{
    // The finished text is at most the text with each used translation's raw size in place of its piece (making a
    // translation fit only removes bytes), so it is reserved once and a large page is not copied while it grows.
    std::size_t size = text.size();
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k < translations.size() && translations.has(k) && translations[k].size() > pieces[k].length)
            size += translations[k].size() - pieces[k].length;
    }
    std::string out;
    out.reserve(size);
    int kept = 0;
    std::vector<PieceSpan> with_brackets; // where translations holding "<" or ">" went in `out`
    std::size_t copied = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const PieceSpan& piece = pieces[k];
        out.append(text, copied, piece.at - copied);
        std::optional<std::string> made;
        if (k < translations.size() && translations.has(k))
            made = placeable(translations[k], piece.in(text), blocks, choices.normal_mode, choices.join_words);
        if (made) {
            if (made->find_first_of("<>") != std::string::npos)
                with_brackets.push_back({ out.size(), made->size() });
            out += *made;
        } else {
            out.append(piece.in(text));
            ++kept;
        }
        copied = piece.at + piece.length;
        if (k < translations.size())
            translations.release(k);
    }
    out.append(text, copied);
    if (untranslated)
        *untranslated = kept;
    if (bracketed)
        *bracketed = std::move(with_brackets);
    return out;
}

std::string finish_translation(std::string_view placed, const std::vector<PieceSpan>& bracketed,
    std::string_view protected_text, const std::vector<std::string>& blocks)
{
    std::string result = restore_blocks(placed, blocks);
    // Only a translation holding "<" or ">" can change the markup around it (a reply's own tags, or a decoded
    // "&lt;b&gt;"); the blocks put back count, as a "<" just before one may now open a tag. If the markup did
    // change, those translations keep their brackets as references instead.
    if (bracketed.empty() || same_markup(restore_blocks(protected_text, blocks), result))
        return result;
    return restore_blocks(escaped_in(placed, bracketed), blocks);
}

namespace {

// The translation, with `passes` doing the passes; the caller's text, when it gives it in `owned`, is let go once
// the pieces are cut.
std::string translate(std::string_view input, std::string* owned, const TranslationSettings& settings,
    const PassTranslator& passes, TranslationReport& outcome)
{
    const int option
        = settings.translation_option >= 0 && settings.translation_option < 4 ? settings.translation_option : 0;
    ProtectedText protected_text = protect_blocks(input);
    // Pieces are cut from the Unicode form of the text, where a byte that is no character reads as "?", and put
    // back by their bytes: such bytes outside the blocks become that "?" once, so that both agree.
    protected_text.text = with_invalid_bytes_as_question_marks(protected_text.text);
    const std::string_view text = protected_text.text;

    std::vector<PieceSpan> pieces;
    int source = k_chinese;
    int target = k_english;
    std::int64_t pass_count = 1;
    if (settings.professional_mode) {
        pieces = phrase_spans(text, option, settings.min_phrase_length, settings.keep_code);
        source = k_option_pairs[static_cast<std::size_t>(option)].source;
        target = k_option_pairs[static_cast<std::size_t>(option)].target;
    } else {
        source = language_in_range(settings.source_language) ? settings.source_language : k_chinese;
        target = settings.target_language && language_in_range(*settings.target_language) ? *settings.target_language
                                                                                          : k_english;
        const std::int64_t cycles = std::max(settings.cycle_count, 1);
        pass_count = 2 * cycles - (settings.stop_at_target ? 1 : 0);
        pieces = sentence_spans(text, settings.keep_code);
    }
    outcome.pieces = static_cast<int>(pieces.size());
    if (pieces.empty())
        return owned ? std::move(*owned) : std::string(input);
    // Spans in a vector that grew by doubling: its spare half would stay through the whole translation.
    pieces.shrink_to_fit();
    if (owned) {
        input = {};
        std::string().swap(*owned);
    }

    const std::string_view source_code = k_language_table[static_cast<std::size_t>(source)].code;
    const std::string_view target_code = k_language_table[static_cast<std::size_t>(target)].code;

    // Odd passes go into the target language, even ones back; `latest` holds each query's latest translation.
    // A query whose request failed has no translation any more and is not sent again: its piece keeps its
    // source text.
    TranslationList latest;
    {
        // The first pass sends the pieces as they stand, except the English words of professional mode, whose
        // CamelCase is split.
        std::vector<std::string> split_words;
        std::vector<std::string_view> sending;
        sending.reserve(pieces.size());
        const bool split = settings.professional_mode && (option == 2 || option == 3);
        if (split)
            split_words.reserve(pieces.size());
        for (const PieceSpan& piece : pieces) {
            if (split) {
                split_words.push_back(phrase_query(piece.in(text), option));
                sending.push_back(split_words.back());
            } else {
                sending.push_back(piece.in(text));
            }
        }
        latest = passes(sending, source_code, target_code);
    }
    for (std::int64_t pass = 2; pass <= pass_count; ++pass) {
        std::vector<std::size_t> sent_for;
        std::vector<std::string_view> sending;
        for (std::size_t k = 0; k < latest.size(); ++k) {
            if (latest.has(k)) {
                sent_for.push_back(k);
                sending.push_back(latest[k]);
            }
        }
        if (sending.empty())
            break;
        const bool into_target = pass % 2 == 1;
        TranslationList replies
            = passes(sending, into_target ? source_code : target_code, into_target ? target_code : source_code);
        TranslationList next;
        std::size_t i = 0;
        for (std::size_t k = 0; k < latest.size(); ++k) {
            if (i < sent_for.size() && sent_for[i] == k) {
                next.push_back(
                    i < replies.size() && replies.has(i) ? std::optional<std::string_view>(replies[i]) : std::nullopt);
                if (i < replies.size())
                    replies.release(i);
                ++i;
            } else {
                next.push_back(std::nullopt);
            }
        }
        latest = std::move(next);
    }

    PlacementChoices choices;
    choices.normal_mode = !settings.professional_mode;
    choices.join_words = settings.professional_mode && option == k_joined_english_option;
    std::vector<PieceSpan> bracketed;
    const std::string translated = place_translations(
        text, pieces, latest, protected_text.blocks, choices, &outcome.pieces_untranslated, &bracketed);
    // Pieces and translations are placed: let them go before the blocks come back, and the protected text too
    // unless a translation brought brackets whose effect on the markup is still to be seen.
    std::vector<PieceSpan>().swap(pieces);
    latest = TranslationList();
    if (bracketed.empty())
        std::string().swap(protected_text.text);
    return finish_translation(translated, bracketed, protected_text.text, protected_text.blocks);
}

// The engine's own passes: through the service at `endpoint`, counted into `counts`.
PassTranslator service_passes(const ServiceEndpoint& endpoint, const TranslationHooks& hooks, PassCounts& counts)
{
    return [&endpoint, &hooks, &counts](const std::vector<std::string_view>& queries, std::string_view source_code,
               std::string_view target_code) {
        return translate_pass_list(queries, source_code, target_code, endpoint, &counts, hooks);
    };
}

std::string translate_through_service(std::string_view input, std::string* owned, const TranslationSettings& settings,
    const ServiceEndpoint& endpoint, TranslationReport* report)
{
    TranslationReport local_report;
    TranslationReport& outcome = report ? *report : local_report;
    outcome = {};
    PassCounts counts;
    std::string translated
        = translate(input, owned, settings, service_passes(endpoint, settings.hooks, counts), outcome);
    outcome.requests_sent = counts.requests_sent;
    outcome.requests_failed = counts.requests_failed;
    outcome.service_seconds = std::chrono::duration<double>(counts.waiting).count();
    outcome.retries = counts.retries;
    outcome.retry_wait_seconds = std::chrono::duration<double>(counts.retry_waiting).count();
    outcome.service_unavailable = counts.service_unavailable;
    outcome.cancelled = counts.cancelled;
    outcome.last_failure = counts.last_failure;
    outcome.distinct_queries = counts.distinct_queries;
    outcome.queries_sent = counts.queries_sent;
    outcome.memory_hits = counts.memory_hits;
    outcome.memory_problem = counts.memory_problem;
    return translated;
}

} // namespace

std::string translate_text(std::string_view input, const TranslationSettings& settings, const ServiceEndpoint& endpoint,
    TranslationReport* report)
{
    return translate_through_service(input, nullptr, settings, endpoint, report);
}

std::string translate_text_releasing(
    std::string input, const TranslationSettings& settings, const ServiceEndpoint& endpoint, TranslationReport* report)
{
    return translate_through_service(input, &input, settings, endpoint, report);
}

std::string translate_text_with(std::string_view input, const TranslationSettings& settings,
    const PassTranslator& passes, TranslationReport* report)
{
    TranslationReport local_report;
    TranslationReport& outcome = report ? *report : local_report;
    outcome = {};
    return translate(input, nullptr, settings, passes, outcome);
}

} // namespace qj
