#include "engine/first_occurrence_replacement.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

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

struct Leaf
{
    std::string bytes;
    std::vector<Marker> markers; // ascending offsets
    bool carry = false; // its first byte is the second byte of a unit that starts before it
    std::uint64_t version = 0; // replacement count when the leaf or the units in it last changed
};

// The leaves listed under one key, ascending, from `head` on. Entries before `head` are leaves that left the
// list: the leaves that leave are mostly the first ones (the text before the replacements has been translated),
// and leaving by moving `head` moves nothing.
// Leaf numbers in a growing array that keeps up to k_inline of them in itself: most keys stand in a few leaves
// only, and a heap block for each of those lists would cost several times the numbers it holds.
class LeafIds
{
public:
    static constexpr std::uint32_t k_inline = 4;

    LeafIds() = default;
    LeafIds(const LeafIds&) = delete;
    LeafIds& operator=(const LeafIds&) = delete;
    LeafIds(LeafIds&& other) noexcept { take(other); }
    LeafIds& operator=(LeafIds&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~LeafIds() { release(); }

    std::size_t size() const { return size_; }
    std::uint32_t* begin() { return on_heap() ? heap_ : inline_; }
    std::uint32_t* end() { return begin() + size_; }
    std::uint32_t& operator[](std::size_t i) { return begin()[i]; }
    std::uint32_t back() { return begin()[size_ - 1]; }
    void clear() { size_ = 0; }
    void push_back(std::uint32_t k) { insert(end(), k); }
    void insert(std::uint32_t* at, std::uint32_t k)
    {
        const std::size_t position = static_cast<std::size_t>(at - begin());
        if (size_ == capacity_)
            grow();
        std::uint32_t* ids = begin();
        std::memmove(ids + position + 1, ids + position, (size_ - position) * sizeof *ids);
        ids[position] = k;
        ++size_;
    }
    // Removes the first `count` numbers.
    void erase_front(std::size_t count)
    {
        std::uint32_t* ids = begin();
        std::memmove(ids, ids + count, (size_ - count) * sizeof *ids);
        size_ -= static_cast<std::uint32_t>(count);
    }

private:
    bool on_heap() const { return capacity_ > k_inline; }
    void grow()
    {
        const std::uint32_t capacity = 2 * capacity_;
        auto* ids = new std::uint32_t[capacity];
        std::memcpy(ids, begin(), size_ * sizeof *ids);
        release();
        heap_ = ids;
        capacity_ = capacity;
    }
    void release()
    {
        if (on_heap())
            delete[] heap_;
        capacity_ = k_inline;
    }
    void take(LeafIds& other)
    {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.on_heap())
            heap_ = other.heap_;
        else
            std::memcpy(inline_, other.inline_, sizeof inline_);
        other.size_ = 0;
        other.capacity_ = k_inline;
    }

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = k_inline;
    union {
        std::uint32_t inline_[k_inline] = {};
        std::uint32_t* heap_;
    };
};

struct KeyList
{
    LeafIds leaves;
    std::size_t head = 0;
};
constexpr std::uint32_t k_dropped = UINT32_MAX; // a leaf that leaves its list in the middle of a search

// Numbers for hashed things: open addressing with linear probing over a table kept at most half full. A lookup
// touches one or two slots of one array, where a node-based map would chase pointers across the heap.
class FlatIds
{
public:
    static constexpr std::uint32_t k_none = UINT32_MAX;

    FlatIds() { slots_.resize(16); }

    // The id stored for `hash` for which `same` holds, or k_none.
    template <class Same> std::uint32_t find(std::uint64_t hash, Same same) const
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = home(hash);; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.id == k_none)
                return k_none;
            if (slot.hash == hash && same(slot.id))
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
        place({ hash, id });
        ++count_;
    }

private:
    struct Slot
    {
        std::uint64_t hash = 0;
        std::uint32_t id = k_none;
    };

    std::size_t home(std::uint64_t hash) const
    {
        return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> shift_);
    }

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
    int shift_ = 60; // 64 less log2 of the slot count
};

// What is known of one distinct piece from its last search: no occurrence starts before leaf `clean_to`, as
// long as no leaf before it has changed since `version`.
struct Hint
{
    std::size_t clean_to = 0;
    std::uint64_t version = 0;
    bool known = false;
};

