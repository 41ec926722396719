// Placement: whatever a page holds and whatever the passes bring back, as long as no translation holds "<" or ">",
// the translated page keeps the page's markup (tags, comments, CDATA sections, doctypes, processing instructions,
// script and style contents) byte for byte and in order, in normal mode and in each professional option, with code
// kept or translated. With every query given back as it came, a page whose pieces hold no "&" comes back unchanged,
// with no piece left untranslated.
//
// The input: a byte for the mode, a byte of switches, a byte for the kind of translator and a byte that shifts
// where each translation starts reading its recipe; then the translations' recipe bytes up to a 0x1F byte; then the
// page, either as it is or built by a small grammar of fragments (tags whose quoted values hold ">" and quotes,
// comments, script and style blocks, entities, placeholders, Chinese text, stray "<"). The page is first read as
// the engine reads it (a byte that is no GB18030 character as "?"), and compared in that form.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/translation_driver.h"
#include "fuzz_input.h"
#include "markup/markup_tokens.h"
#include "text/unicode_conversion.h"

using namespace qj;

namespace {

constexpr std::size_t k_page_limit = 16 * 1024; // a built page stops growing here, so one run stays short

// Grammar bytes 0x00 to 0x3F pick one of these fragments; every other byte stands for itself (letters, the bytes
// of Chinese characters, "@", "[", ...).
constexpr std::string_view k_fragments[64] = {
    "<p>",
    "</p>",
    "<div class=\"intro notranslate\">",
    "</div>",
    "<span translate=\"no\">",
    "<span translate=\"yes\">",
    "</span>",
    "<code>",
    "</code>",
    "<pre>",
    "</pre>",
    "<kbd translate=yes>",
    "<br/>",
    "<img alt=\"a > b\" title='say \"hi\"'>",
    "<a href=\"?q=1&amp;r=2\" title='<b>'>",
    "</a>",
    "<!-- a > b -->",
    "<![CDATA[ x < y > z ]]>",
    "<!DOCTYPE html [ <!ENTITY e \"b>\"> ]>",
    "<?xml version=\"1.0\"?>",
    "<script>if (a < b) s = \"</p>\";</script>",
    "<style>p > a { color: red }</style>",
    "<object data=\"x.swf\">obj</object>",
    "<script type=\"text/javascript\">",
    "</script>",
    "/script>",
    "<style",
    "<!--",
    "-->",
    "<b title=\"",
    "<li>",
    "<td>",
    "&amp;",
    "&lt;",
    "&gt;",
    "&#60;",
    "&#x3E;",
    "&nbsp;",
    "[#*1*#]",
    "[#*2*#]",
    "\xD6\xD0\xCE\xC4", // 中文
    "\xA1\xA3", // 。
    "\xA3\xA1", // ！
    "\xA1\xA1", // full-width space
    ". ",
    "\r\n",
    "\n",
    "\t",
    " ",
    "<",
    ">",
    "</",
    "<\xD6\xD0", // <中
    "\"",
    "'",
    "=",
    "/",
    "&",
    ".",
    "Hello world",
    "iPhone",
    "the big dog",
    "0",
    "?",
};

// Translation pieces the recipe can put into a translation: references that decode to brackets, quotes, an
// equals sign, placeholders, Chinese text, annotations' remains, blanks and sentence ends.
constexpr std::string_view k_translation_bits[16] = {
    "&lt;",
    "&gt;",
    "&#60;",
    "&#62;",
    "&lt;b&gt;",
    "&lt;/i&gt;",
    "&amp;",
    "\"",
    "'",
    "=",
    "[#*1*#]",
    "[#*2*#]",
    "\xD6\xD0\xCE\xC4",
    "&#39;",
    " ",
    "\xA1\xA3",
};

std::string built_page(std::string_view grammar)
{
    std::string page;
    for (char c : grammar) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 64)
            page += k_fragments[byte];
        else
            page += c;
        if (page.size() >= k_page_limit)
            break;
    }
    return page;
}

enum class TranslatorKind { identity, recipe, recipe_with_failures };

// The passes the engine sees: every query answered from the recipe bytes, each answer recorded for the report.
class FuzzTranslator
{
public:
    struct Answer
    {
        int pass = 0;
        std::string query;
        std::optional<std::string> translation;
    };

