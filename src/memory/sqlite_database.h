#pragma once

// A thin owner of SQLite's C handles: a connection and its prepared statements are closed and finalized by
// their destructors, and bytes go in and out as BLOBs (std::string_view in, exact bytes out), never as text,
// so SQLite converts nothing. Results are SQLite's own codes (SQLITE_OK, SQLITE_ROW, SQLITE_DONE, …).

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace qj::sqlite {

class Database
{
public:
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() { close(); }

    /// Opens (creating it when missing) the file at `path` for reading and writing; the handle stays set even
    /// when opening fails, so `message()` can say why. Used by one thread at a time.
    int open(const std::string& path);
    void close();
    bool is_open() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    /// Runs statements that return no rows.
    int execute(const char* sql);
    /// Sets `value` to the first column of the first row of a one-value query (a pragma, a count).
    int single_integer(const char* sql, std::int64_t& value);
    /// Rows changed by the last statement.
    std::int64_t changes() const;
    /// Waits up to `milliseconds` for another connection's lock before a statement gives up as busy.
    void set_busy_timeout(int milliseconds);

    /// SQLite's message for the failure `result` on this connection, with the system's reason for a failure to
    /// open, read or write the file.
    std::string message(int result) const;
    bool in_transaction() const;
    bool read_only() const;

private:
    sqlite3* db_ = nullptr;
};

class Statement
{
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept
        : stmt_(other.stmt_)
    {
        other.stmt_ = nullptr;
    }
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    int prepare(const Database& db, const char* sql);
    bool is_prepared() const { return stmt_ != nullptr; }

    /// Parameters count from 1, as in SQL.
    void bind_blob(int index, std::string_view bytes);
    void bind_integer(int index, std::int64_t value);
    int step();
    /// Ready for the next use, with its parameters cleared.
    void reset();

    /// Columns count from 0. The bytes are valid until the next step or reset.
    std::string_view column_blob(int index) const;
    std::int64_t column_integer(int index) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace qj::sqlite
