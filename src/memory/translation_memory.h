#pragma once

// Translations already paid for: a table of (source code, target code, query) → the service's translation,
// exactly as the reply gave it, kept in an SQLite file shared by every program of the user. A memory that
// cannot be used never breaks a translation: it finds nothing, stores nothing and says why once.
//
// Keys and values are byte strings compared and returned byte for byte (zero bytes, GB18030 four-byte
// sequences, anything); nothing is converted. One call of `find` or `store` is one transaction, so a pass
// looks up or keeps tens of thousands of queries at once.
//
// The file is shared: write-ahead logging lets a window and qingjian-cli read while the other writes, and a
// call waits a few seconds for a lock before it gives up. It stays bounded: when a store leaves the file's
// live pages above the limit, the least recently used entries go until it is back under about three quarters
// of the limit (an entry counts as used when it is stored or found).
//
// When the memory cannot be used, `problem()` says why in one line and the calls do nothing:
// - a folder that cannot be made, a file that cannot be opened or is read-only: for the memory's whole life;
// - a file that is not a translation memory (garbage bytes, damaged pages, another program's database, a newer
//   format): for the memory's whole life. The file is never deleted behind the user's back; `clear()` is the
//   one call that replaces it with an empty memory;
// - a lock held too long by another program, a write that fails (disk full): that call only. Lookups find
//   nothing, stores are dropped, and the next call that succeeds clears the problem.
// Calls may come from any thread; they run one at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qj {

/// What a memory holds, for a settings dialog to show.
struct TranslationMemoryStatistics
{
    std::int64_t entries = 0;
    std::int64_t bytes = 0; ///< bytes of the file in use (free pages left by trimming or clearing not counted)
};

class TranslationMemory
{
public:
    static constexpr std::int64_t default_limit_bytes = std::int64_t { 256 } * 1024 * 1024;

    /// Opens (creating it and its folder when missing) the memory at `path`, trimmed to about `limit_bytes`
    /// (0 or less: `default_limit_bytes`). Never null; a memory that could not be opened reports why through
    /// `problem()`.
    static std::shared_ptr<TranslationMemory> open(const std::string& path, std::int64_t limit_bytes);

    /// "$XDG_CACHE_HOME/墨禾/translations.sqlite", or "~/.cache/墨禾/translations.sqlite" (UTF-8 path).
    static std::string default_path();

    virtual ~TranslationMemory() = default;

    /// Calls `found(k, translation)` for each query k that has a stored translation from `source_code` into
    /// `target_code`, in order (a view valid during the call), once the whole read has succeeded; a read that
    /// fails finds nothing. For a large page this costs little beyond the translations' bytes.
    virtual void find_each(std::string_view source_code, std::string_view target_code,
        const std::vector<std::string_view>& queries,
        const std::function<void(std::size_t k, std::string_view translation)>& found)
        = 0;

    /// Entry k is the stored translation of queries[k] from `source_code` into `target_code`, if any.
    std::vector<std::optional<std::string>> find(
        std::string_view source_code, std::string_view target_code, const std::vector<std::string_view>& queries)
    {
        std::vector<std::optional<std::string>> texts(queries.size());
        find_each(source_code, target_code, queries,
            [&](std::size_t k, std::string_view translation) { texts[k] = std::string(translation); });
        return texts;
    }

    /// Lets go of the file's pages kept in memory for later lookups: after a large page's lookups, its
    /// translation needs the room more than the next lookups need the speed.
    virtual void release_cache() { }

    /// Keeps each (query, translation) pair; a write that fails is dropped.
    virtual void store(std::string_view source_code, std::string_view target_code,
        const std::vector<std::pair<std::string_view, std::string_view>>& entries)
        = 0;

    /// Removes every entry; a file that is not a usable memory is replaced by an empty one. True when the
    /// memory is empty and usable afterwards.
    virtual bool clear() = 0;

    /// Why the memory is not being used, in Chinese for the windows (UTF-8, one line), empty while it works.
    virtual std::string problem() const = 0;

    /// The same reason in English, for qingjian-cli.
    virtual std::string problem_english() const { return problem(); }

    /// How many entries the memory holds and how much of the file they use (zeros when it cannot be used).
    virtual TranslationMemoryStatistics statistics() { return {}; }
};

} // namespace qj
