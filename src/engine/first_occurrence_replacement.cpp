#include "engine/first_occurrence_replacement.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>
#include <unordered_map>

#include "text/process_memory.h"
#include "text/text_primitives.h"

namespace qj {

namespace {

// The text is kept in leaves of this many bytes of the original text. Leaves are never split or merged: a
// replacement changes the bytes of the leaves it touches only, so a leaf may grow or become empty.
constexpr std::size_t k_default_leaf_bytes = 128;
// A consumed occurrence stands in the text as one ASCII byte, remembered by position, which no search accepts.
constexpr char k_marker_byte = '\x01';

struct Marker
{
    std::size_t offset; // in its leaf
    std::size_t piece; // whose text it stands for
};

// A leaf reads its bytes from the caller's text until a replacement first changes it; only then are they copied
// into a block of its own, so that the text is not held twice while the index is largest. The block holds the
// bytes only (no string object around it): the changed leaves hold the finished text's bytes until it is made.
struct Leaf
{
    const char* data = nullptr; // its bytes now: in the text, or in its own block
    std::uint32_t size = 0;
    std::uint32_t capacity = 0; // of its own block
    std::uint32_t version = 0; // replacement count when the leaf or the units in it last changed
    bool owned = false; // its bytes are in its own block
    bool carry = false; // its first byte is the second byte of a unit that starts before it
    bool marked = false; // it has an entry in markers_
};

// The leaves listed under one key, ascending, in the bytes from `head` on: the first as its number, each next as
// the gap from the one before, seven bits to a byte, low bits first, the high bit set where more bytes follow.
// Keys of common words stand in a large share of the leaves, and the gaps between their leaves take a byte where
// a number would take four. Bytes before `head` belong to leaves that left the list: the leaves that leave are
// mostly the first ones (the text before the replacements has been translated), and leaving by moving `head`
// moves nothing.
//
// Most keys stand in a few leaves only: a list is eight bytes, which hold up to k_inline bytes of entries
// themselves (with the counts in the first byte, whose lowest bit is set) or the address of a heap block (whose
// lowest bit is clear).
//
// The bytes can only be read from the head on, so a block keeps places to start from with them, each an entry
// and the leaf before it: a cursor where the last addition looked (additions to one list mostly come near one
// another, as the replacements move through the text), and marks about every k_mark_bytes bytes, noted as
// additions walk the list and moved with the bytes after a change (additions far behind the cursor come from
// pieces found again in the untranslated markup).
class KeyList
{
public:
    static constexpr std::uint32_t k_inline = 7;

    KeyList() = default;
    KeyList(const KeyList&) = delete;
    KeyList& operator=(const KeyList&) = delete;
    KeyList(KeyList&& other) noexcept
    {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.clear_inline();
    }
    KeyList& operator=(KeyList&& other) noexcept
    {
        if (this != &other) {
            release();
            std::memcpy(raw_, other.raw_, sizeof raw_);
            other.clear_inline();
        }
        return *this;
    }
    ~KeyList() { release(); }

    bool empty() const { return head() == used(); }
    std::uint32_t head() const { return on_heap() ? block()->head : (raw_[0] >> 1) & 7; }
    std::uint32_t used() const { return on_heap() ? block()->used : (raw_[0] >> 4) & 7; }
    const std::uint8_t* data() const { return on_heap() ? bytes_of(block()) : raw_ + 1; }

    // The number that `at` starts, less the one before; `at` moves past it.
    static std::uint32_t read(const std::uint8_t* bytes, std::uint32_t& at)
    {
        std::uint32_t value = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t byte = bytes[at++];
            value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return value;
        }
    }
    static std::uint32_t write(std::uint8_t* bytes, std::uint32_t value)
    {
        std::uint32_t at = 0;
        while (value >= 0x80) {
            bytes[at++] = static_cast<std::uint8_t>(value | 0x80);
            value >>= 7;
        }
        bytes[at++] = static_cast<std::uint8_t>(value);
        return at;
    }

    // Adds leaf `k` in its place. Leaves are listed in text order while the text is first read and replacements
    // mostly list leaves at either end, so most additions move nothing.
    void add(std::uint32_t k)
    {
        std::uint8_t code[10];
        if (empty()) {
            set_counts(0, 0);
            splice(0, 0, code, write(code, k));
            set_last(k);
            set_cursor(0, 0);
            drop_marks_before(UINT32_MAX);
            return;
        }
        const std::uint32_t last = this->last();
        if (k == last)
            return;
        if (k > last) {
            splice(used(), 0, code, write(code, k - last));
            set_last(k);
            return;
        }
        // Find the first listed leaf at or after k, from the latest place before it that is known.
        const std::uint32_t head = this->head();
        const std::uint8_t* bytes = data();
        std::uint32_t at = head;
        std::uint32_t before = 0;
        bool marking = false; // the look starts from the last mark or the head: it notes marks past it
        if (on_heap()) {
            Block* block = this->block();
            if (block->cursor_at > head && block->cursor_before < k) {
                at = block->cursor_at;
                before = block->cursor_before;
            }
            const auto mark = std::partition_point(
                block->marks.begin(), block->marks.end(), [&](const Mark& mark) { return mark.before < k; });
            if (mark != block->marks.begin() && std::prev(mark)->at > at) {
                at = std::prev(mark)->at;
                before = std::prev(mark)->before;
            }
            marking = block->marks.empty() ? at == head : at == block->marks.back().at;
        }
        std::uint32_t previous_at = at;
        std::uint32_t previous_before = before;
        std::uint32_t value = 0;
        std::uint32_t start = at;
        std::uint32_t marked = at; // the last mark's place
        while (true) {
            start = at;
            value = before + read(bytes, at);
            if (value >= k)
                break;
            if (marking && start >= marked + k_mark_bytes) {
                block()->marks.push_back({ start, before });
                marked = start;
            }
            previous_at = start;
            previous_before = before;
            before = value;
        }
        // The entry before k's place (or the one the look started from) stays where it is whatever happens below,
        // with the same leaf before it: the next addition, often of the leaf before k, starts there.
        set_cursor(previous_at, previous_before);
        if (value == k)
            return;
        // The entry at `start` (gap value - before) becomes k - before, then value - k.
        const std::uint32_t size = write(code, k - before);
        const std::uint32_t total = size + write(code + size, value - k);
        if (start == head && head >= total - (at - start)) {
            // At the front with room before it: take bytes that left the list.
            const std::uint32_t new_head = head - (total - (at - start));
            std::memcpy(bytes_for_write() + new_head, code, total);
            set_counts(new_head, used());
            set_cursor(new_head, 0);
            drop_marks_before(at); // the entries from `at` on stay where they were
            return;
        }
        splice(start, at - start, code, total);
    }

