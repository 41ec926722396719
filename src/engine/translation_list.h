#pragma once

// The translations of a list of queries, kept compact for large pages: the translations of a run of consecutive
// entries (one request's, or entries added one after another) share one block of bytes, so an entry costs eight
// bytes beyond its text instead of a string of its own. A block is let go once each of its entries is released.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qj {

class TranslationList
{
public:
    TranslationList() = default;
    /// `count` entries, each without a translation.
    explicit TranslationList(std::size_t count);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    /// Whether entry `k` has a translation (released or not).
    bool has(std::size_t k) const { return (entries_[k].end & k_absent) == 0; }
    /// The translation of entry `k`: empty when it has none or it was released.
    std::string_view operator[](std::size_t k) const;

    /// Gives entries first .. first + texts.size() - 1, made without a translation by the constructor, the texts
    /// as one run; each text's string is let go as it is taken. A text of a gigabyte or more (which no reply
    /// brings) is not kept: its entry stays without a translation.
    void set_run(std::size_t first, std::vector<std::string>&& texts);
    /// Adds an entry at the end, with the text or without a translation.
    void push_back(std::optional<std::string_view> text);

    /// Entry `k` is no longer needed: its block goes once every entry in it is released. It keeps `has`.
    void release(std::size_t k);

    /// The same as a vector of strings, for callers that want one string per entry.
    std::vector<std::optional<std::string>> to_vector() const;

private:
    static constexpr std::uint32_t k_no_block = UINT32_MAX;
    // Flags in Entry::end above the offset.
    static constexpr std::uint32_t k_released = 0x80000000U;
    static constexpr std::uint32_t k_absent = 0x40000000U;
    static constexpr std::uint32_t k_offset_mask = k_absent - 1;
    // Entries appended one by one start a new block beyond this size, so that blocks go while a page is placed.
    static constexpr std::size_t k_block_bytes = std::size_t { 1 } << 20;
    // A block never grows beyond what an entry's end offset can hold.
    static constexpr std::size_t k_max_block_bytes = k_offset_mask;

    struct Entry
    {
        std::uint32_t block = k_no_block;
        // Offset in its block just past its text (and the flags): the text starts where the entry before it
        // ends when that one is in the same block, at 0 otherwise. An entry without a translation ends where it
        // starts.
        std::uint32_t end = k_absent;
    };
    struct Block
    {
        std::string bytes;
        std::uint32_t unreleased = 0;
    };

    std::size_t begin_of(std::size_t k) const;
    std::uint32_t open_block(std::size_t reserve);

    std::vector<Entry> entries_;
    std::vector<Block> blocks_;
    std::uint32_t appending_ = k_no_block; // the block push_back adds to
};

} // namespace qj
