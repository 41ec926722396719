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
    if (blocks_[block].unreleased == 0 && block != filling_)
        std::string().swap(blocks_[block].bytes);
}

void TranslationList::place(std::size_t k, std::string_view text)
{
    Entry& entry = entries_[k];
    entry = Entry {};
    if (text.size() > k_length_mask)
        return;
    if (filling_ == k_no_block || blocks_[filling_].bytes.size() + text.size() > k_block_bytes) {
        const std::uint32_t previous = filling_;
        blocks_.emplace_back();
        // Room is reserved, not written: a block's pages become memory as its texts arrive.
        blocks_.back().bytes.reserve(std::max(k_block_bytes, text.size()));
        filling_ = static_cast<std::uint32_t>(blocks_.size() - 1);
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
    // A translation that several entries read is copied once into blocks of its own: sharing its place among
    // the others would keep each block that holds one such translation until the page's end, where the blocks
    // now go in turn as the page is placed.
    constexpr std::uint32_t k_not_copied = UINT32_MAX;
    std::vector<std::uint32_t> uses(entries_.size(), 0);
    for (const std::uint32_t source : sources)
        ++uses[source];
    std::vector<std::uint32_t> copy_in(entries_.size(), k_not_copied); // the entry of `list` holding the copy

    TranslationList list;
    list.blocks_ = std::move(blocks_);
    list.entries_.reserve(sources.size());
    std::string text;
    for (const std::uint32_t source : sources) {
        const Entry& entry = entries_[source];
        const bool present = !(entry.length & (k_absent | k_released));
        if (!present || uses[source] == 1) {
            list.entries_.push_back(entry);
        } else if (copy_in[source] != k_not_copied) {
            list.entries_.push_back(list.entries_[copy_in[source]]);
        } else {
            text.assign(list.blocks_[entry.block].bytes, entry.begin, entry.length);
            copy_in[source] = static_cast<std::uint32_t>(list.entries_.size());
            list.entries_.emplace_back();
            list.place(list.entries_.size() - 1, text);
        }
    }
    entries_ = {};
    blocks_ = {};
    filling_ = k_no_block;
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