    // Lets every listed leaf in `gone` (ascending) leave the list; they are among the leaves from the head up to the
    // entry that starts at byte `stop` (used() when they reach the end). The kept leaves before `stop` close up
    // towards it and the list then starts later: the rest stays put. The cursor is left on the last kept leaf
    // before `stop` (the next addition is likely near the leaf at `stop`).
    void remove(const std::vector<std::uint32_t>& gone, std::uint32_t stop, std::vector<std::uint8_t>& scratch)
    {
        const std::uint8_t* bytes = data();
        const std::uint32_t used = this->used();
        scratch.clear();
        std::uint32_t at = head();
        std::uint32_t value = 0;
        std::uint32_t kept = 0; // the last kept value
        bool any = false;
        std::uint32_t kept_at = 0; // the last kept entry's place in `scratch`
        std::uint32_t kept_before = 0;
        std::size_t next_gone = 0;
        std::uint8_t code[5];
        auto keep = [&](std::uint32_t v) {
            const std::uint32_t size = write(code, any ? v - kept : v);
            scratch.insert(scratch.end(), code, code + size);
            kept = v;
            any = true;
        };
        while (at < stop) {
            value += read(bytes, at);
            if (next_gone < gone.size() && gone[next_gone] == value) {
                ++next_gone;
            } else {
                const std::uint32_t before = any ? kept : 0;
                kept_at = static_cast<std::uint32_t>(scratch.size());
                keep(value);
                kept_before = before;
            }
        }
        std::uint32_t end = stop;
        if (stop < used) {
            // The entry at `stop` is now a gap from the last kept leaf (or the first number).
            value += read(bytes, end);
            keep(value);
        } else if (any) {
            set_last(kept);
        }
        std::uint32_t head = end - static_cast<std::uint32_t>(scratch.size());
        std::uint8_t* written = bytes_for_write();
        if (!scratch.empty())
            std::memcpy(written + head, scratch.data(), scratch.size());
        // The entries from `end` on stay where they were (or all move back by the head).
        drop_marks_before(end);
        if (head >= 1024 && 2 * head >= used) {
            std::memmove(written, written + head, used - head);
            set_counts(0, used - head);
            move_marks(0, -static_cast<std::int64_t>(head));
            head = 0;
        } else {
            set_counts(head, used);
        }
        set_cursor(head + kept_at, kept_before);
    }

    // Gives back the bytes before the head and the spare capacity.
    void fit()
    {
        if (!on_heap())
            return;
        Block* old = block();
        const std::uint32_t size = old->used - old->head;
        if (old->head == 0 && size == old->capacity)
            return;
        if (size <= k_inline) {
            std::uint8_t kept[k_inline];
            std::memcpy(kept, bytes_of(old) + old->head, size);
            release();
            std::memcpy(raw_ + 1, kept, size);
            set_counts(0, size);
        } else {
            Block* fitted = allocate(size);
            std::memcpy(bytes_of(fitted), bytes_of(old) + old->head, size);
            fitted->used = size;
            fitted->last = old->last;
            release();
            set_block(fitted);
        }
    }

private:
    static_assert(std::endian::native == std::endian::little, "the first byte of a list is its address's lowest");
    static constexpr std::uint32_t k_mark_bytes = 64;
    struct Mark
    {
        std::uint32_t at;
        std::uint32_t before;
    };
    // A heap block starts with this; `capacity` bytes follow.
    struct Block
    {
        std::uint32_t capacity = 0;
        std::uint32_t used = 0; // bytes in use, from the start
        std::uint32_t head = 0; // where the listed leaves start
        std::uint32_t last = 0; // the last listed leaf, when there is one
        std::uint32_t cursor_at = 0;
        std::uint32_t cursor_before = 0;
        std::vector<Mark> marks; // ascending
    };
    static std::uint8_t* bytes_of(Block* block) { return reinterpret_cast<std::uint8_t*>(block + 1); }
    static Block* allocate(std::uint32_t capacity)
    {
        static_assert(alignof(Block) <= alignof(std::max_align_t) && alignof(Block) >= 2);
        auto* block = new (::operator new(sizeof(Block) + capacity)) Block;
        block->capacity = capacity;
        return block;
    }

    bool on_heap() const { return !(raw_[0] & 1); }
    Block* block() const
    {
        Block* block;
        std::memcpy(&block, raw_, sizeof block);
        return block;
    }
    void set_block(Block* block) { std::memcpy(raw_, &block, sizeof block); }
    void clear_inline()
    {
        std::memset(raw_, 0, sizeof raw_);
        raw_[0] = 1;
    }
    void set_counts(std::uint32_t head, std::uint32_t used)
    {
        if (on_heap()) {
            block()->head = head;
            block()->used = used;
        } else {
            raw_[0] = static_cast<std::uint8_t>(1 | head << 1 | used << 4);
        }
    }
    // The last listed leaf (the list is not empty); a list in itself adds up its few entries.
    std::uint32_t last() const
    {
        if (on_heap())
            return block()->last;
        const std::uint32_t used = this->used();
        std::uint32_t at = head();
        std::uint32_t value = 0;
        while (at < used)
            value += read(raw_ + 1, at);
        return value;
    }
    void set_last(std::uint32_t k)
    {
        if (on_heap())
            block()->last = k;
    }
    std::uint32_t capacity() const { return on_heap() ? block()->capacity : k_inline; }
    std::uint8_t* bytes_for_write() { return on_heap() ? bytes_of(block()) : raw_ + 1; }
    void set_cursor(std::uint32_t at, std::uint32_t before)
    {
        if (on_heap()) {
            block()->cursor_at = at;
            block()->cursor_before = before;
        }
    }
    // Marks before byte `at` no longer hold (those bytes were written anew).
    void drop_marks_before(std::uint32_t at)
    {
        if (!on_heap())
            return;
        std::vector<Mark>& marks = block()->marks;
        marks.erase(marks.begin(),
            std::partition_point(marks.begin(), marks.end(), [&](const Mark& mark) { return mark.at < at; }));
        if (marks.empty())
            std::vector<Mark>().swap(marks);
    }
    // The entries after byte `at` moved by `by` bytes, each after the same leaf as before; so do their marks.
    void move_marks(std::uint32_t at, std::int64_t by)
    {
        if (!on_heap() || by == 0)
            return;
        for (Mark& mark : block()->marks) {
            if (mark.at > at)
                mark.at = static_cast<std::uint32_t>(mark.at + by);
        }
    }

