#include "engine/segmentation.h"

#include <algorithm>

#include "markup/markup_tokens.h"
#include "markup/translation_marks.h"
#include "text/regex_object.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace {

const char* const k_block_pattern = "<style[\\s\\S]*?>[\\s\\S]+?/style>|<(!--|)script[\\s\\S]*?>[\\s\\S]+?/script>"
                                    "|<object[\\s\\S]*?>[\\s\\S]+?/object>";
const char* const k_annotation_pattern = "<i>[\\s\\S]+?</i>|</i>[\\s\\S]+?</i>|(<b>)+|(</b>)+";

// The number of the placeholder that starts at `at`, or 0 when none does.
std::size_t placeholder_at(std::string_view text, std::size_t at, std::size_t& length)
{
    if (text.compare(at, 3, "[#*") != 0)
        return 0;
    std::size_t i = at + 3;
    std::size_t number = 0;
    const std::size_t digits_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits_start < 9)
        number = number * 10 + static_cast<std::size_t>(text[i++] - '0');
    if (i == digits_start || text[digits_start] == '0' || text.compare(i, 3, "*#]") != 0)
        return 0;
    length = i + 3 - at;
    return number;
}

// Which of the numbers 1 to `count` plus the taken ones a placeholder in `text` uses, wherever it starts (also
// on the second byte of a unit, so that no reading of the text misses one); entry 0 is unused.
std::vector<bool> placeholder_numbers_in(std::string_view text, std::size_t count)
{
    std::vector<bool> taken;
    for (std::size_t at = text.find("[#*"); at != std::string_view::npos; at = text.find("[#*", at + 1)) {
        std::size_t length = 0;
        const std::size_t number = placeholder_at(text, at, length);
        // Each taken number moves the blocks one number on, so only numbers up to count + taken ones matter.
        if (number >= 1 && number <= count + text.size() / 7) {
            if (taken.size() <= number)
                taken.resize(number + 1, false);
            taken[number] = true;
        }
    }
    return taken;
}

} // namespace

std::string placeholder(std::size_t number) { return "[#*" + std::to_string(number) + "*#]"; }

ProtectedText protect_blocks(std::string_view input)
{
    ProtectedText result;
    RegexObject blocks;
    blocks.create(k_block_pattern);
    const long count = blocks.execute(input);
    // A placeholder the text already holds would take its block: restore_blocks puts a block where the first
    // occurrence of its placeholder is. Such a number stands for itself instead (putting it back changes
    // nothing), and the blocks take the numbers the text does not hold.
    const std::vector<bool> taken = placeholder_numbers_in(input, static_cast<std::size_t>(count));
    result.blocks.reserve(static_cast<std::size_t>(count));

    // Each block is cut out where the pattern matched it, its bytes taken from the input as they are: a block
    // holding bytes that are no character (which read as "?" in the Unicode form) is protected like any other.
    std::string out;
    out.reserve(input.size());
    std::size_t cursor = 0; // bytes of `input` already copied to `out`, up to a unit boundary of `out`
    // A match is a block only where the page's markup agrees: it begins where a tag or comment begins and ends
    // where an end tag or text ends. A match that begins inside a tag's quoted value or a comment, or ends where the
    // page's script or style does not (a "/style>" with no "<" before it), is left as it stands, so that the text
    // around it reads the same with the block cut out as with it in place.
    MarkupScanner scanner(input);
    MarkupToken token;
    bool more = scanner.next(token);
    auto agrees_with_markup = [&](std::size_t at, std::size_t end) {
        while (more && token.end <= at)
            more = scanner.next(token);
        if (!more || token.begin != at || token.kind == TokenKind::text)
            return false;
        while (more && token.end < end)
            more = scanner.next(token);
        // It ends with an end tag (or text): not inside a comment, a script or a tag that runs to the end of the
        // page, which would take in whatever a translation puts after the block.
        return more && token.end == end && (token.kind == TokenKind::end_tag || token.kind == TokenKind::text);
    };
    for (const auto& [at, length] : blocks.match_spans(input)) {
        if (!agrees_with_markup(at, at + length))
            continue;
        while (result.blocks.size() + 1 < taken.size() && taken[result.blocks.size() + 1])
            result.blocks.push_back(placeholder(result.blocks.size() + 1));
        // A lone lead byte right before the block (its "<" no second byte of any character) would take the
        // placeholder's "[" as its second byte, and the placeholder would no longer be found: it goes with the block.
        std::size_t walk = cursor;
        while (walk < at)
            walk += unit_length(input, walk);
        const std::size_t begin = walk > at ? at - 1 : at;
        result.blocks.emplace_back(input.substr(begin, at + length - begin));
        out.append(input, cursor, begin - cursor);
        out += placeholder(result.blocks.size());
        cursor = at + length;
    }
    out.append(input, cursor);
    result.text = std::move(out);
    return result;
}

