#include "memory/translation_memory.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include "memory/sqlite_database.h"

namespace qj {

namespace {

namespace fs = std::filesystem;

constexpr int k_busy_timeout_ms = 5000;
// Marking entries as used is bookkeeping: it waits only briefly for a writer and is skipped when it cannot run.
constexpr int k_touch_timeout_ms = 200;
constexpr std::int64_t k_application_id = 0x514A544D; // "QJTM" in the file's header
constexpr std::int64_t k_format_version = 1;

// `used` is a logical clock kept in `state`: every store and every lookup that finds entries not used since
// the last store moves it on, so ordering entries by (used, id) gives the least recently used first. Lookups
// of entries already marked with the current clock write nothing, which keeps repeated hits free of writes.
// Entries are found through a 64-bit hash of the key and then compared byte for byte, which keeps the index
// small while the query bytes are stored once.
constexpr const char* k_schema = R"sql(
CREATE TABLE translations (
    id INTEGER PRIMARY KEY,
    key_hash INTEGER NOT NULL,
    used INTEGER NOT NULL,
    source BLOB NOT NULL,
    target BLOB NOT NULL,
    query BLOB NOT NULL,
    translation BLOB NOT NULL
);
CREATE INDEX translations_by_key ON translations (key_hash);
CREATE TABLE state (name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO state VALUES ('clock', 0);
PRAGMA application_id = 1363825741; -- k_application_id
PRAGMA user_version = 1;
)sql";

constexpr const char* k_lookup = "SELECT id, used, translation FROM translations "
                                 "WHERE key_hash = ?1 AND source = ?2 AND target = ?3 AND query = ?4";
constexpr const char* k_update = "UPDATE translations SET translation = ?1, used = ?2 "
                                 "WHERE key_hash = ?3 AND source = ?4 AND target = ?5 AND query = ?6";
constexpr const char* k_insert = "INSERT INTO translations (key_hash, used, source, target, query, translation) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* k_touch = "UPDATE translations SET used = ?1 WHERE id = ?2";
constexpr const char* k_read_clock = "SELECT value FROM state WHERE name = 'clock'";
constexpr const char* k_advance_clock = "UPDATE state SET value = value + 1 WHERE name = 'clock' RETURNING value";
constexpr const char* k_trim = "DELETE FROM translations WHERE id IN "
                               "(SELECT id FROM translations ORDER BY used, id LIMIT ?1)";

// FNV-1a over the three parts, each followed by its length, so that bytes moved from one part to the next give
// another hash input.
std::int64_t key_hash(std::string_view source, std::string_view target, std::string_view query)
{
    std::uint64_t hash = 14695981039346656037ULL;
    const auto mix = [&hash](std::string_view bytes) {
        for (const unsigned char byte : bytes)
            hash = (hash ^ byte) * 1099511628211ULL;
        for (std::uint64_t size = bytes.size(), k = 0; k < 8; ++k, size >>= 8)
            hash = (hash ^ (size & 0xff)) * 1099511628211ULL;
    };
    mix(source);
    mix(target);
    mix(query);
    return static_cast<std::int64_t>(hash);
}

enum class ProblemKind {
    none,
    // The memory cannot be used for its whole life.
    folder,
    cannot_open,
    read_only,
    // The file is there but is not a usable memory; `clear()` may replace it.
    not_a_memory,
    damaged,
    newer_format,
    // One call could not do its work.
    locked,
    read_failed,
    write_failed,
};

bool lasting(ProblemKind kind) { return kind != ProblemKind::none && kind < ProblemKind::locked; }

bool replaceable(ProblemKind kind)
{
    return kind == ProblemKind::not_a_memory || kind == ProblemKind::damaged || kind == ProblemKind::newer_format;
}

struct Problem
{
    ProblemKind kind = ProblemKind::none;
    std::string detail;
};

ProblemKind kind_of_failure(int result, ProblemKind otherwise)
{
    switch (result & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ProblemKind::locked;
    case SQLITE_NOTADB:
        return ProblemKind::not_a_memory;
    case SQLITE_CORRUPT:
        return ProblemKind::damaged;
    default:
        return otherwise;
    }
}

std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

std::string folder_of(const std::string& path) { return fs::path(path).parent_path().string(); }

std::string describe_chinese(const Problem& problem, const std::string& path)
{
    const std::string detail = problem.detail.empty() ? std::string() : "（" + problem.detail + "）";
    switch (problem.kind) {
    case ProblemKind::none:
        return {};
    case ProblemKind::folder:
        return "无法创建翻译记忆的文件夹 " + folder_of(path) + detail + "，未使用翻译记忆";
    case ProblemKind::cannot_open:
        return "无法打开翻译记忆 " + path + detail + "，未使用翻译记忆";
    case ProblemKind::read_only:
        return "翻译记忆 " + path + " 是只读的，未使用翻译记忆";
    case ProblemKind::not_a_memory:
        return path + " 不是翻译记忆文件" + detail + "，未使用翻译记忆；清空翻译记忆会换成一个空的记忆";
    case ProblemKind::damaged:
        return "翻译记忆 " + path + " 已损坏" + detail + "，未使用翻译记忆；清空翻译记忆会换成一个空的记忆";
    case ProblemKind::newer_format:
        return "翻译记忆 " + path + " 由更新版本的程序写入，未使用翻译记忆";
    case ProblemKind::locked:
        return "翻译记忆 " + path + " 被另一个程序锁住太久，这次未使用翻译记忆";
    case ProblemKind::read_failed:
        return "读取翻译记忆 " + path + " 失败" + detail + "，这次未使用翻译记忆";
    case ProblemKind::write_failed:
        return "译文未能存入翻译记忆 " + path + detail;
    }
    return {};
}

std::string describe_english(const Problem& problem, const std::string& path)
{
    const std::string detail = problem.detail.empty() ? std::string() : " (" + problem.detail + ")";
    switch (problem.kind) {
    case ProblemKind::none:
        return {};
    case ProblemKind::folder:
        return "translation memory not used: cannot create the folder " + folder_of(path) + detail;
    case ProblemKind::cannot_open:
        return "translation memory not used: cannot open " + path + detail;
    case ProblemKind::read_only:
        return "translation memory not used: " + path + " is read-only";
    case ProblemKind::not_a_memory:
        return "translation memory not used: " + path + " is not a translation memory" + detail
            + "; clearing the memory replaces it with an empty one";
    case ProblemKind::damaged:
        return "translation memory not used: " + path + " is damaged" + detail
            + "; clearing the memory replaces it with an empty one";
    case ProblemKind::newer_format:
        return "translation memory not used: " + path + " was written by a newer version";
    case ProblemKind::locked:
        return "translation memory not used this time: " + path + " was locked by another program for too long";
    case ProblemKind::read_failed:
        return "translation memory not used this time: cannot read " + path + detail;
    case ProblemKind::write_failed:
        return "translations not kept in the translation memory " + path + detail;
    }
    return {};
}

class SqliteMemory final : public TranslationMemory
{
public:
    SqliteMemory(std::string path, std::int64_t limit_bytes)
        : path_(std::move(path))
        , limit_bytes_(limit_bytes > 0 ? limit_bytes : default_limit_bytes)
    {
        std::lock_guard lock(mutex_);
        start();
    }

