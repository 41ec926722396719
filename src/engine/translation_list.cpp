/*
 * Keeps translations compactly: place appends each text to the block being filled and records its
 * block, offset and length in an Entry, whose length also carries the absent and released flags.
 * Each block counts its unreleased entries. release and gathered lower or recount those counts,
 * and let_go_if_done frees a block's bytes once its count is zero and it is not the block being
 * filled.
 */
#include "engine/translation_list.h"

#include <algorithm>
#include <utility>

namespace qj {

TranslationList::TranslationList(std::size_t count)
    : entries_(count)
{ }

std::string_view TranslationList::operator[](std::size_t k) const
{
    const Entry& entry = entries_[k];
    if (entry.length & (k_absent | k_released))
        return {};
    return std::string_view(blocks_[entry.block].bytes).substr(entry.begin, entry.length);
}

void TranslationList::let_go_if_done(std::uint32_t block)
{
    // The block being filled is kept even at zero, since later texts still go into it.
    if (blocks_[block].unreleased == 0 && block != filling_)
        std::string().swap(blocks_[block].bytes);
}

void TranslationList::place(std::size_t k, std::string_view text)
{
    Entry& entry = entries_[k];
    // Resetting first means a text over the length mask leaves the entry absent.
    entry = Entry {};
    if (text.size() > k_length_mask)
        return;
    // Example: with 1,048,000 bytes filled, a 1,000-byte text passes 1,048,576, so a new block
    // starts. A text over a megabyte gets a block reserved to its own size.
    if (filling_ == k_no_block || blocks_[filling_].bytes.size() + text.size() > k_block_bytes) {
        const std::uint32_t previous = filling_;
        blocks_.emplace_back();
        // Room is reserved, not written: a block's pages become memory as its texts arrive.
        blocks_.back().bytes.reserve(std::max(k_block_bytes, text.size()));
        filling_ = static_cast<std::uint32_t>(blocks_.size() - 1);
        // The previous block gets no more texts, so it may be freed now.
        if (previous != k_no_block)
            let_go_if_done(previous);
    }
    Block& block = blocks_[filling_];
    entry.block = filling_;
    entry.begin = static_cast<std::uint32_t>(block.bytes.size());
    entry.length = static_cast<std::uint32_t>(text.size());
    block.bytes += text;
    ++block.unreleased;
}

void TranslationList::push_back(std::optional<std::string_view> text)
{
    entries_.emplace_back();
    if (text)
        place(entries_.size() - 1, *text);
}

TranslationList TranslationList::gathered(const std::vector<std::uint32_t>& sources) &&
{
    TranslationList list;
    list.entries_.reserve(sources.size());
    for (const std::uint32_t source : sources)
        list.entries_.push_back(entries_[source]);
    std::vector<Entry>().swap(entries_);
    list.blocks_ = std::move(blocks_);
    blocks_.clear();
    list.filling_ = filling_;
    filling_ = k_no_block;
    // Counts are rebuilt per gathered entry, so a source repeated three times counts three. Blocks
    // no entry reads are freed at once, except the one being filled.
    for (Block& block : list.blocks_)
        block.unreleased = 0;
    for (const Entry& entry : list.entries_) {
        if (!(entry.length & (k_absent | k_released)))
            ++list.blocks_[entry.block].unreleased;
    }
    for (std::uint32_t block = 0; block < list.blocks_.size(); ++block)
        list.let_go_if_done(block);
    return list;
}

void TranslationList::release(std::size_t k)
{
    Entry& entry = entries_[k];
    if (entry.length & (k_absent | k_released))
        return;
    // Only the released flag is set, so has stays true.
    entry.length |= k_released;
    --blocks_[entry.block].unreleased;
    let_go_if_done(entry.block);
}

std::vector<std::optional<std::string>> TranslationList::to_vector() const
{
    std::vector<std::optional<std::string>> texts(entries_.size());
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        if (has(k))
            texts[k] = std::string((*this)[k]);
    }
    return texts;
}

} // namespace qj
