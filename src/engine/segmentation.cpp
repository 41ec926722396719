#include "engine/segmentation.h"

#include <algorithm>

#include "text/regex_object.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace {

const char* const k_block_pattern = "<style[\\s\\S]*?>[\\s\\S]+?/style>|<(!--|)script[\\s\\S]*?>[\\s\\S]+?/script>"
                                    "|<object[\\s\\S]*?>[\\s\\S]+?/object>";
const char* const k_tag_pattern = "<[\\s\\S]+?>";
const char* const k_break_pattern_utf8 = "[！？。]|\\. |\\r|\\n";
const char* const k_blank_pattern_utf8 = "^[ 　\\t]*$\\r\\n|^[ 　\\t]+|[ 　\\t]+$";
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
    for (long k = 1; k <= count; ++k) {
        while (result.blocks.size() + 1 < taken.size() && taken[result.blocks.size() + 1])
            result.blocks.push_back(placeholder(result.blocks.size() + 1));
        result.blocks.push_back(blocks.match_text(k));
    }

    // Block k's first occurrence lies behind block k - 1's placeholder: an equal text further forward would have
    // been matched itself, and one overlapping an earlier block went with that block. So the search resumes where
    // the last replacement ended, and the text is built in one pass. A block that does not come back from the
    // Unicode form byte for byte is not found there; only then is the whole text searched, as a plain
    // first-occurrence replacement would.
    std::string out;
    out.reserve(input.size());
    std::size_t cursor = 0; // bytes of `input` already copied to `out`
    for (std::size_t k = 1; k <= result.blocks.size(); ++k) {
        const std::string& block = result.blocks[k - 1];
        if (block.empty() || block == placeholder(k))
            continue;
        long hit = -1;
        if (cursor < input.size()) {
            // position_of walks units from the cursor, which is a unit boundary of the input.
            hit = position_of(input.substr(cursor), block);
        }
        if (hit > 0) {
            const std::size_t at = cursor + static_cast<std::size_t>(hit - 1);
            out.append(input, cursor, at - cursor);
            out += placeholder(k);
            cursor = at + block.size();
        } else {
            std::string working = out;
            working.append(input, cursor);
            if (position_of(working, block) > 0) {
                // From here on, replace block by block in the whole working text.
                for (std::size_t j = k; j <= result.blocks.size(); ++j) {
                    if (result.blocks[j - 1] != placeholder(j))
                        working = substitute_text(working, result.blocks[j - 1], placeholder(j), 1, 1);
                }
                result.text = std::move(working);
                return result;
            }
        }
    }
    out.append(input, cursor);
    result.text = std::move(out);
    return result;
}

std::vector<std::size_t> block_placeholders_in(std::string_view text, const std::vector<std::string>& blocks)
{
    std::vector<std::size_t> numbers;
    for (std::size_t at = text.find("[#*"); at != std::string_view::npos; at = text.find("[#*", at + 1)) {
        std::size_t length = 0;
        const std::size_t number = placeholder_at(text, at, length);
        if (number >= 1 && number <= blocks.size() && blocks[number - 1] != placeholder(number))
            numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string restore_blocks(std::string_view text, const std::vector<std::string>& blocks)
{
    // Blocks as protect_blocks makes them begin with "<", end with ">" on a whole character and hold no
    // placeholder, or are their own placeholder, so putting one back neither creates nor hides another
    // placeholder, nor shifts the characters after it. Any other block may: then replace one placeholder at a time.
    auto plain_block = [](const std::string& block, std::size_t number) {
        if (block == placeholder(number))
            return true;
        if (block.size() < 2 || block.front() != '<' || block.back() != '>' || block.find("[#*") != std::string::npos)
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
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const std::size_t number = placeholder_at(text, at, length);
        if (number >= 1 && number <= blocks.size() && first[number] == std::string_view::npos) {
            first[number] = at;
            at += length;
        } else {
            at += unit_length(text, at);
        }
    }
    std::string out;
    out.reserve(text.size());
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

std::vector<std::string> split_sentences(std::string_view text)
{
    RegexObject tags;
    tags.create(k_tag_pattern);
    std::string work = tags.replace(text, "\r\n");
    RegexObject breaks;
    breaks.create(utf8_to_text(k_break_pattern_utf8));
    work = breaks.replace(work, "\r\n");
    RegexObject blanks;
    blanks.create(utf8_to_text(k_blank_pattern_utf8));
    work = blanks.replace(work, "");

    std::vector<std::string> pieces;
    for (const auto& part : split_at(work, "\r\n")) {
        std::string piece = trim_blanks(part);
        if (!piece.empty())
            pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::string strip_annotations(std::string_view text)
{
    RegexObject annotations;
    annotations.create(k_annotation_pattern);
    return annotations.replace(text, "");
}

} // namespace qj