    FuzzTranslator(TranslatorKind kind, std::string_view recipe, std::size_t shift)
        : kind_(kind)
        , recipe_(recipe)
        , shift_(shift)
    { }

    TranslationList operator()(const std::vector<std::string_view>& queries, std::string_view, std::string_view)
    {
        ++pass_;
        TranslationList list(queries.size());
        for (std::size_t k = 0; k < queries.size(); ++k) {
            if (queries[k].find('&') != std::string_view::npos)
                saw_ampersand_ = true;
            std::optional<std::string> translation = translated(queries[k], k);
            if (translation)
                list.set(k, *translation);
            answers_.push_back({ pass_, std::string(queries[k]), std::move(translation) });
        }
        return list;
    }

    bool saw_ampersand() const { return saw_ampersand_; }
    const std::vector<Answer>& answers() const { return answers_; }

private:
    // The translation of query `k`: the recipe, read from a point that depends on the pass and the query, says
    // which parts of the query to copy or skip and what to put in between.
    std::optional<std::string> translated(std::string_view query, std::size_t k) const
    {
        if (kind_ == TranslatorKind::identity || recipe_.empty())
            return std::string(query);
        std::size_t at = (shift_ + 7 * k + 13 * static_cast<std::size_t>(pass_) + query.size()) % recipe_.size();
        auto next = [&] {
            const auto byte = static_cast<unsigned char>(recipe_[at]);
            at = (at + 1) % recipe_.size();
            return byte;
        };
        if (kind_ == TranslatorKind::recipe_with_failures && next() % 4 == 0)
            return std::nullopt;
        std::string out;
        std::size_t read = 0; // of the query
        for (int step = 0; step < 24; ++step) {
            const unsigned char op = next();
            const std::size_t amount = (op >> 3) + 1;
            bool done = false;
            switch (op % 8) {
            case 0: // copy some of the query
                out += query.substr(std::min(read, query.size()), amount);
                read += amount;
                break;
            case 1: // leave some of the query out
                read += amount;
                break;
            case 2:
                out += k_translation_bits[op >> 4];
                break;
            case 3: // the rest of the query, and done
                out += query.substr(std::min(read, query.size()));
                done = true;
                break;
            case 4: // recipe bytes as they are
                for (std::size_t i = 0; i < amount % 5 + 1; ++i)
                    out += static_cast<char>(next());
                break;
            case 5: // the query in capitals, and done (an English target's look)
                for (char c : query)
                    out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
                done = true;
                break;
            case 6: // the first placeholder the query holds, or placeholder 1
                if (const std::size_t p = query.find("[#*"); p != std::string_view::npos) {
                    const std::size_t end = query.find("*#]", p);
                    out += end == std::string_view::npos ? query.substr(p) : query.substr(p, end + 3 - p);
                } else {
                    out += "[#*1*#]";
                }
                break;
            default:
                done = true;
                break;
            }
            if (done)
                break;
        }
        // A reply holds no brackets here, and as a reply comes through a conversion from UTF-8, every byte of it is
        // part of a character.
        std::string clean;
        for (char c : out) {
            if (c != '<' && c != '>')
                clean += c;
        }
        return with_invalid_bytes_as_question_marks(clean);
    }

    TranslatorKind kind_;
    std::string_view recipe_;
    std::size_t shift_;
    int pass_ = 0;
    bool saw_ampersand_ = false;
    std::vector<Answer> answers_;
};