    // Replaces the `count` bytes at `at` with `size` bytes of `code`. The cursor, which is not after `at`, stays.
    void splice(std::uint32_t at, std::uint32_t count, const std::uint8_t* code, std::uint32_t size)
    {
        const std::uint32_t used = this->used();
        const std::uint32_t head = this->head();
        const std::uint32_t needed = used - count + size;
        if (needed > capacity()) {
            // Growing by half keeps the spare room small while the text is first read (before fit()).
            std::uint32_t capacity = std::max<std::uint32_t>(this->capacity() + this->capacity() / 2, 32);
            while (capacity < needed)
                capacity += capacity / 2;
            Block* grown = allocate(capacity);
            const std::uint8_t* old = data();
            std::memcpy(bytes_of(grown), old, at);
            std::memcpy(bytes_of(grown) + at + size, old + at + count, used - at - count);
            std::memcpy(bytes_of(grown) + at, code, size);
            grown->head = head;
            grown->cursor_at = head;
            if (on_heap()) {
                Block* block = this->block();
                grown->last = block->last;
                grown->cursor_at = block->cursor_at;
                grown->cursor_before = block->cursor_before;
                grown->marks = std::move(block->marks);
            } else {
                grown->last = last();
            }
            release();
            set_block(grown);
        } else {
            std::uint8_t* bytes = bytes_for_write();
            std::memmove(bytes + at + size, bytes + at + count, used - at - count);
            std::memcpy(bytes + at, code, size);
        }
        // The entry at `at` (if any) still follows the same leaf; the ones after it move.
        move_marks(at, static_cast<std::int64_t>(size) - static_cast<std::int64_t>(count));
        set_counts(head, needed);
    }
    void release()
    {
        if (on_heap()) {
            Block* block = this->block();
            block->~Block();
            ::operator delete(block);
        }
        clear_inline();
    }

    alignas(8) std::uint8_t raw_[8] = { 1 }; // the entries and counts, or the heap block's address
};

// Numbers for hashed things: open addressing with linear probing over a table kept at most half full. A lookup
// touches one or two slots of one array, where a node-based map would chase pointers across the heap. A slot keeps
// 32 bits of the hash, enough to pass over nearly every other thing without looking at it.
class FlatIds
{
public:
    static constexpr std::uint32_t k_none = UINT32_MAX;

    FlatIds() { slots_.resize(16); }

    // The id stored for `hash` for which `same` holds, or k_none.
    template <class Same> std::uint32_t find(std::uint64_t hash, Same same) const
    {
        const std::uint32_t part = part_of(hash);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = home(part);; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.id == k_none)
                return k_none;
            if (slot.hash == part && same(slot.id))
                return slot.id;
        }
    }

    // Stores an id that find() does not know yet.
    void insert(std::uint64_t hash, std::uint32_t id)
    {
        if (2 * (count_ + 1) > slots_.size()) {
            std::vector<Slot> old(2 * slots_.size());
            old.swap(slots_);
            shift_ -= 1;
            for (const Slot& slot : old) {
                if (slot.id != k_none)
                    place(slot);
            }
        }
        place({ part_of(hash), id });
        ++count_;
    }

private:
    struct Slot
    {
        std::uint32_t hash = 0;
        std::uint32_t id = k_none;
    };

    static std::uint32_t part_of(std::uint64_t hash)
    {
        return static_cast<std::uint32_t>((hash * 0x9E3779B97F4A7C15ULL) >> 32);
    }
    std::size_t home(std::uint32_t part) const { return part >> shift_; }

    void place(const Slot& slot)
    {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = home(slot.hash);
        while (slots_[at].id != k_none)
            at = (at + 1) & mask;
        slots_[at] = slot;
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    int shift_ = 28; // 32 less log2 of the slot count
};

// Key lists by key: open addressing with linear probing, whose slots hold the lists' numbers only (the keys are
// in the lists' own array). Kept at most half full while the pieces are read, then fitted to two thirds full:
// about 6 bytes per key.
class KeyTable
{
public:
    static constexpr std::uint32_t k_none = UINT32_MAX;

    KeyTable() { slots_.assign(16, k_none); }

    // The list whose key is `key` (`keys` holds each list's key) for which `same` holds, or k_none.
    template <class Same> std::uint32_t find(std::uint64_t key, const std::vector<std::uint64_t>& keys, Same same) const
    {
        for (std::size_t at = home(key);; at = at + 1 == slots_.size() ? 0 : at + 1) {
            const std::uint32_t id = slots_[at];
            if (id == k_none)
                return k_none;
            if (keys[id] == key && same(id))
                return id;
        }
    }
    std::uint32_t find(std::uint64_t key, const std::vector<std::uint64_t>& keys) const
    {
        return find(key, keys, [](std::uint32_t) { return true; });
    }

    // Stores a list that find() does not know yet; its key is keys[id].
    void insert(std::uint32_t id, const std::vector<std::uint64_t>& keys)
    {
        if (2 * (count_ + 1) > slots_.size())
            resize(2 * slots_.size(), keys);
        place(id, keys);
        ++count_;
    }

    // Once every list is in: a table two thirds full.
    void fit(const std::vector<std::uint64_t>& keys) { resize(std::max<std::size_t>(16, count_ + count_ / 2), keys); }

private:
    std::size_t home(std::uint64_t key) const
    {
        // The mixed key's high half scaled to the slot count (which stays below 2^32).
        const std::uint64_t mixed = (key * 0x9E3779B97F4A7C15ULL) >> 32;
        return static_cast<std::size_t>((mixed * slots_.size()) >> 32);
    }

    void resize(std::size_t size, const std::vector<std::uint64_t>& keys)
    {
        std::vector<std::uint32_t> old(size, k_none);
        old.swap(slots_);
        for (const std::uint32_t kept : old) {
            if (kept != k_none)
                place(kept, keys);
        }
    }

    void place(std::uint32_t id, const std::vector<std::uint64_t>& keys)
    {
        std::size_t at = home(keys[id]);
        while (slots_[at] != k_none)
            at = at + 1 == slots_.size() ? 0 : at + 1;
        slots_[at] = id;
    }

    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};