    void find_each(std::string_view source_code, std::string_view target_code,
        const std::vector<std::string_view>& queries,
        const std::function<void(std::size_t k, std::string_view translation)>& found) override
    {
        if (queries.empty())
            return;
        std::lock_guard lock(mutex_);
        if (!usable())
            return;

        std::vector<std::int64_t> stale; // found entries not marked as used since the last store
        // What is read goes out once the whole read has succeeded, kept meanwhile one after another in one
        // string (a string per translation would cost more than most translations).
        std::string texts;
        struct Hit
        {
            std::uint32_t query;
            std::uint32_t length;
        };
        std::vector<Hit> hits;
        std::int64_t clock = 0;
        int result = db_.execute("BEGIN");
        if (result == SQLITE_OK)
            result = db_.single_integer(k_read_clock, clock);
        sqlite::Statement& lookup = statements_.lookup;
        for (std::size_t k = 0; k < queries.size() && result == SQLITE_OK; ++k) {
            lookup.bind_integer(1, key_hash(source_code, target_code, queries[k]));
            lookup.bind_blob(2, source_code);
            lookup.bind_blob(3, target_code);
            lookup.bind_blob(4, queries[k]);
            const int step = lookup.step();
            if (step == SQLITE_ROW) {
                const std::string_view translation = lookup.column_blob(2);
                texts += translation;
                hits.push_back({ static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(translation.size()) });
                if (lookup.column_integer(1) < clock)
                    stale.push_back(lookup.column_integer(0));
            } else if (step != SQLITE_DONE) {
                result = step;
            }
            lookup.reset();
        }
        if (result == SQLITE_OK)
            result = db_.execute("COMMIT");
        if (result != SQLITE_OK) {
            fail(result, ProblemKind::read_failed);
            return;
        }
        succeeded();
        if (!stale.empty())
            mark_used(stale);
        std::size_t at = 0;
        for (const Hit& hit : hits) {
            found(hit.query, std::string_view(texts).substr(at, hit.length));
            at += hit.length;
        }
    }