// A C string literal of `bytes` (a hex escape is closed before a byte that would continue it).
std::string c_string(std::string_view bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    bool after_hex = false;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool is_hex_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (after_hex && is_hex_digit)
            out += "\" \"";
        after_hex = false;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
            after_hex = true;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* kind_name(TokenKind kind)
{
    switch (kind) {
    case TokenKind::text:
        return "text";
    case TokenKind::start_tag:
        return "start tag";
    case TokenKind::end_tag:
        return "end tag";
    case TokenKind::empty_tag:
        return "empty tag";
    case TokenKind::other:
        return "comment/CDATA/doctype/instruction";
    case TokenKind::raw:
        return "raw";
    }
    return "?";
}

struct Markup
{
    TokenKind kind;
    std::string bytes;
    bool operator==(const Markup&) const = default;
};

std::vector<Markup> markup_of(std::string_view page)
{
    std::vector<Markup> markup;
    for (const MarkupToken& token : scan_markup(page)) {
        if (token.kind != TokenKind::text)
            markup.push_back({ token.kind, std::string(page.substr(token.begin, token.end - token.begin)) });
    }
    return markup;
}

std::string described(const TranslationSettings& settings)
{
    std::string out = settings.professional_mode
        ? "professional mode, option " + std::to_string(settings.translation_option) + ", minimum phrase length "
            + std::to_string(settings.min_phrase_length)
        : "normal mode, " + std::to_string(settings.cycle_count) + " cycle(s), stop at target "
            + (settings.stop_at_target ? "true" : "false");
    return out + ", keep_code " + (settings.keep_code ? "true" : "false");
}

[[noreturn]] void fail(std::string_view what, std::string_view page, std::string_view output,
    const TranslationSettings& settings, const FuzzTranslator& translator)
{
    std::fprintf(stderr, "\n== placement violated: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fprintf(stderr, "settings: %s\n", described(settings).c_str());
    std::fprintf(stderr, "input:  %s\n", c_string(page).c_str());
    std::fprintf(stderr, "output: %s\n", c_string(output).c_str());
    for (const FuzzTranslator::Answer& answer : translator.answers()) {
        std::fprintf(stderr, "pass %d: %s -> %s\n", answer.pass, c_string(answer.query).c_str(),
            answer.translation ? c_string(*answer.translation).c_str() : "(none)");
    }
    std::abort();
}

void check_markup(std::string_view page, std::string_view output, const TranslationSettings& settings,
    const FuzzTranslator& translator)
{
    const std::vector<Markup> before = markup_of(page);
    const std::vector<Markup> after = markup_of(output);
    if (before == after)
        return;
    std::size_t k = 0;
    while (k < before.size() && k < after.size() && before[k] == after[k])
        ++k;
    std::string what = "markup token " + std::to_string(k) + " (" + std::to_string(before.size()) + " in the input, "
        + std::to_string(after.size()) + " in the output): expected ";
    what += k < before.size() ? std::string(kind_name(before[k].kind)) + " " + c_string(before[k].bytes) : "none";
    what += ", got ";
    what += k < after.size() ? std::string(kind_name(after[k].kind)) + " " + c_string(after[k].bytes) : "none";
    fail(what, page, output, settings, translator);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input input(data, size);
    const int mode = input.byte() % 5; // 0 normal, 1 to 4 professional options 0 to 3
    const std::uint8_t switches = input.byte();
    const std::uint8_t kind = input.byte();
    const std::size_t shift = input.byte();
    const std::string recipe = input.part();
    const std::string page
        = with_invalid_bytes_as_question_marks((switches & 2) != 0 ? built_page(input.rest()) : input.rest());

    TranslationSettings settings;
    settings.keep_code = (switches & 1) != 0;
    if (mode == 0) {
        settings.source_language = 2;
        settings.target_language = 0;
        settings.stop_at_target = (switches & 4) == 0;
        settings.cycle_count = (switches & 8) != 0 ? 2 : 1;
    } else {
        settings.professional_mode = true;
        settings.translation_option = mode - 1;
        settings.min_phrase_length = (switches >> 4) % 4;
    }
    const TranslatorKind translator_kind = kind % 4 == 0 ? TranslatorKind::identity
        : kind % 4 == 3                                  ? TranslatorKind::recipe_with_failures
                                                         : TranslatorKind::recipe;

    FuzzTranslator translator(translator_kind, recipe, shift);
    TranslationReport report;
    const std::string output = translate_text_with(
        page, settings,
        [&translator](const std::vector<std::string_view>& queries, std::string_view source, std::string_view target) {
            return translator(queries, source, target);
        },
        &report);

    check_markup(page, output, settings, translator);

    // Given back as they came, translations change nothing, except where the engine decodes entities. Joined
    // words and split CamelCase (professional options 1 to 3) change a phrase on purpose.
    if (translator_kind == TranslatorKind::identity && !translator.saw_ampersand()
        && (mode == 0 || settings.translation_option == 0)) {
        if (output != page)
            fail("the identity translation changed the page", page, output, settings, translator);
        if (report.pieces_untranslated != 0)
            fail("the identity translation left " + std::to_string(report.pieces_untranslated)
                    + " piece(s) untranslated",
                page, output, settings, translator);
    }
    return 0;
}