// What is known of one distinct piece from its last search: no occurrence starts before leaf `clean_to`, as
// long as no leaf before it has changed since `version`.
// Before the first search `clean_to` is 0, which vouches for nothing. The text's key list rides along, read at
// the same moment.
struct Hint
{
    std::uint32_t clean_to = 0;
    std::uint32_t version = 0;
    std::uint32_t list = 0; // the key list its searches walk
};

class FirstOccurrenceText
{
public:
    FirstOccurrenceText(const FirstOccurrenceText&) = delete;
    FirstOccurrenceText& operator=(const FirstOccurrenceText&) = delete;
    ~FirstOccurrenceText()
    {
        for (std::size_t k = 0; k < leaves_.size(); ++k)
            release_leaf(k);
    }

    template <typename Pieces>
    FirstOccurrenceText(std::string_view text, const Pieces& pieces, std::size_t leaf_bytes)
        : text_(text)
        , leaf_bytes_(std::max<std::size_t>(1, leaf_bytes))
    {
        while (key_filter_log2_ < 21 && (std::size_t { 1 } << key_filter_log2_) < 16 * pieces.size())
            ++key_filter_log2_;
        key_filter_.assign((std::size_t { 1 } << key_filter_log2_) / 64, 0);
        while (prefix_slots_log2_ < 18 && (std::size_t { 1 } << prefix_slots_log2_) < 8 * pieces.size())
            ++prefix_slots_log2_;
        prefix_lengths_.assign(std::size_t { 1 } << prefix_slots_log2_, 0);
        index_pieces(pieces);
        const std::size_t count = std::max<std::size_t>(1, (text.size() + leaf_bytes_ - 1) / leaf_bytes_);
        leaves_.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t begin = std::min(text_.size(), k * leaf_bytes_);
            leaves_[k].data = text_.data() + begin;
            leaves_[k].size = static_cast<std::uint32_t>(std::min(leaf_bytes_, text_.size() - begin));
        }
        for (std::size_t k = 0; k < count; ++k) {
            if (k + 1 < count)
                leaves_[k + 1].carry = carry_after(k);
            register_keys(k, 0, bytes(k).size());
        }
        for (KeyList& list : key_leaves_)
            list.fit();
    }

    // Finds and replaces the first occurrence of `piece`; false when there is none.
    bool replace_first(std::size_t index, std::string_view piece, const std::optional<std::string>& replacement)
    {
        if (piece.empty())
            return false;
        Hint& hint = hints_[text_of_piece_[index]];
        // Leaves before `clean_to` that have not changed since `version` (nor have bytes within the piece's reach
        // after them) were searched then and held no occurrence.
        const std::size_t clean_to = hint.clean_to;
        const std::uint32_t version = hint.version;
        std::size_t leaf = leaves_.size();
        std::size_t offset = 0;
        search_keyed(hint.list, clean_to, version, piece, leaf, offset);
        hint.clean_to = static_cast<std::uint32_t>(leaf);
        hint.version = version_;
        if (leaf == leaves_.size())
            return false;
        if (!replacement || *replacement != piece) // the same bytes again change nothing
            replace_at(leaf, offset, piece.size(), index, replacement);
        return true;
    }

    // The finished text. The index and each leaf are let go as soon as they are no longer needed, so that the
    // text is not held twice over.
    template <typename Pieces> std::string finish(const Pieces& pieces)
    {
        release_index();
        std::size_t size = 0;
        for (std::size_t k = 0; k < leaves_.size(); ++k) {
            size += bytes(k).size();
            for (const auto& marker : markers(k))
                size += pieces[marker.piece].size() - 1;
        }
        std::string out;
        out.reserve(size);
        // The changed leaves are many small blocks: what they free goes back to the system in sixteen steps (at
        // least two megabytes apart), so that the finished text does not come on top of all of them.
        const std::size_t returned_every = std::max(std::size_t { 2 } << 20, size / 16);
        std::size_t returned_at = 0;
        for (std::size_t k = 0; k < leaves_.size(); ++k) {
            const std::string_view leaf = bytes(k);
            std::size_t copied = 0;
            for (const auto& marker : markers(k)) {
                out.append(leaf, copied, marker.offset - copied);
                out += pieces[marker.piece];
                copied = marker.offset + 1;
            }
            out.append(leaf, copied);
            release_leaf(k);
            if (out.size() - returned_at >= returned_every) {
                return_free_memory();
                returned_at = out.size();
            }
        }
        return out;
    }