std::vector<std::size_t> block_placeholders_in(std::string_view text, const std::vector<std::string>& blocks)
{
    // Read by units as restore_blocks reads: a "[" that is the second byte of a character starts no placeholder.
    std::vector<std::size_t> numbers;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const std::size_t number = text[at] == '[' ? placeholder_at(text, at, length) : 0;
        if (number >= 1 && number <= blocks.size() && blocks[number - 1] != placeholder(number))
            numbers.push_back(number);
        at += length > 0 ? length : unit_length(text, at);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string restore_blocks(std::string_view text, const std::vector<std::string>& blocks)
{
    // Blocks as protect_blocks makes them begin with "<" (or a lead byte and "<"), end with ">" on a whole character
    // and hold no placeholder, or are their own placeholder, so putting one back neither creates nor hides another
    // placeholder, nor shifts the characters after it. Any other block may: then replace one placeholder at a time.
    auto plain_block = [](const std::string& block, std::size_t number) {
        if (block == placeholder(number))
            return true;
        // A block may begin with the lone lead byte that stood before it.
        const std::size_t open = !block.empty() && is_lead_byte(static_cast<unsigned char>(block.front())) ? 1 : 0;
        if (block.size() < open + 2 || block[open] != '<' || block.back() != '>'
            || block.find("[#*") != std::string::npos)
            return false;
        std::size_t at = 0;
        while (at < block.size())
            at += unit_length(block, at);
        return at == block.size();
    };
    bool all_plain = true;
    for (std::size_t k = 1; k <= blocks.size(); ++k)
        all_plain = all_plain && plain_block(blocks[k - 1], k);
    if (!all_plain) {
        std::string out(text);
        for (std::size_t k = 1; k <= blocks.size(); ++k)
            out = substitute_text(out, placeholder(k), blocks[k - 1], 1, 1);
        return out;
    }

    // Each placeholder's first occurrence in the text is where its block goes.
    std::vector<std::size_t> first(blocks.size() + 1, std::string_view::npos);
    std::size_t size = text.size(); // of the result, reserved at once: a large page is not copied on growing
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const std::size_t number = placeholder_at(text, at, length);
        if (number >= 1 && number <= blocks.size() && first[number] == std::string_view::npos) {
            first[number] = at;
            size = size - length + blocks[number - 1].size();
            at += length;
        } else {
            at += unit_length(text, at);
        }
    }
    std::string out;
    out.reserve(size);
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const std::size_t number = placeholder_at(text, at, length);
        if (number >= 1 && number <= blocks.size() && first[number] == at) {
            out.append(text, copied, at - copied);
            out += blocks[number - 1];
            at += length;
            copied = at;
        } else {
            at += unit_length(text, at);
        }
    }
    out.append(text, copied);
    return out;
}

namespace {

// Cuts the run [begin, end) of `text` into its pieces.
void cut_sentences(std::string_view text, std::size_t begin, std::size_t end, std::vector<PieceSpan>& pieces)
{
    auto is_blank_at = [&](std::size_t at, std::size_t width) {
        return width == 1 ? (text[at] == ' ' || text[at] == '\t') : (text[at] == '\xA1' && text[at + 1] == '\xA1');
    };
    auto end_line = [&](std::size_t from, std::size_t to) {
        std::size_t first = to, last = from;
        for (std::size_t at = from; at < to;) {
            const std::size_t width = std::min(unit_length(text, at), to - at);
            if (!is_blank_at(at, width)) {
                first = std::min(first, at);
                last = at + width;
            }
            at += width;
        }
        if (first < last)
            pieces.push_back({ first, last - first });
    };
    std::size_t line = begin;
    std::size_t at = begin;
    while (at < end) {
        const char c = text[at];
        const std::size_t width = std::min(unit_length(text, at), end - at);
        std::size_t cut = 0; // bytes of a line end at `at`
        if (c == '\r' || c == '\n') {
            cut = 1;
        } else if (c == '.' && at + 1 < end && text[at + 1] == ' ') {
            cut = 2;
        } else if (width == 2) {
            const std::string_view unit(text.data() + at, 2);
            if (unit == "\xA3\xA1" || unit == "\xA3\xBF" || unit == "\xA1\xA3") // ！ ？ 。
                cut = 2;
        }
        if (cut > 0) {
            end_line(line, at);
            at += cut;
            line = at;
        } else {
            at += width;
        }
    }
    end_line(line, end);
}

} // namespace

std::vector<PieceSpan> sentence_spans(std::string_view text, bool keep_code)
{
    // The cuts the patterns make, done in one walk over each run of text: sentence ends and line breaks
    // ([！？。], ". ", CR, LF) end a line, and each line without its leading and trailing spaces, full-width spaces
    // and tabs is a piece unless that leaves nothing. Markup ends a line too: runs hold none.
    std::vector<PieceSpan> pieces;
    TranslatableRuns runs(text, keep_code);
    std::size_t begin = 0, end = 0;
    while (runs.next(begin, end))
        cut_sentences(text, begin, end, pieces);
    return pieces;
}

std::vector<std::string> split_sentences(std::string_view input)
{
    // The text is read as the patterns read it, a byte that is no character as "?"; that keeps every position,
    // and in the text so read each lead byte starts a character, so walking by units meets every character.
    const std::string text = with_invalid_bytes_as_question_marks(input);
    std::vector<std::string> pieces;
    for (const PieceSpan& piece : sentence_spans(text))
        pieces.emplace_back(piece.in(text));
    return pieces;
}

std::string strip_annotations(std::string_view text)
{
    RegexObject annotations;
    annotations.create(k_annotation_pattern);
    return annotations.replace(text, "");
}

} // namespace qj
