#pragma once
// A thin owner of SQLite connections and statements for the browsers'
// databases. Values reach SQL only as bound parameters.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/url_history.h"

namespace tervalon::profiles::sql {

// How long a call waits for a lock another program holds before it gives up.
inline constexpr int kBusyWaitMs = 200;

class Stmt;

class Db {
public:
    Db() = default;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Db& operator=(Db&& other) noexcept {
        std::swap(db_, other.db_);
        return *this;
    }
    ~Db() { close(); }

    // Opens an existing file, never creating one; a writable one overwrites
    // what it deletes. The SQLite result code.
    int open(const std::filesystem::path& file, bool writable);
    // After a commit: no copy of a changed page stays in a write-ahead log.
    void forgetOldPages();
    void close();
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* get() const { return db_; }

    // Runs SQL without parameters (fixed texts only).
    int exec(const char* sql);
    // Attaches another existing file under a fixed schema name.
    int attach(const std::filesystem::path& file, const char* schema);
    // Whether a table exists in schema ("main" or an attached name).
    bool tableExists(const char* schema, std::string_view table);
    // Tables of schema whose names start with prefix (letters, digits and '_' only).
    std::vector<std::string> tablesStartingWith(const char* schema, std::string_view prefix);

private:
    sqlite3* db_ = nullptr;
};

class Stmt {
public:
    Stmt(Db& db, const char* sql);
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() { sqlite3_finalize(stmt_); }

    int status() const { return status_; }
    Stmt& bind(int index, std::string_view text);
    Stmt& bind(int index, std::int64_t value);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Runs to the end; SQLITE_DONE or an error code.
    int run();
    int reset() { return sqlite3_reset(stmt_); }
    std::string text(int column) const;
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int status_ = SQLITE_OK;
};

// The history store's result code for an SQLite result code.
HResult ToHResult(int sqliteCode);

// A "file:" URI naming a path (in its UTF-8 generic form), for opening it
// with URI parameters.
std::string FileUri(const std::filesystem::path& file, std::string_view query);

// One database to change, with others attached to the same connection so the
// change spans them in one transaction.
struct ChangeTarget {
    std::filesystem::path main;
    std::vector<std::pair<std::string, std::filesystem::path>> attached;  // fixed schema name, file
};

// Makes one change in every target, all or nothing: each target is opened,
// locked and changed inside its own transaction, and the transactions are
// committed only after every change succeeded. change gives an SQLite code.
// Result: the SQLite code of the first failure, or SQLITE_OK.
int ChangeAll(const std::vector<ChangeTarget>& targets, const std::function<int(Db&, std::size_t index)>& change);

}  // namespace tervalon::profiles::sql
