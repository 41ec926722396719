/*
 * Wraps SQLite's connection and statement handles. Every call checks for a missing handle or goes
 * through SQLite. A `Statement` is prepared against a `Database` and then used in bind, step and
 * reset cycles. `single_integer` builds a short-lived statement for one-value queries. `message`
 * turns result codes into text.
 */
#include "memory/sqlite_database.h"

#include <cstring>

#include <sqlite3.h>

namespace qj::sqlite {

int Database::open(const std::string& path)
{
    // Reopening first closes the earlier connection, so its handle is not lost.
    close();
    // The caller serializes every use of the connection, so SQLite's own mutex is not needed.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    return sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
}

void Database::close()
{
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

int Database::execute(const char* sql)
{
    // With no connection, the result is SQLITE_MISUSE rather than a call on a null handle.
    return db_ ? sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) : SQLITE_MISUSE;
}

int Database::single_integer(const char* sql, std::int64_t& value)
{
    Statement statement;
    int result = statement.prepare(*this, sql);
    if (result != SQLITE_OK)
        return result;
    result = statement.step();
    // A query that yields no row returns SQLITE_EMPTY, so a caller can tell "no value" apart from
    // SQLITE_OK. Only the first row's first column is read.
    if (result != SQLITE_ROW)
        return result == SQLITE_DONE ? SQLITE_EMPTY : result;
    value = statement.column_integer(0);
    return SQLITE_OK;
}

std::int64_t Database::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

void Database::set_busy_timeout(int milliseconds)
{
    if (db_)
        sqlite3_busy_timeout(db_, milliseconds);
}

std::string Database::message(int result) const
{
    if (!db_)
        return sqlite3_errstr(result);
    std::string text = sqlite3_errmsg(db_);
    // Extended codes keep the primary code in the low byte. For example, SQLITE_IOERR_READ (266) &
    // 0xff gives SQLITE_IOERR (10).
    const int primary = result & 0xff;
    const int system_error = sqlite3_system_errno(db_);
    if ((primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR) && system_error != 0) {
        const std::string reason = std::strerror(system_error);
        // The system's reason is added only when SQLite's message does not already contain it.
        if (text.find(reason) == std::string::npos)
            text += ": " + reason;
    }
    return text;
}

bool Database::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

// Any result other than 1 counts as writable, including -1 for no "main" database.
bool Database::read_only() const { return db_ && sqlite3_db_readonly(db_, "main") == 1; }

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

int Statement::prepare(const Database& db, const char* sql)
{
    // The earlier statement is finalized before preparing again. If preparing fails, `stmt_` stays
    // null.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    if (!db.handle())
        return SQLITE_MISUSE;
    return sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
}

void Statement::bind_blob(int index, std::string_view bytes)
{
    // A null pointer would bind NULL; an empty value is a zero-length BLOB.
    static const char empty = 0;
    // With SQLITE_STATIC, SQLite keeps the caller's pointer instead of a copy. The bytes must
    // therefore outlive the step and stay valid until `reset` clears the binding.
    sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &empty : bytes.data(), bytes.size(), SQLITE_STATIC);
}

void Statement::bind_integer(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

int Statement::step() { return sqlite3_step(stmt_); }

void Statement::reset()
{
    sqlite3_reset(stmt_);
    // Clearing the bindings after the reset leaves no parameter pointing at caller bytes that may
    // be gone by the next use.
    sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::column_blob(int index) const
{
    const void* bytes = sqlite3_column_blob(stmt_, index);
    const int size = sqlite3_column_bytes(stmt_, index);
    // A NULL column and a zero-length BLOB both come back as an empty view.
    if (!bytes || size <= 0)
        return {};
    return { static_cast<const char*>(bytes), static_cast<std::size_t>(size) };
}

std::int64_t Statement::column_integer(int index) const { return sqlite3_column_int64(stmt_, index); }

} // namespace qj::sqlite