private:
    // Numbers each piece's text and key list. The table of texts goes when this returns, before the leaves are
    // made, so that it does not add to the largest moment of the replacement.
    template <typename Pieces> void index_pieces(const Pieces& pieces)
    {
        // Pieces with the same text share what was learnt from their searches. The table of texts goes before the
        // keys are listed, and the lists' arrays are made to their size, so that the largest moment of the index
        // holds neither the table nor arrays grown by doubling.
        std::vector<std::uint32_t> first_with_text;
        text_of_piece_.resize(pieces.size());
        {
            FlatIds texts;
            for (std::size_t index = 0; index < pieces.size(); ++index) {
                const std::string_view piece = pieces[index];
                const std::uint64_t hash = std::hash<std::string_view> {}(piece);
                std::uint32_t text_id
                    = texts.find(hash, [&](std::uint32_t id) { return pieces[first_with_text[id]] == piece; });
                if (text_id == FlatIds::k_none) {
                    text_id = static_cast<std::uint32_t>(first_with_text.size());
                    texts.insert(hash, text_id);
                    first_with_text.push_back(static_cast<std::uint32_t>(index));
                }
                text_of_piece_[index] = text_id;
            }
        }
        first_with_text.shrink_to_fit();
        std::vector<std::uint32_t> list_of_text(first_with_text.size(), 0);
        list_key_.reserve(first_with_text.size());
        list_length_.reserve(first_with_text.size());
        for (std::size_t text = 0; text < first_with_text.size(); ++text) {
            const std::string_view piece = pieces[first_with_text[text]];
            if (piece.empty())
                continue;
            const std::size_t length = key_length(piece.size());
            const std::uint64_t key = key_of(piece.data(), length);
            KeyTable& table = key_ids_[key_class(length)];
            std::uint32_t list = table.find(key, list_key_);
            if (list == KeyTable::k_none) {
                list = new_list(table, key, length);
                if (length < k_short_key) {
                    const std::size_t bit = short_filter_bit(key, length);
                    short_filter_[bit / 64] |= std::uint64_t { 1 } << (bit % 64);
                    has_short_keys_ = true;
                } else {
                    const std::size_t bit = key_filter_bit(key, length);
                    key_filter_[bit / 64] |= std::uint64_t { 1 } << (bit % 64);
                }
            }
            list_of_text[text] = list;
            if (length < k_short_key)
                continue;
            // Every piece's own four bytes: pieces whose longer keys hash alike share a list, not a prefix.
            prefix_lengths_[prefix_slot(piece.data())] |= static_cast<std::uint8_t>(1U << key_class(length));
        }
        assign_crowds(pieces, first_with_text, list_of_text);
        list_key_.shrink_to_fit();
        list_length_.shrink_to_fit();
        key_leaves_.resize(list_key_.size());
        hints_.resize(first_with_text.size());
        for (std::size_t text = 0; text < hints_.size(); ++text)
            hints_[text].list = list_of_text[text];
        // The tables grew by doubling: give back what they will not use.
        for (KeyTable& table : key_ids_)
            table.fit(list_key_);
    }

    // A piece is looked for through its key: its first 4, 8, 16 or 32 bytes (the most it has), or all of it when
    // it is shorter than k_short_key. Every leaf where a position holds a key is listed under the key, so a search
    // tries only the leaves that may hold the piece. Long keys keep pieces that begin alike (sentences that start
    // with the same common words) on separate lists.
    static constexpr std::size_t k_short_key = 4;
    static constexpr std::size_t k_key_lengths[] = { 4, 8, 16, 32 };
    static constexpr std::size_t k_long_key = 32;
    static constexpr std::size_t k_whole_class = 7; // keys that are a piece's whole text
    static constexpr std::size_t k_longest_whole_key = 1024;

    static std::size_t key_length(std::size_t available)
    {
        return available >= 32 ? 32 : available >= 16 ? 16 : available >= 8 ? 8 : available >= 4 ? 4 : available;
    }

    static std::size_t key_class(std::size_t length)
    {
        return length < k_short_key ? 3 + length : length == 4 ? 0 : length == 8 ? 1 : length == 16 ? 2 : 3;
    }

    static std::size_t short_filter_bit(std::uint64_t key, std::size_t length)
    {
        return static_cast<std::size_t>(((key * 4 + length) * 0x9E3779B97F4A7C15ULL) >> (64 - k_short_filter_log2));
    }

    // Keys of up to eight bytes are their bytes; longer ones a hash of them, which only merges lists.
    static std::uint64_t key_of(const char* bytes, std::size_t length)
    {
        std::uint64_t value = 0;
        if (length <= 8) {
            for (std::size_t i = 0; i < length; ++i)
                value = (value << 8) | static_cast<unsigned char>(bytes[i]);
            return value;
        }
        value = length;
        for (std::size_t i = 0; i < length; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + i, std::min<std::size_t>(8, length - i));
            value = (value ^ word) * 0x9E3779B97F4A7C15ULL;
            value ^= value >> 29;
        }
        // Texts that differ in their last bytes only (numbered addresses) must not crowd the tables' slots.
        value ^= value >> 33;
        value *= 0xFF51AFD7ED558CCDULL;
        value ^= value >> 33;
        return value;
    }

    std::size_t key_filter_bit(std::uint64_t key, std::size_t length) const
    {
        return static_cast<std::size_t>(((key + length) * 0x9E3779B97F4A7C15ULL) >> (64 - key_filter_log2_));
    }

    std::size_t prefix_slot(const char* bytes) const
    {
        std::uint32_t prefix = 0;
        std::memcpy(&prefix, bytes, sizeof prefix);
        return static_cast<std::size_t>((prefix * 0x9E3779B97F4A7C15ULL) >> (64 - prefix_slots_log2_));
    }

    std::uint32_t new_list(KeyTable& table, std::uint64_t key, std::size_t length)
    {
        const auto list = static_cast<std::uint32_t>(list_key_.size());
        list_key_.push_back(key);
        list_length_.push_back(static_cast<std::uint16_t>(length));
        table.insert(list, list_key_);
        return list;
    }

    // Many distinct pieces that begin with the same key (addresses, code, log lines) would all walk the same long
    // list, which keeps every leaf where any of them stands: each search would pass every earlier one. So where a
    // key begins two or more distinct pieces, those longer than the key are listed under their whole text, and
    // wherever the key is registered the whole texts of those lengths are too. Pieces beyond
    // k_longest_whole_key bytes keep the key's list, so that a change re-registers a bounded stretch.
    template <typename Pieces>
    void assign_crowds(const Pieces& pieces, const std::vector<std::uint32_t>& first_with_text,
        std::vector<std::uint32_t>& list_of_text)
    {
        std::vector<std::uint32_t> distinct(list_key_.size(), 0);
        for (std::size_t text = 0; text < first_with_text.size(); ++text) {
            if (pieces[first_with_text[text]].size() >= k_short_key)
                ++distinct[list_of_text[text]];
        }
        for (std::size_t text = 0; text < first_with_text.size(); ++text) {
            const std::string_view piece = pieces[first_with_text[text]];
            const std::uint32_t plain = list_of_text[text];
            if (piece.size() < k_short_key || distinct[plain] < 2 || piece.size() == key_length_of(plain)
                || piece.size() > k_longest_whole_key)
                continue;
            const std::uint64_t key = key_of(piece.data(), piece.size());
            KeyTable& table = key_ids_[k_whole_class];
            std::uint32_t list
                = table.find(key, list_key_, [&](std::uint32_t id) { return key_length_of(id) == piece.size(); });
            if (list == KeyTable::k_none) {
                list = new_list(table, key, piece.size());
                const std::size_t bit = key_filter_bit(key, piece.size());
                key_filter_[bit / 64] |= std::uint64_t { 1 } << (bit % 64);
            }
            list_of_text[text] = list;
            if (!(list_length_[plain] & k_crowded)) {
                list_length_[plain] |= k_crowded;
                crowd_of_list_[plain] = static_cast<std::uint32_t>(crowd_lengths_.size());
                crowd_lengths_.emplace_back();
            }
            std::vector<std::size_t>& lengths = crowd_lengths_[crowd_of_list_[plain]];
            const auto at = std::lower_bound(lengths.begin(), lengths.end(), piece.size());
            if (at == lengths.end() || *at != piece.size())
                lengths.insert(at, piece.size());
            reach_ = std::max(reach_, piece.size());
        }
    }

    // Lists leaf `k` under each key that begins at one of its offsets in [begin, end).
    void register_keys(std::size_t k, std::size_t begin, std::size_t end)
    {
        if (key_leaves_.empty() || begin >= end)
            return;
        std::string& extended = key_window_;
        extended.assign(bytes(k));
        append_following(k, reach_ - 1, extended, nullptr);
        for (std::size_t p = begin; p < end && p < extended.size(); ++p) {
            for (std::size_t length = 1; has_short_keys_ && length < k_short_key && p + length <= extended.size();
                 ++length) {
                const std::uint64_t key = key_of(extended.data() + p, length);
                const std::size_t bit = short_filter_bit(key, length);
                if (!((short_filter_[bit / 64] >> (bit % 64)) & 1))
                    continue;
                const std::uint32_t id = key_ids_[key_class(length)].find(key, list_key_);
                if (id != KeyTable::k_none)
                    key_leaves_[id].add(static_cast<std::uint32_t>(k));
            }
            if (p + k_short_key > extended.size())
                continue;
            const unsigned lengths = prefix_lengths_[prefix_slot(extended.data() + p)];
            if (lengths == 0)
                continue; // no key begins with these four bytes
            for (std::size_t length : k_key_lengths) {
                if (p + length > extended.size())
                    break;
                if (!((lengths >> key_class(length)) & 1))
                    continue;
                const std::uint64_t key = key_of(extended.data() + p, length);
                const std::size_t bit = key_filter_bit(key, length);
                if (!((key_filter_[bit / 64] >> (bit % 64)) & 1))
                    continue; // most positions begin no key: spare the table look-up
                const std::uint32_t id = key_ids_[key_class(length)].find(key, list_key_);
                if (id == KeyTable::k_none)
                    continue;
                key_leaves_[id].add(static_cast<std::uint32_t>(k));
                if (!(list_length_[id] & k_crowded))
                    continue;
                for (std::size_t whole : crowd_lengths_[crowd_of_list_.find(id)->second]) {
                    if (p + whole > extended.size())
                        break;
                    const std::uint64_t piece_key = key_of(extended.data() + p, whole);
                    const std::size_t bit = key_filter_bit(piece_key, whole);
                    if (!((key_filter_[bit / 64] >> (bit % 64)) & 1))
                        continue; // most positions begin no piece of this length: spare the table look-up
                    const std::uint32_t piece_list = key_ids_[k_whole_class].find(
                        piece_key, list_key_, [&](std::uint32_t list) { return key_length_of(list) == whole; });
                    if (piece_list != KeyTable::k_none)
                        key_leaves_[piece_list].add(static_cast<std::uint32_t>(k));
                }
            }
        }
    }

    // Whether a position of leaf `k` begins the key where register_keys would list it (its prefix admits the
    // key's length): that holds wherever a piece with this key occurs.
    bool leaf_holds_key(std::size_t k, std::uint64_t key, std::size_t length) const
    {
        std::string& extended = holds_window_;
        const std::size_t own = bytes(k).size();
        extended.assign(bytes(k));
        append_following(k, length - 1, extended, nullptr);
        if (length <= 8) {
            // Such a key is its bytes: look for them.
            char key_bytes[8];
            for (std::size_t i = 0; i < length; ++i)
                key_bytes[i] = static_cast<char>(key >> (8 * (length - 1 - i)));
            return std::string_view(extended).find(std::string_view(key_bytes, length)) < own;
        }
        const bool plain = length == 16 || length == 32;
        const unsigned wanted = plain ? 1U << key_class(length) : 0;
        for (std::size_t p = 0; p < own && p + length <= extended.size(); ++p) {
            if ((!plain || (prefix_lengths_[prefix_slot(extended.data() + p)] & wanted))
                && key_of(extended.data() + p, length) == key)
                return true;
        }
        return false;
    }

    // Walks the leaves listed under the piece's key, passing over those before `clean_to` that have not changed
    // since `version`; a listed leaf that no longer holds the key leaves the list.
    void search_keyed(std::size_t list_id, std::size_t clean_to, std::uint32_t version, std::string_view piece,
        std::size_t& leaf, std::size_t& offset)
    {
        const std::size_t length = key_length_of(static_cast<std::uint32_t>(list_id));
        const std::uint64_t key = list_key_[list_id];
        KeyList& list = key_leaves_[list_id];
        const std::uint8_t* listed = list.data();
        const std::uint32_t used = list.used();
        std::uint32_t at = list.head();
        std::uint32_t stop = used; // where the entry of the leaf that holds the piece starts
        std::uint32_t k = 0;
        std::vector<std::uint32_t>& dropped = dropped_;
        dropped.clear();
        while (at < used) {
            const std::uint32_t start = at;
            k += KeyList::read(listed, at);
            if (k < clean_to && !changed_near(k, piece.size() - 1, version))
                continue;
            const std::size_t found = find_in_leaf(k, piece);
            if (found != std::string::npos) {
                leaf = k;
                offset = found;
                stop = start;
                break;
            }
            if (!leaf_holds_key(k, key, length))
                dropped.push_back(k);
        }
        if (!dropped.empty())
            list.remove(dropped, stop, list_scratch_);
    }

    // Up to `count` bytes that follow leaf `k` in the text, with the positions of markers among them.
    void append_following(std::size_t k, std::size_t count, std::string& out, std::vector<std::size_t>* markers) const
    {
        for (std::size_t t = k + 1; t < leaves_.size() && count > 0; ++t) {
            const std::string_view leaf = bytes(t);
            const std::size_t take = std::min(count, leaf.size());
            if (markers && leaves_[t].marked) {
                for (const auto& marker : this->markers(t)) {
                    if (marker.offset < take)
                        markers->push_back(out.size() + marker.offset);
                }
            }
            out.append(leaf, 0, take);
            count -= take;
        }
    }

    // The leaf that holds the byte `distance` bytes before the start of leaf `k` (the first leaf when there is none).
    std::size_t leaf_reaching(std::size_t k, std::size_t distance) const
    {
        std::size_t covered = 0;
        while (covered < distance && k > 0) {
            --k;
            covered += leaves_[k].size;
        }
        return k;
    }

    // Whether the first byte after leaf `k` is the second byte of a unit (given the leaf's own carry).
    bool carry_after(std::size_t k) const
    {
        const std::string_view leaf = bytes(k);
        std::size_t at = 0;
        if (leaves_[k].carry) {
            if (leaf.empty())
                return true;
            at = 1;
        }
        while (at < leaf.size()) {
            if (is_lead_byte(static_cast<unsigned char>(leaf[at]))) {
                if (at + 1 == leaf.size())
                    return true;
                at += 2;
            } else {
                ++at;
            }
        }
        return false;
    }

    // Whether leaf `k` or the leaves within `reach` bytes after it changed after `version`.
    bool changed_near(std::size_t k, std::size_t reach, std::uint32_t version) const
    {
        if (leaves_[k].version > version)
            return true;
        std::size_t covered = 0;
        for (std::size_t t = k + 1; t < leaves_.size() && covered < reach; ++t) {
            if (leaves_[t].version > version)
                return true;
            covered += leaves_[t].size;
        }
        return false;
    }

    // Offset of the first occurrence that starts on a unit boundary in leaf `k` and covers no marker, or npos.
    std::size_t find_in_leaf(std::size_t k, std::string_view piece) const
    {
        const Leaf& leaf = leaves_[k];
        const std::string_view leaf_bytes = bytes(k);
        const std::size_t own = leaf_bytes.size();
        std::size_t boundary = leaf.carry ? 1 : 0;
        if (boundary >= own)
            return std::string::npos;
        std::vector<std::size_t>& markers = find_markers_;
        markers.clear();
        for (const auto& marker : this->markers(k))
            markers.push_back(marker.offset);
        std::string& window = find_window_;
        window.assign(leaf_bytes);
        append_following(k, piece.size() - 1, window, &markers);
        std::size_t search_from = boundary;
        while (true) {
            const std::size_t hit = window.find(piece, search_from);
            if (hit == std::string::npos || hit >= own)
                return std::string::npos;
            while (boundary < hit)
                boundary += unit_length(window, boundary);
            if (boundary != hit) {
                search_from = boundary;
                continue;
            }
            const bool covers_marker = std::any_of(
                markers.begin(), markers.end(), [&](std::size_t m) { return m >= hit && m < hit + piece.size(); });
            if (!covers_marker)
                return hit;
            search_from = hit + 1;
        }
    }

    void replace_at(std::size_t k, std::size_t offset, std::size_t length, std::size_t index,
        const std::optional<std::string>& replacement)
    {
        ++version_;
        static constexpr char marker_text[] = { k_marker_byte };
        const std::string_view inserted
            = replacement ? std::string_view(*replacement) : std::string_view(marker_text, 1);
        const std::size_t take = std::min(length, std::size_t { leaves_[k].size } - offset);
        splice_leaf(k, offset, take, inserted);
        if (leaves_[k].marked) {
            for (auto& marker : markers_[static_cast<std::uint32_t>(k)]) {
                if (marker.offset >= offset + take)
                    marker.offset = marker.offset + inserted.size() - take;
            }
        }
        if (!replacement) {
            std::vector<Marker>& marked = markers_[static_cast<std::uint32_t>(k)];
            leaves_[k].marked = true;
            const auto at = std::find_if(
                marked.begin(), marked.end(), [&](const Marker& marker) { return marker.offset > offset; });
            marked.insert(at, Marker { offset, index });
        }
        std::size_t remaining = length - take;
        std::size_t last = k;
        for (std::size_t t = k + 1; t < leaves_.size() && remaining > 0; ++t) {
            const std::size_t cut = std::min(remaining, std::size_t { leaves_[t].size });
            splice_leaf(t, 0, cut, {});
            if (leaves_[t].marked) {
                for (auto& marker : markers_[static_cast<std::uint32_t>(t)])
                    marker.offset -= cut;
            }
            remaining -= cut;
            last = t;
        }

        // Units: carries change from the first changed leaf on until they agree again.
        std::vector<std::size_t> realigned; // leaves after the change whose units now start elsewhere
        for (std::size_t t = k; t + 1 < leaves_.size(); ++t) {
            const bool carry = carry_after(t);
            if (t >= last && carry == leaves_[t + 1].carry)
                break;
            if (carry != leaves_[t + 1].carry && t + 1 > last)
                realigned.push_back(t + 1);
            leaves_[t + 1].carry = carry;
        }

        // Versions: the changed leaves, the leaves whose last two positions reach into the change, and the leaves
        // whose units now start elsewhere, so that earlier searches no longer count them as clean.
        const std::size_t start = offset >= 2 ? k : leaf_reaching(k, 2 - offset);
        for (std::size_t t = start; t <= last; ++t)
            leaves_[t].version = version_;
        for (std::size_t t : realigned)
            leaves_[t].version = version_;

        // Keys: positions whose key bytes reach into the inserted text, before it and in it, in text order (the
        // lists' cursors move forward).
        std::size_t need = offset >= reach_ - 1 ? 0 : reach_ - 1 - offset;
        std::size_t from = k;
        std::size_t covered = 0; // bytes of the leaves from `from` up to the change
        while (from > 0 && covered < need)
            covered += leaves_[--from].size;
        std::size_t after = from < k ? covered - leaves_[from].size : 0; // of the leaves after t up to the change
        for (std::size_t t = from; t < k; ++t) {
            const std::size_t size = leaves_[t].size;
            register_keys(t, size - std::min(need - after, size), size);
            if (t + 1 < k)
                after -= leaves_[t + 1].size;
        }
        register_keys(k, offset >= reach_ - 1 ? offset - (reach_ - 1) : 0, offset + inserted.size());
    }

    // Everything but the leaves, before the finished text is made.
    void release_index()
    {
        std::vector<KeyList>().swap(key_leaves_);
        std::vector<Hint>().swap(hints_);
        std::vector<std::uint32_t>().swap(text_of_piece_);
        for (KeyTable& table : key_ids_)
            table = KeyTable();
        std::vector<std::uint64_t>().swap(list_key_);
        std::vector<std::uint16_t>().swap(list_length_);
        std::vector<std::vector<std::size_t>>().swap(crowd_lengths_);
        std::unordered_map<std::uint32_t, std::uint32_t>().swap(crowd_of_list_);
        std::vector<std::uint64_t>().swap(short_filter_);
        std::vector<std::uint64_t>().swap(key_filter_);
        std::vector<std::uint8_t>().swap(prefix_lengths_);
        std::string().swap(key_window_);
        std::string().swap(holds_window_);
        std::string().swap(find_window_);
        std::vector<std::size_t>().swap(find_markers_);
        std::vector<std::uint32_t>().swap(dropped_);
        std::vector<std::uint8_t>().swap(list_scratch_);
    }

    // The bytes of leaf `k` as they now stand.
    std::string_view bytes(std::size_t k) const { return { leaves_[k].data, leaves_[k].size }; }

    // Replaces `count` bytes at `offset` of leaf `k` with `inserted`. The leaf gets a block of its own the first
    // time, and a larger one of just its new size when it grows: doubling would leave a page's worth of spare bytes
    // over all the leaves.
    void splice_leaf(std::size_t k, std::size_t offset, std::size_t count, std::string_view inserted)
    {
        Leaf& leaf = leaves_[k];
        const std::size_t size = leaf.size - count + inserted.size();
        const std::size_t after = leaf.size - offset - count; // bytes after the replaced ones
        if (!leaf.owned || size > leaf.capacity) {
            char* block = new char[std::max<std::size_t>(size, 1)];
            if (offset > 0)
                std::memcpy(block, leaf.data, offset);
            if (after > 0)
                std::memcpy(block + offset + inserted.size(), leaf.data + offset + count, after);
            release_leaf(k);
            leaf.data = block;
            leaf.capacity = static_cast<std::uint32_t>(std::max<std::size_t>(size, 1));
            leaf.owned = true;
        } else {
            char* bytes = const_cast<char*>(leaf.data); // its own block
            std::memmove(bytes + offset + inserted.size(), bytes + offset + count, after);
        }
        if (!inserted.empty())
            std::memcpy(const_cast<char*>(leaf.data) + offset, inserted.data(), inserted.size());
        leaf.size = static_cast<std::uint32_t>(size);
    }

    // Lets go of leaf `k`'s own block, if it has one.
    void release_leaf(std::size_t k)
    {
        Leaf& leaf = leaves_[k];
        if (leaf.owned)
            delete[] leaf.data;
        leaf.owned = false;
        leaf.data = nullptr;
        leaf.size = leaf.capacity = 0;
    }

    const std::vector<Marker>& markers(std::size_t k) const
    {
        static const std::vector<Marker> none;
        return leaves_[k].marked ? markers_.find(static_cast<std::uint32_t>(k))->second : none;
    }

    std::string_view text_; // the caller's, unchanged until finish() returns
    std::size_t leaf_bytes_;
    std::vector<Leaf> leaves_;
    // The leaves' consumed occurrences (absent replacements are rare), ascending offsets.
    std::unordered_map<std::uint32_t, std::vector<Marker>> markers_;
    std::uint32_t version_ = 0;
    std::vector<Hint> hints_; // per distinct piece text
    std::vector<std::uint32_t> text_of_piece_; // per piece: its text's entry in hints_
    KeyTable key_ids_[8]; // per key class: the keys' lists
    std::vector<std::uint64_t> list_key_; // per list: its key
    std::vector<std::uint16_t> list_length_; // per list: its key's length in bytes, and k_crowded
    static constexpr std::uint16_t k_crowded = 0x8000;
    std::size_t key_length_of(std::uint32_t list) const { return list_length_[list] & ~k_crowded; }
    // For each key that several distinct pieces begin with: the lengths, ascending, of those of them that are
    // looked for by their whole text instead.
    std::vector<std::vector<std::size_t>> crowd_lengths_;
    // Per list with k_crowded in its length (few): its entry in crowd_lengths_.
    std::unordered_map<std::uint32_t, std::uint32_t> crowd_of_list_;
    std::size_t reach_ = k_long_key; // the longest key: bytes a position's keys may cover
    // A bit filter over the keys of one to three bytes (pieces that short are their own keys).
    static constexpr int k_short_filter_log2 = 16;
    std::vector<std::uint64_t> short_filter_
        = std::vector<std::uint64_t>((std::size_t { 1 } << k_short_filter_log2) / 64);
    bool has_short_keys_ = false;
    // A bit filter over all keys, about 16 bits per key and small enough to stay in the cache, checked before the
    // tables.
    int key_filter_log2_ = 16;
    std::vector<std::uint64_t> key_filter_;
    std::vector<KeyList> key_leaves_; // per key: the leaves that may hold it
    // Per hashed first four bytes (which keys of all lengths share): the key lengths, one bit per length, of the
    // keys that begin so. Small enough to stay in the cache, so that the many positions that begin no key cost one
    // look here, and the others look up only the lengths that some key has.
    int prefix_slots_log2_ = 12;
    std::vector<std::uint8_t> prefix_lengths_;
    std::string key_window_; // scratch for register_keys
    mutable std::string holds_window_; // scratch for leaf_holds_key
    mutable std::string find_window_; // scratch for find_in_leaf
    mutable std::vector<std::size_t> find_markers_;
    std::vector<std::uint32_t> dropped_; // scratch for search_keyed
    std::vector<std::uint8_t> list_scratch_;
};

} // namespace

