#pragma once

// Protecting style, script and object blocks behind numbered placeholders, cutting a text into the sentence
// pieces of normal mode, and removing the annotations the service adds.

#include <string>
#include <string_view>
#include <vector>

#include "engine/piece_span.h"

namespace qj {

/// A text with its blocks behind placeholders; `blocks[n - 1]` is what placeholder n stands for.
struct ProtectedText
{
    std::string text;
    std::vector<std::string> blocks;
};

/// "[#*" + number + "*#]".
std::string placeholder(std::size_t number);

/// Puts every style, script and object block behind its placeholder, numbered in order of occurrence. A number
/// whose placeholder the input already holds is passed over: its entry in `blocks` is that placeholder itself
/// (placeholders in the input keep standing for themselves, and the blocks are numbered past them).
///
/// Blocks are cut out where the pattern matches them, and each keeps the input's own bytes, so every block is
/// protected and restore_blocks gives the input back byte for byte, also for a block holding bytes that are no
/// character in the text's charset (those read as "?" while matching). A lone lead byte just before a block
/// goes into the block with it, so that it cannot take the placeholder's first byte as its second.
ProtectedText protect_blocks(std::string_view input);

/// The numbers of the placeholders in `text` that stand for a block of `blocks` (not for themselves), each as
/// often as it occurs, ascending; read by characters, as restore_blocks finds them.
std::vector<std::size_t> block_placeholders_in(std::string_view text, const std::vector<std::string>& blocks);

/// Puts each block back at the first occurrence of its placeholder; a placeholder no longer there is skipped.
std::string restore_blocks(std::string_view text, const std::vector<std::string>& blocks);

/// The non-empty stretches of the translated text runs of a page (`TranslatableRuns`) between sentence ends (！？。
/// and ". ") and line breaks, trimmed of spaces, full-width spaces and tabs, in order; equal pieces are all kept.
/// For a text in which every byte is part of a character (as with_invalid_bytes_as_question_marks leaves it).
/// `keep_code`: the text of code elements gives no piece.
std::vector<PieceSpan> sentence_spans(std::string_view text, bool keep_code = false);

/// The same pieces as texts, for any text (a byte that is no character reads as "?").
std::vector<std::string> split_sentences(std::string_view text);

/// Removes each «<i>…</i>» span, each stretch from «</i>» to the next «</i>», and every run of «<b>» or «</b>».
std::string strip_annotations(std::string_view text);

} // namespace qj
