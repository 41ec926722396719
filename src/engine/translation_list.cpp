#include "engine/translation_list.h"

#include <algorithm>
#include <utility>

namespace qj {

TranslationList::TranslationList(std::size_t count)
    : entries_(count)
{ }

std::size_t TranslationList::begin_of(std::size_t k) const
{
    const Entry& entry = entries_[k];
    if (k == 0 || entry.block == k_no_block || entries_[k - 1].block != entry.block)
        return 0;
    return entries_[k - 1].end & k_offset_mask;
}

std::string_view TranslationList::operator[](std::size_t k) const
{
    const Entry& entry = entries_[k];
    if (entry.end & (k_absent | k_released))
        return {};
    const std::size_t begin = begin_of(k);
    return std::string_view(blocks_[entry.block].bytes).substr(begin, (entry.end & k_offset_mask) - begin);
}

std::uint32_t TranslationList::open_block(std::size_t reserve)
{
    blocks_.emplace_back();
    blocks_.back().bytes.reserve(reserve);
    return static_cast<std::uint32_t>(blocks_.size() - 1);
}

void TranslationList::set_run(std::size_t first, std::vector<std::string>&& texts)
{
    std::size_t i = 0;
    while (i < texts.size()) {
        // As many texts as one block holds.
        std::size_t total = 0;
        std::size_t j = i;
        for (; j < texts.size(); ++j) {
            const std::size_t size = texts[j].size();
            if (size > k_max_block_bytes)
                continue;
            if (total + size > k_max_block_bytes)
                break;
            total += size;
        }
        const std::uint32_t id = open_block(total);
        Block& block = blocks_[id];
        for (; i < j; ++i) {
            Entry& entry = entries_[first + i];
            entry.block = id;
            if (texts[i].size() > k_max_block_bytes) {
                entry.end = static_cast<std::uint32_t>(block.bytes.size()) | k_absent;
            } else {
                block.bytes += texts[i];
                entry.end = static_cast<std::uint32_t>(block.bytes.size());
                ++block.unreleased;
            }
            std::string().swap(texts[i]);
        }
        if (block.unreleased == 0)
            std::string().swap(block.bytes);
    }
}

void TranslationList::push_back(std::optional<std::string_view> text)
{
    Entry entry;
    if (text && text->size() <= k_max_block_bytes) {
        if (appending_ == k_no_block || blocks_[appending_].bytes.size() + text->size() > k_block_bytes) {
            // A block whose every entry went already is let go as soon as nothing more is added to it.
            if (appending_ != k_no_block && blocks_[appending_].unreleased == 0)
                std::string().swap(blocks_[appending_].bytes);
            appending_ = open_block(std::max(k_block_bytes, text->size()));
        }
        Block& block = blocks_[appending_];
        block.bytes += *text;
        ++block.unreleased;
        entry.block = appending_;
        entry.end = static_cast<std::uint32_t>(block.bytes.size());
    } else if (appending_ != k_no_block) {
        entry.block = appending_;
        entry.end = static_cast<std::uint32_t>(blocks_[appending_].bytes.size()) | k_absent;
    }
    entries_.push_back(entry);
}

void TranslationList::release(std::size_t k)
{
    Entry& entry = entries_[k];
    if (entry.end & (k_absent | k_released))
        return;
    entry.end |= k_released;
    Block& block = blocks_[entry.block];
    if (--block.unreleased == 0 && entry.block != appending_)
        std::string().swap(block.bytes);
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