    void release_cache() override
    {
        std::lock_guard lock(mutex_);
        if (db_.handle())
            sqlite3_db_release_memory(db_.handle());
    }

    void store(std::string_view source_code, std::string_view target_code,
        const std::vector<std::pair<std::string_view, std::string_view>>& entries) override
    {
        if (entries.empty())
            return;
        std::lock_guard lock(mutex_);
        if (!usable())
            return;

        std::int64_t clock = 0;
        int result = begin_writing(clock);
        for (std::size_t k = 0; k < entries.size() && result == SQLITE_OK; ++k) {
            const auto& [query, translation] = entries[k];
            const std::int64_t hash = key_hash(source_code, target_code, query);
            sqlite::Statement& update = statements_.update;
            update.bind_blob(1, translation);
            update.bind_integer(2, clock);
            update.bind_integer(3, hash);
            update.bind_blob(4, source_code);
            update.bind_blob(5, target_code);
            update.bind_blob(6, query);
            result = done(update.step());
            update.reset();
            if (result != SQLITE_OK || db_.changes() > 0)
                continue;
            sqlite::Statement& insert = statements_.insert;
            insert.bind_integer(1, hash);
            insert.bind_integer(2, clock);
            insert.bind_blob(3, source_code);
            insert.bind_blob(4, target_code);
            insert.bind_blob(5, query);
            insert.bind_blob(6, translation);
            result = done(insert.step());
            insert.reset();
        }
        if (result == SQLITE_OK)
            result = db_.execute("COMMIT");
        if (result != SQLITE_OK) {
            fail(result, ProblemKind::write_failed);
            return;
        }
        succeeded();
        trim_when_over_limit();
    }

    bool clear() override
    {
        std::lock_guard lock(mutex_);
        if (!ready_)
            start();
        if (ready_ && remove_every_entry())
            return true;
        if (!replaceable(problem_.kind))
            return false;
        // The user asked for an empty memory: a file that cannot serve as one gives way to a new file.
        stop();
        std::error_code ignored;
        for (const char* suffix : { "", "-wal", "-shm", "-journal" })
            fs::remove(fs::path(path_ + suffix), ignored);
        return start() && remove_every_entry();
    }

    std::string problem() const override
    {
        std::lock_guard lock(mutex_);
        return one_line(describe_chinese(problem_, path_));
    }

    std::string problem_english() const override
    {
        std::lock_guard lock(mutex_);
        return one_line(describe_english(problem_, path_));
    }

    TranslationMemoryStatistics statistics() override
    {
        std::lock_guard lock(mutex_);
        TranslationMemoryStatistics statistics;
        if (!usable() || db_.single_integer("SELECT count(*) FROM translations", statistics.entries) != SQLITE_OK)
            return {};
        statistics.bytes = bytes_in_use().value_or(0);
        return statistics;
    }

private:
    struct Statements
    {
        sqlite::Statement lookup, update, insert, touch, advance_clock, trim;
    };