class FirstOccurrenceText
{
public:
    template <typename Pieces> FirstOccurrenceText(std::string_view text, const Pieces& pieces, std::size_t leaf_bytes)
    {
        while (key_filter_log2_ < 21 && (std::size_t { 1 } << key_filter_log2_) < 16 * pieces.size())
            ++key_filter_log2_;
        key_filter_.assign((std::size_t { 1 } << key_filter_log2_) / 64, 0);
        while (prefix_slots_log2_ < 18 && (std::size_t { 1 } << prefix_slots_log2_) < 8 * pieces.size())
            ++prefix_slots_log2_;
        prefix_lengths_.assign(std::size_t { 1 } << prefix_slots_log2_, 0);
        index_pieces(pieces);
        leaf_bytes = std::max<std::size_t>(1, leaf_bytes);
        const std::size_t count = std::max<std::size_t>(1, (text.size() + leaf_bytes - 1) / leaf_bytes);
        leaves_.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t begin = std::min(text.size(), k * leaf_bytes);
            leaves_[k].bytes.assign(text.substr(begin, leaf_bytes));
        }
        for (std::size_t k = 0; k < count; ++k) {
            if (k + 1 < count)
                leaves_[k + 1].carry = carry_after(k);
            register_keys(k, 0, leaves_[k].bytes.size());
        }
    }

    // Finds and replaces the first occurrence of `piece`; false when there is none.
    bool replace_first(std::size_t index, std::string_view piece, const std::optional<std::string>& replacement)
    {
        if (piece.empty())
            return false;
        Hint& hint = hints_[text_of_piece_[index]];
        // Leaves before `clean_to` that have not changed since `version` (nor have bytes within the piece's reach
        // after them) were searched then and held no occurrence.
        const std::size_t clean_to = hint.known ? hint.clean_to : 0;
        const std::uint64_t version = hint.version;
        std::size_t leaf = leaves_.size();
        std::size_t offset = 0;
        search_keyed(list_of_piece_[index], clean_to, version, piece, leaf, offset);
        hint = { leaf, version_, true };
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
        std::vector<KeyList>().swap(key_leaves_);
        std::vector<Hint>().swap(hints_);
        std::size_t size = 0;
        for (const auto& leaf : leaves_) {
            size += leaf.bytes.size();
            for (const auto& marker : leaf.markers)
                size += pieces[marker.piece].size() - 1;
        }
        std::string out;
        out.reserve(size);
        for (auto& leaf : leaves_) {
            std::size_t copied = 0;
            for (const auto& marker : leaf.markers) {
                out.append(leaf.bytes, copied, marker.offset - copied);
                out += pieces[marker.piece];
                copied = marker.offset + 1;
            }
            out.append(leaf.bytes, copied);
            std::string().swap(leaf.bytes);
            std::vector<Marker>().swap(leaf.markers);
        }
        return out;
    }

