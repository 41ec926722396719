#pragma once

// The translations of a list of queries, kept compact for large pages: the texts go one after another into
// blocks of a megabyte, whichever request brings them, so an entry costs twelve bytes beyond its text instead of
// a string of its own, and the blocks do not lie between the small pieces of memory each request uses and
// frees. A block is let go once each of its entries is released.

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
    bool has(std::size_t k) const { return (entries_[k].length & k_absent) == 0; }
    /// The translation of entry `k`: empty when it has none or it was released.
    std::string_view operator[](std::size_t k) const;

    /// Gives entry `k`, made without a translation by the constructor, `text`. A text of a gigabyte or more
    /// (which no reply brings) is not kept: the entry stays without a translation.
    void set(std::size_t k, std::string_view text) { place(k, text); }
    /// Adds an entry at the end, with the text or without a translation.
    void push_back(std::optional<std::string_view> text);

    /// A list whose entry k reads what entry sources[k] of this one reads, sharing its bytes (none are copied);
    /// this list is left empty. For entries that repeat the same query's translation.
    TranslationList gathered(const std::vector<std::uint32_t>& sources) &&;

    /// Entry `k` is no longer needed: its block goes once every entry in it is released. It keeps `has`.
    void release(std::size_t k);

    /// The same as a vector of strings, for callers that want one string per entry.
    std::vector<std::optional<std::string>> to_vector() const;

private:
    static constexpr std::uint32_t k_no_block = UINT32_MAX;
    // Flags in Entry::length above the length.
    static constexpr std::uint32_t k_released = 0x80000000U;
    static constexpr std::uint32_t k_absent = 0x40000000U;
    static constexpr std::uint32_t k_length_mask = k_absent - 1;
    static constexpr std::size_t k_block_bytes = std::size_t { 1 } << 20;

    struct Entry
    {
        std::uint32_t block = k_no_block;
        std::uint32_t begin = 0; // in its block
        std::uint32_t length = k_absent; // and the flags
    };
    struct Block
    {
        std::string bytes;
        std::uint32_t unreleased = 0;
    };

    // Puts `text` into the block being filled (a new one when it does not fit) as entry `k`'s.
    void place(std::size_t k, std::string_view text);
    void let_go_if_done(std::uint32_t block);

    std::vector<Entry> entries_;
    std::vector<Block> blocks_;
    std::uint32_t filling_ = k_no_block; // the block new texts go into
};

} // namespace qj