    // Opens the file and makes it a memory when it is new. False, with `problem_` saying why, when it cannot
    // be used; the file is then left exactly as it was.
    bool start()
    {
        stop();
        problem_ = {};
        if (path_.empty())
            return refuse(ProblemKind::cannot_open, "no file name");
        const fs::path file(path_);
        if (file.has_parent_path()) {
            std::error_code error;
            fs::create_directories(file.parent_path(), error);
            if (error)
                return refuse(ProblemKind::folder, error.message());
        }
        int result = db_.open(path_);
        if (result != SQLITE_OK)
            return refuse(ProblemKind::cannot_open, db_.message(result));
        db_.set_busy_timeout(k_busy_timeout_ms);
        if (db_.read_only())
            return refuse(ProblemKind::read_only, {});

        // Look before changing anything: another program's database keeps its journal mode and its content.
        // The three values are read in one transaction: read one by one, a program making the tables at that
        // moment could be seen half-way (tables there, the application id not yet), and a new memory refused.
        std::int64_t application = 0, version = 0, tables = 0;
        result = db_.execute("BEGIN");
        if (result == SQLITE_OK) {
            result = read_header(application, version, tables);
            const int ended = db_.execute(result == SQLITE_OK ? "COMMIT" : "ROLLBACK");
            if (result == SQLITE_OK)
                result = ended;
        }
        if (result != SQLITE_OK)
            return refuse(kind_of_failure(result, ProblemKind::cannot_open), db_.message(result));
        if (tables > 0 && application != k_application_id)
            return refuse(ProblemKind::not_a_memory, {});
        if (version > k_format_version)
            return refuse(ProblemKind::newer_format, {});

        std::int64_t ignored = 0;
        result = db_.execute("PRAGMA journal_mode = WAL");
        if (result == SQLITE_OK)
            result = db_.execute("PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 16777216;"
                                 "PRAGMA cache_size = -16384");
        if (result == SQLITE_OK)
            result = db_.single_integer("PRAGMA page_size", page_size_);
        // Two programs may start on a new file at once: the one that gets the write lock makes the tables. An
        // existing memory opens without waiting for writers.
        if (result == SQLITE_OK && tables == 0) {
            result = db_.execute("BEGIN IMMEDIATE");
            if (result == SQLITE_OK)
                result = read_header(application, version, tables);
            if (result == SQLITE_OK && tables == 0)
                result = db_.execute(k_schema);
            if (result == SQLITE_OK)
                result = db_.execute("COMMIT");
        }
        if (result == SQLITE_OK)
            result = db_.single_integer(k_read_clock, ignored);
        if (result != SQLITE_OK)
            return refuse(kind_of_failure(result, ProblemKind::cannot_open), db_.message(result));

        for (auto [statement, sql] : { std::pair { &statements_.lookup, k_lookup }, { &statements_.update, k_update },
                 { &statements_.insert, k_insert }, { &statements_.touch, k_touch },
                 { &statements_.advance_clock, k_advance_clock }, { &statements_.trim, k_trim } }) {
            result = statement->prepare(db_, sql);
            if (result != SQLITE_OK)
                return refuse(kind_of_failure(result, ProblemKind::damaged), db_.message(result));
        }
        ready_ = true;
        return true;
    }

    bool remove_every_entry()
    {
        int result = db_.execute("BEGIN IMMEDIATE");
        if (result == SQLITE_OK)
            result = db_.execute("DELETE FROM translations");
        if (result == SQLITE_OK)
            result = db_.execute("COMMIT");
        if (result != SQLITE_OK) {
            fail(result, ProblemKind::write_failed);
            return false;
        }
        // Give the space back to the disk; an empty memory is usable even when this cannot run now.
        db_.execute("VACUUM");
        problem_ = {};
        return true;
    }

    int read_header(std::int64_t& application, std::int64_t& version, std::int64_t& tables)
    {
        int result = db_.single_integer("PRAGMA application_id", application);
        if (result == SQLITE_OK)
            result = db_.single_integer("PRAGMA user_version", version);
        if (result == SQLITE_OK)
            result = db_.single_integer("SELECT count(*) FROM sqlite_schema", tables);
        return result;
    }

    bool refuse(ProblemKind kind, std::string detail)
    {
        stop();
        problem_ = { kind, std::move(detail) };
        return false;
    }

    void stop()
    {
        statements_ = {};
        db_.close();
        ready_ = false;
    }

    // A memory that failed to start for a reason that may pass (a lock, a read error) tries again.
    bool usable()
    {
        if (ready_)
            return true;
        if (lasting(problem_.kind))
            return false;
        return start();
    }

    void fail(int result, ProblemKind otherwise)
    {
        std::string detail = db_.message(result);
        if (db_.in_transaction())
            db_.execute("ROLLBACK");
        const ProblemKind kind = kind_of_failure(result, otherwise);
        if (lasting(kind))
            refuse(kind, std::move(detail));
        else
            problem_ = { kind, std::move(detail) };
    }

    void succeeded()
    {
        if (!lasting(problem_.kind))
            problem_ = {};
    }

