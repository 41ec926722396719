#pragma once

// Translations already paid for: a table of (source code, target code, query) → the service's translation,
// exactly as the reply gave it, kept in an SQLite file shared by every program of the user. A memory that
// cannot be used never breaks a translation: it finds nothing, stores nothing and says why once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qj {

class TranslationMemory
{
public:
    /// Opens (creating it and its folder when missing) the memory at `path`, trimmed to about `limit_bytes`.
    /// Never null; a memory that could not be opened reports why through `problem()`.
    static std::shared_ptr<TranslationMemory> open(const std::string& path, std::int64_t limit_bytes);

    /// "$XDG_CACHE_HOME/墨禾/translations.sqlite", or "~/.cache/墨禾/translations.sqlite" (UTF-8 path).
    static std::string default_path();

    virtual ~TranslationMemory() = default;

    /// Entry k is the stored translation of queries[k] from `source_code` into `target_code`, if any.
    virtual std::vector<std::optional<std::string>> find(
        std::string_view source_code, std::string_view target_code, const std::vector<std::string_view>& queries)
        = 0;

    /// Keeps each (query, translation) pair; a write that fails is dropped.
    virtual void store(std::string_view source_code, std::string_view target_code,
        const std::vector<std::pair<std::string_view, std::string_view>>& entries)
        = 0;

    /// Removes every entry.
    virtual bool clear() = 0;

    /// Why the memory is not being used (UTF-8, one line), empty while it works.
    virtual std::string problem() const = 0;
};

} // namespace qj