private:
    // Numbers each piece's text and key list. The table of texts goes when this returns, before the leaves are
    // made, so that it does not add to the largest moment of the replacement.
    template <typename Pieces> void index_pieces(const Pieces& pieces)
    {
        // Pieces with the same text share what was learnt from their searches.
        FlatIds texts;
        std::vector<std::uint32_t> first_with_text;
        text_of_piece_.resize(pieces.size());
        list_of_piece_.assign(pieces.size(), 0);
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

            if (piece.empty())
                continue;
            const std::size_t length = key_length(piece.size());
            const std::uint64_t key = key_of(piece.data(), length);
            FlatIds& table = key_ids_[key_class(length)];
            std::uint32_t list = table.find(key, [](std::uint32_t) { return true; });
            if (list == FlatIds::k_none) {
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
            list_of_piece_[index] = list;
            if (length < k_short_key)
                continue;
            // Every piece's own four bytes: pieces whose longer keys hash alike share a list, not a prefix.
            prefix_lengths_[prefix_slot(piece.data())] |= static_cast<std::uint8_t>(1U << key_class(length));
        }
        assign_crowds(pieces, first_with_text);
        hints_.resize(first_with_text.size());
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

    std::uint32_t new_list(FlatIds& table, std::uint64_t key, std::size_t length)
    {
        const auto list = static_cast<std::uint32_t>(key_leaves_.size());
        table.insert(key, list);
        key_leaves_.emplace_back();
        list_key_.push_back(key);
        list_length_.push_back(static_cast<std::uint32_t>(length));
        crowd_of_list_.push_back(0);
        return list;
    }

    // Many distinct pieces that begin with the same key (addresses, code, log lines) would all walk the same long
    // list, which keeps every leaf where any of them stands: each search would pass every earlier one. So where a
    // key begins two or more distinct pieces, those longer than the key are listed under their whole text, and
    // wherever the key is registered the whole texts of those lengths are too. Pieces beyond
    // k_longest_whole_key bytes keep the key's list, so that a change re-registers a bounded stretch.
    template <typename Pieces>
    void assign_crowds(const Pieces& pieces, const std::vector<std::uint32_t>& first_with_text)
    {
        std::vector<std::uint32_t> distinct(key_leaves_.size(), 0);
        for (std::uint32_t first : first_with_text) {
            if (pieces[first].size() >= k_short_key)
                ++distinct[list_of_piece_[first]];
        }
        std::vector<std::uint32_t> whole_list(first_with_text.size(), FlatIds::k_none);
        for (std::size_t text = 0; text < first_with_text.size(); ++text) {
            const std::string_view piece = pieces[first_with_text[text]];
            const std::uint32_t plain = list_of_piece_[first_with_text[text]];
            if (piece.size() < k_short_key || distinct[plain] < 2 || piece.size() == list_length_[plain]
                || piece.size() > k_longest_whole_key)
                continue;
            const std::uint64_t key = key_of(piece.data(), piece.size());
            FlatIds& table = key_ids_[k_whole_class];
            std::uint32_t list = table.find(key, [&](std::uint32_t id) { return list_length_[id] == piece.size(); });
            if (list == FlatIds::k_none) {
                list = new_list(table, key, piece.size());
                const std::size_t bit = key_filter_bit(key, piece.size());
                key_filter_[bit / 64] |= std::uint64_t { 1 } << (bit % 64);
            }
            whole_list[text] = list;
            if (crowd_of_list_[plain] == 0) {
                crowd_of_list_[plain] = static_cast<std::uint32_t>(crowd_lengths_.size());
                crowd_lengths_.emplace_back();
            }
            std::vector<std::size_t>& lengths = crowd_lengths_[crowd_of_list_[plain]];
            const auto at = std::lower_bound(lengths.begin(), lengths.end(), piece.size());
            if (at == lengths.end() || *at != piece.size())
                lengths.insert(at, piece.size());
            reach_ = std::max(reach_, piece.size());
        }
        for (std::size_t index = 0; index < pieces.size(); ++index) {
            if (whole_list[text_of_piece_[index]] != FlatIds::k_none)
                list_of_piece_[index] = whole_list[text_of_piece_[index]];
        }
    }

    // Lists leaf `k` under each key that begins at one of its offsets in [begin, end).
    void register_keys(std::size_t k, std::size_t begin, std::size_t end)
    {
        if (key_leaves_.empty() || begin >= end)
            return;
        std::string& extended = key_window_;
        extended.assign(leaves_[k].bytes);
        append_following(k, reach_ - 1, extended, nullptr);
        for (std::size_t p = begin; p < end && p < extended.size(); ++p) {
            for (std::size_t length = 1; has_short_keys_ && length < k_short_key && p + length <= extended.size();
                 ++length) {
                const std::uint64_t key = key_of(extended.data() + p, length);
                const std::size_t bit = short_filter_bit(key, length);
                if (!((short_filter_[bit / 64] >> (bit % 64)) & 1))
                    continue;
                const FlatIds& table = key_ids_[key_class(length)];
                const std::uint32_t id = table.find(key, [](std::uint32_t) { return true; });
                if (id != FlatIds::k_none)
                    list_leaf(key_leaves_[id], static_cast<std::uint32_t>(k));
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
                const FlatIds& table = key_ids_[key_class(length)];
                const std::uint32_t id = table.find(key, [](std::uint32_t) { return true; });
                if (id == FlatIds::k_none)
                    continue;
                list_leaf(key_leaves_[id], static_cast<std::uint32_t>(k));
                for (std::size_t whole : crowd_lengths_[crowd_of_list_[id]]) {
                    if (p + whole > extended.size())
                        break;
                    const std::uint64_t piece_key = key_of(extended.data() + p, whole);
                    const std::size_t bit = key_filter_bit(piece_key, whole);
                    if (!((key_filter_[bit / 64] >> (bit % 64)) & 1))
                        continue; // most positions begin no piece of this length: spare the table look-up
                    const std::uint32_t piece_list = key_ids_[k_whole_class].find(
                        piece_key, [&](std::uint32_t list) { return list_length_[list] == whole; });
                    if (piece_list != FlatIds::k_none)
                        list_leaf(key_leaves_[piece_list], static_cast<std::uint32_t>(k));
                }
            }
        }
    }

    // Adds leaf `k` to a list in its place. Leaves are listed in text order while the text is first read and
    // replacements mostly list leaves at either end, so most additions move nothing.
    static void list_leaf(KeyList& list, std::uint32_t k)
    {
        LeafIds& leaves = list.leaves;
        if (list.head == leaves.size()) {
            leaves.clear();
            list.head = 0;
            leaves.push_back(k);
        } else if (leaves.back() == k) {
            return;
        } else if (leaves.back() < k) {
            leaves.push_back(k);
        } else if (leaves[list.head] > k) {
            if (list.head > 0)
                leaves[--list.head] = k;
            else
                leaves.insert(leaves.begin(), k);
        } else {
            const auto at = std::lower_bound(leaves.begin() + static_cast<std::ptrdiff_t>(list.head), leaves.end(), k);
            if (*at != k)
                leaves.insert(at, k);
        }
    }

    // Whether a position of leaf `k` begins the key where register_keys would list it (its prefix admits the
    // key's length): that holds wherever a piece with this key occurs.
    bool leaf_holds_key(std::size_t k, std::uint64_t key, std::size_t length) const
    {
        std::string& extended = holds_window_;
        extended.assign(leaves_[k].bytes);
        append_following(k, length - 1, extended, nullptr);
        if (length <= 8) {
            // Such a key is its bytes: look for them.
            char bytes[8];
            for (std::size_t i = 0; i < length; ++i)
                bytes[i] = static_cast<char>(key >> (8 * (length - 1 - i)));
            return std::string_view(extended).find(std::string_view(bytes, length)) < leaves_[k].bytes.size();
        }
        const bool plain = length == 16 || length == 32;
        const unsigned wanted = plain ? 1U << key_class(length) : 0;
        for (std::size_t p = 0; p < leaves_[k].bytes.size() && p + length <= extended.size(); ++p) {
            if ((!plain || (prefix_lengths_[prefix_slot(extended.data() + p)] & wanted))
                && key_of(extended.data() + p, length) == key)
                return true;
        }
        return false;
    }

    // Walks the leaves listed under the piece's key from `from`; a listed leaf that no longer holds the key
    // leaves the list.
    void search_keyed(std::size_t list_id, std::size_t clean_to, std::uint64_t version, std::string_view piece,
        std::size_t& leaf, std::size_t& offset)
    {
        const std::size_t length = list_length_[list_id];
        const std::uint64_t key = list_key_[list_id];
        KeyList& list = key_leaves_[list_id];
        LeafIds& listed = list.leaves;
        std::size_t i = list.head;
        std::size_t dropped = 0;
        for (; i < listed.size(); ++i) {
            const std::size_t k = listed[i];
            if (k < clean_to && !changed_near(k, piece.size() - 1, version))
                continue;
            const std::size_t at = find_in_leaf(k, piece);
            if (at != std::string::npos) {
                leaf = k;
                offset = at;
                break;
            }
            if (!leaf_holds_key(k, key, length)) {
                listed[i] = k_dropped;
                ++dropped;
            }
        }
        if (dropped == 0)
            return;
        // The kept leaves before `i` close up towards it; the list then starts later and the rest stays put.
        std::size_t write = i;
        for (std::size_t j = i; j-- > list.head;) {
            if (listed[j] != k_dropped)
                listed[--write] = listed[j];
        }
        list.head = write;
        if (list.head >= 1024 && 2 * list.head >= listed.size()) {
            listed.erase_front(list.head);
            list.head = 0;
        }
    }

    // Up to `count` bytes that follow leaf `k` in the text, with the positions of markers among them.
    void append_following(std::size_t k, std::size_t count, std::string& out, std::vector<std::size_t>* markers) const
    {
        for (std::size_t t = k + 1; t < leaves_.size() && count > 0; ++t) {
            const Leaf& leaf = leaves_[t];
            const std::size_t take = std::min(count, leaf.bytes.size());
            if (markers) {
                for (const auto& marker : leaf.markers) {
                    if (marker.offset < take)
                        markers->push_back(out.size() + marker.offset);
                }
            }
            out.append(leaf.bytes, 0, take);
            count -= take;
        }
    }

    // The leaf that holds the byte `distance` bytes before the start of leaf `k` (the first leaf when there is none).
    std::size_t leaf_reaching(std::size_t k, std::size_t distance) const
    {
        std::size_t covered = 0;
        while (covered < distance && k > 0) {
            --k;
            covered += leaves_[k].bytes.size();
        }
        return k;
    }

    // Whether the first byte after leaf `k` is the second byte of a unit (given the leaf's own carry).
    bool carry_after(std::size_t k) const
    {
        const std::string& bytes = leaves_[k].bytes;
        std::size_t at = 0;
        if (leaves_[k].carry) {
            if (bytes.empty())
                return true;
            at = 1;
        }
        while (at < bytes.size()) {
            if (is_lead_byte(static_cast<unsigned char>(bytes[at]))) {
                if (at + 1 == bytes.size())
                    return true;
                at += 2;
            } else {
                ++at;
            }
        }
        return false;
    }

    // Whether leaf `k` or the leaves within `reach` bytes after it changed after `version`.
    bool changed_near(std::size_t k, std::size_t reach, std::uint64_t version) const
    {
        if (leaves_[k].version > version)
            return true;
        std::size_t covered = 0;
        for (std::size_t t = k + 1; t < leaves_.size() && covered < reach; ++t) {
            if (leaves_[t].version > version)
                return true;
            covered += leaves_[t].bytes.size();
        }
        return false;
    }

    // Offset of the first occurrence that starts on a unit boundary in leaf `k` and covers no marker, or npos.
    std::size_t find_in_leaf(std::size_t k, std::string_view piece) const
    {
        const Leaf& leaf = leaves_[k];
        const std::size_t own = leaf.bytes.size();
        std::size_t boundary = leaf.carry ? 1 : 0;
        if (boundary >= own)
            return std::string::npos;
        std::vector<std::size_t>& markers = find_markers_;
        markers.clear();
        for (const auto& marker : leaf.markers)
            markers.push_back(marker.offset);
        std::string& window = find_window_;
        window.assign(leaf.bytes);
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
        const std::string inserted = replacement ? *replacement : std::string(1, k_marker_byte);
        Leaf& first = leaves_[k];
        const std::size_t take = std::min(length, first.bytes.size() - offset);
        first.bytes.replace(offset, take, inserted);
        for (auto& marker : first.markers) {
            if (marker.offset >= offset + take)
                marker.offset = marker.offset + inserted.size() - take;
        }
        if (!replacement) {
            const auto at = std::find_if(first.markers.begin(), first.markers.end(),
                [&](const Marker& marker) { return marker.offset > offset; });
            first.markers.insert(at, Marker { offset, index });
        }
        std::size_t remaining = length - take;
        std::size_t last = k;
        for (std::size_t t = k + 1; t < leaves_.size() && remaining > 0; ++t) {
            Leaf& leaf = leaves_[t];
            const std::size_t cut = std::min(remaining, leaf.bytes.size());
            leaf.bytes.erase(0, cut);
            for (auto& marker : leaf.markers)
                marker.offset -= cut;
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

        // Keys: positions whose key bytes reach into the inserted text, before it and in it.
        register_keys(k, offset >= reach_ - 1 ? offset - (reach_ - 1) : 0, offset + inserted.size());
        std::size_t need = offset >= reach_ - 1 ? 0 : reach_ - 1 - offset;
        for (std::size_t t = k; need > 0 && t > 0;) {
            --t;
            const std::size_t size = leaves_[t].bytes.size();
            const std::size_t take = std::min(need, size);
            register_keys(t, size - take, size);
            need -= take;
        }
    }

    std::vector<Leaf> leaves_;
    std::uint64_t version_ = 0;
    std::vector<Hint> hints_; // per distinct piece text
    std::vector<std::uint32_t> text_of_piece_; // per piece: its text's entry in hints_
    std::vector<std::uint32_t> list_of_piece_; // per piece of a key's length: its key's list
    FlatIds key_ids_[8]; // per key class: the keys' lists
    std::vector<std::uint64_t> list_key_; // per list: its key
    std::vector<std::uint32_t> list_length_; // per list: its key's length in bytes
    // For each key that several distinct pieces begin with: the lengths, ascending, of those of them that are
    // looked for by their whole text instead. Entry 0 is empty and stands for every other key.
    std::vector<std::vector<std::size_t>> crowd_lengths_ = std::vector<std::vector<std::size_t>>(1);
    std::vector<std::uint32_t> crowd_of_list_; // per list: its entry in crowd_lengths_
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
