#include "memory/translation_memory.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

namespace qj {

namespace {

// Placeholder kept in memory only, until the SQLite store lands.
class ProcessMemory final : public TranslationMemory
{
public:
    std::vector<std::optional<std::string>> find(
        std::string_view source_code, std::string_view target_code, const std::vector<std::string_view>& queries) override
    {
        std::lock_guard lock(mutex_);
        std::vector<std::optional<std::string>> found(queries.size());
        for (std::size_t k = 0; k < queries.size(); ++k) {
            auto it = entries_.find({ std::string(source_code), std::string(target_code), std::string(queries[k]) });
            if (it != entries_.end())
                found[k] = it->second;
        }
        return found;
    }

    void store(std::string_view source_code, std::string_view target_code,
        const std::vector<std::pair<std::string_view, std::string_view>>& entries) override
    {
        std::lock_guard lock(mutex_);
        for (const auto& [query, translation] : entries)
            entries_[{ std::string(source_code), std::string(target_code), std::string(query) }] = translation;
    }

    bool clear() override
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
        return true;
    }

    std::string problem() const override { return {}; }

private:
    std::mutex mutex_;
    std::map<std::tuple<std::string, std::string, std::string>, std::string> entries_;
};

} // namespace

std::shared_ptr<TranslationMemory> TranslationMemory::open(const std::string&, std::int64_t)
{
    return std::make_shared<ProcessMemory>();
}

std::string TranslationMemory::default_path()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (cache && cache[0] == '/')
        base = cache;
    else
        base = std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.cache";
    return base + "/墨禾/translations.sqlite";
}

} // namespace qj