namespace {

// The replacement loop over finished replacements.
std::string replace_all(std::string_view text, const std::vector<std::string>& pieces,
    const std::vector<std::optional<std::string>>& replacements, std::vector<bool>* found, std::size_t leaf_bytes)
{
    if (found)
        found->assign(pieces.size(), false);
    FirstOccurrenceText working(text, pieces, leaf_bytes);
    static const std::optional<std::string> absent;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const bool replaced = working.replace_first(k, pieces[k], k < replacements.size() ? replacements[k] : absent);
        if (found)
            (*found)[k] = replaced;
    }
    return working.finish(pieces);
}

// The replacement loop with each replacement made by the caller just before its piece is placed.
std::string replace_from_source(std::string_view text, const std::vector<std::string_view>& pieces,
    ReplacementSource& source, std::vector<bool>* found, std::size_t leaf_bytes)
{
    if (found)
        found->assign(pieces.size(), false);
    FirstOccurrenceText working(text, pieces, leaf_bytes);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::optional<std::string> replacement = source.replacement(k);
        const bool replaced = working.replace_first(k, pieces[k], replacement);
        if (found)
            (*found)[k] = replaced;
        source.done(k);
    }
    return working.finish(pieces);
}

} // namespace

std::string replace_first_occurrences(std::string_view text, const std::vector<std::string_view>& pieces,
    ReplacementSource& source, std::vector<bool>* found)
{
    return replace_from_source(text, pieces, source, found, k_default_leaf_bytes);
}

std::string replace_first_occurrences(std::string_view text, const std::vector<std::string>& pieces,
    const std::vector<std::optional<std::string>>& replacements, std::vector<bool>* found)
{
    return replace_all(text, pieces, replacements, found, k_default_leaf_bytes);
}

namespace detail {

std::string replace_first_occurrences(std::string_view text, const std::vector<std::string>& pieces,
    const std::vector<std::optional<std::string>>& replacements, std::vector<bool>* found, std::size_t leaf_bytes)
{
    return replace_all(text, pieces, replacements, found, leaf_bytes);
}

} // namespace detail

} // namespace qj
