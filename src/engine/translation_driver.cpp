#include "engine/translation_driver.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/first_occurrence_replacement.h"
#include "engine/form_encoding.h"
#include "engine/phrase_extraction.h"
#include "engine/segmentation.h"
#include "engine/service_protocol.h"
#include "engine/translation_list.h"
#include "text/delimited_text.h"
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

// The translations as they are placed: each made fit for the text just before its piece is placed, and let go
// once it is. A translation that gains or loses a protected block's placeholder is not used.
class PlacedTranslations final : public ReplacementSource
{
public:
    PlacedTranslations(TranslationList& translations, const std::vector<std::string_view>& pieces,
        const std::vector<std::string>& blocks, bool normal_mode, bool join_words)
        : translations_(translations)
        , pieces_(pieces)
        , blocks_(blocks)
        , normal_mode_(normal_mode)
        , join_words_(join_words)
        , used_(pieces.size(), false)
    { }

    std::optional<std::string> replacement(std::size_t k) override
    {
        if (k >= translations_.size() || !translations_.has(k))
            return std::nullopt;
        std::string translation = join_words_ ? join_english_words(translations_[k]) : std::string(translations_[k]);
        translation = cleaned(std::move(translation), pieces_[k], normal_mode_);
        // A block goes back where its placeholder is. A translation that lost a placeholder its piece held
        // would lose the block; one that gained a placeholder would pull a block away from its place. Such a
        // translation is not used: the piece keeps its source text and its place, like one that never came back.
        if ((translation.find("[#*") != std::string::npos || pieces_[k].find("[#*") != std::string::npos)
            && block_placeholders_in(translation, blocks_) != block_placeholders_in(pieces_[k], blocks_))
            return std::nullopt;
        used_[k] = true;
        return translation;
    }

    void done(std::size_t k) override
    {
        if (k < translations_.size())
            translations_.release(k);
    }

    // Pieces that keep their source text: without a usable translation, or not found where it was to go.
    int untranslated(const std::vector<bool>& placed) const
    {
        int count = 0;
        for (std::size_t k = 0; k < used_.size(); ++k)
            count += !used_[k] || !placed[k];
        return count;
    }

private:
    TranslationList& translations_;
    const std::vector<std::string_view>& pieces_;
    const std::vector<std::string>& blocks_;
    const bool normal_mode_;
    const bool join_words_;
    std::vector<bool> used_;
};

} // namespace

namespace {

// The translation; the caller's text, when it gives it in `owned`, is let go once the pieces are cut.
std::string translate(std::string_view input, std::string* owned, const TranslationSettings& settings,
    const ServiceEndpoint& endpoint, TranslationReport* report)
{
    TranslationReport local_report;
    TranslationReport& outcome = report ? *report : local_report;
    outcome = {};

    const int option
        = settings.translation_option >= 0 && settings.translation_option < 4 ? settings.translation_option : 0;
    ProtectedText protected_text = protect_blocks(input);
    // Pieces are cut from the Unicode form of the text, where a byte that is no character reads as "?", and put
    // back by their bytes: such bytes outside the blocks become that "?" once, so that both agree.
    protected_text.text = with_invalid_bytes_as_question_marks(protected_text.text);

    // Normal mode's pieces are views into the protected text, which stays until the translations are placed;
    // professional mode's phrases are their own strings, and so are the queries the first pass sends for them.
    std::vector<std::string> phrase_pieces;
    std::vector<std::string> phrase_queries;
    std::vector<std::string_view> pieces;
    int source = k_chinese;
    int target = k_english;
    std::int64_t pass_count = 1;
    if (settings.professional_mode) {
        PhraseList phrases = extract_phrases(protected_text.text, option, settings.min_phrase_length);
        phrase_pieces = std::move(phrases.pieces);
        phrase_queries = std::move(phrases.queries);
        pieces.assign(phrase_pieces.begin(), phrase_pieces.end());
        source = k_option_pairs[static_cast<std::size_t>(option)].source;
        target = k_option_pairs[static_cast<std::size_t>(option)].target;
    } else {
        source = language_in_range(settings.source_language) ? settings.source_language : k_chinese;
        target = settings.target_language && language_in_range(*settings.target_language) ? *settings.target_language
                                                                                          : k_english;
        const std::int64_t cycles = std::max(settings.cycle_count, 1);
        pass_count = 2 * cycles - (settings.stop_at_target ? 1 : 0);
        pieces = split_sentences_in_place(protected_text.text);
    }
    outcome.pieces = static_cast<int>(pieces.size());
    if (pieces.empty())
        return owned ? std::move(*owned) : std::string(input);
    // Views into a vector that grew by doubling: its spare half would stay through the whole translation.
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
    PassCounts counts;
    TranslationList latest;
    {
        std::vector<std::string_view> phrase_views;
        if (settings.professional_mode)
            phrase_views.assign(phrase_queries.begin(), phrase_queries.end());
        latest = translate_pass_list(settings.professional_mode ? phrase_views : pieces, source_code, target_code,
            endpoint, &counts, settings.hooks);
    }
    std::vector<std::string>().swap(phrase_queries);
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
        TranslationList replies = translate_pass_list(sending, into_target ? source_code : target_code,
            into_target ? target_code : source_code, endpoint, &counts, settings.hooks);
        TranslationList next;
        std::size_t i = 0;
        for (std::size_t k = 0; k < latest.size(); ++k) {
            if (i < sent_for.size() && sent_for[i] == k) {
                next.push_back(replies.has(i) ? std::optional<std::string_view>(replies[i]) : std::nullopt);
                replies.release(i);
                ++i;
            } else {
                next.push_back(std::nullopt);
            }
        }
        latest = std::move(next);
    }

    const bool normal_mode = !settings.professional_mode;
    const bool join_words = settings.professional_mode && option == k_joined_english_option;
    PlacedTranslations translations(latest, pieces, protected_text.blocks, normal_mode, join_words);
    std::vector<bool> placed;
    const std::string translated = replace_first_occurrences(protected_text.text, pieces, translations, &placed);
    outcome.pieces_untranslated = translations.untranslated(placed);
    // Pieces and translations are placed: let them go before the blocks come back.
    std::vector<std::string_view>().swap(pieces);
    std::vector<std::string>().swap(phrase_pieces);
    latest = TranslationList();
    std::string().swap(protected_text.text);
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
    return restore_blocks(translated, protected_text.blocks);
}

} // namespace

std::string translate_text(std::string_view input, const TranslationSettings& settings, const ServiceEndpoint& endpoint,
    TranslationReport* report)
{
    return translate(input, nullptr, settings, endpoint, report);
}

std::string translate_text_releasing(
    std::string input, const TranslationSettings& settings, const ServiceEndpoint& endpoint, TranslationReport* report)
{
    return translate(input, &input, settings, endpoint, report);
}

} // namespace qj