    static int done(int step) { return step == SQLITE_DONE ? SQLITE_OK : step; }

    // Starts a write transaction and moves the clock on; `clock` is the new time.
    int begin_writing(std::int64_t& clock)
    {
        int result = db_.execute("BEGIN IMMEDIATE");
        if (result != SQLITE_OK)
            return result;
        sqlite::Statement& advance = statements_.advance_clock;
        result = advance.step();
        if (result == SQLITE_ROW) {
            clock = advance.column_integer(0);
            result = done(advance.step());
        }
        advance.reset();
        return result;
    }

    // Best effort: entries that cannot be marked keep their older time and may be trimmed a little earlier.
    void mark_used(const std::vector<std::int64_t>& ids)
    {
        db_.set_busy_timeout(k_touch_timeout_ms);
        std::int64_t clock = 0;
        int result = begin_writing(clock);
        for (std::size_t k = 0; k < ids.size() && result == SQLITE_OK; ++k) {
            statements_.touch.bind_integer(1, clock);
            statements_.touch.bind_integer(2, ids[k]);
            result = done(statements_.touch.step());
            statements_.touch.reset();
        }
        if (result == SQLITE_OK)
            result = db_.execute("COMMIT");
        if (result != SQLITE_OK && db_.in_transaction())
            db_.execute("ROLLBACK");
        if ((result & 0xff) == SQLITE_CORRUPT)
            fail(result, ProblemKind::damaged);
        db_.set_busy_timeout(k_busy_timeout_ms);
    }

    // Pages holding entries (the free pages left by deletions are reused before the file grows).
    std::optional<std::int64_t> bytes_in_use()
    {
        std::int64_t pages = 0, free_pages = 0;
        if (db_.single_integer("PRAGMA page_count", pages) != SQLITE_OK
            || db_.single_integer("PRAGMA freelist_count", free_pages) != SQLITE_OK)
            return std::nullopt;
        return (pages - free_pages) * page_size_;
    }

    // Removes the least recently used entries until the memory is under three quarters of its limit, so that
    // trimming runs once per quarter of the limit written rather than after every store. Entries are removed in
    // proportion to the excess; pages left partly filled may need a further round. Failures leave the file as
    // it is: a memory a little over its limit still works.
    void trim_when_over_limit()
    {
        std::optional<std::int64_t> in_use = bytes_in_use();
        if (!in_use || *in_use <= limit_bytes_)
            return;
        const std::int64_t goal = limit_bytes_ - limit_bytes_ / 4;
        for (int round = 0; round < 8 && in_use && *in_use > goal; ++round) {
            std::int64_t entries = 0;
            if (db_.single_integer("SELECT count(*) FROM translations", entries) != SQLITE_OK || entries == 0)
                return;
            const double excess = static_cast<double>(*in_use - goal) / static_cast<double>(*in_use);
            const auto remove = std::max<std::int64_t>(1, static_cast<std::int64_t>(excess * entries + 0.999));
            int result = db_.execute("BEGIN IMMEDIATE");
            if (result == SQLITE_OK) {
                statements_.trim.bind_integer(1, remove);
                result = done(statements_.trim.step());
                statements_.trim.reset();
            }
            if (result == SQLITE_OK)
                result = db_.execute("COMMIT");
            if (result != SQLITE_OK) {
                if (db_.in_transaction())
                    db_.execute("ROLLBACK");
                return;
            }
            in_use = bytes_in_use();
        }
    }

    mutable std::mutex mutex_;
    const std::string path_;
    const std::int64_t limit_bytes_;
    sqlite::Database db_;
    Statements statements_; // after db_: finalized before the connection closes
    std::int64_t page_size_ = 4096;
    bool ready_ = false;
    Problem problem_;
};

std::string home_folder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
        return home;
    passwd entry {};
    passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

} // namespace

std::shared_ptr<TranslationMemory> TranslationMemory::open(const std::string& path, std::int64_t limit_bytes)
{
    return std::make_shared<SqliteMemory>(path, limit_bytes);
}

std::string TranslationMemory::default_path()
{
    // Relative values of XDG_CACHE_HOME are invalid and ignored.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const std::string base = cache && cache[0] == '/' ? std::string(cache) : home_folder() + "/.cache";
    return base + "/墨禾/translations.sqlite";
}

} // namespace qj
