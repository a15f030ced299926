#include "platform/profiles/sqlite_db.h"

#include <algorithm>
#include <cstdio>

namespace tervalon::profiles::sql {

int Db::open(const std::filesystem::path& file, bool writable) {
    close();
    const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    // Through a URI so that a path holding '?' or '#' still names one file.
    int rc = sqlite3_open_v2(FileUri(file, "").c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A file another program holds open sharing nothing (on Windows: a
        // sharing or lock violation, 32 or 33) is in use, not missing.
        const int why = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
        if ((rc & 0xff) == SQLITE_CANTOPEN && (why == 32 || why == 33)) rc = SQLITE_BUSY;
        close();
        return rc;
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, kBusyWaitMs);
    // What is deleted is overwritten, whatever the library's default; files
    // attached later take the setting over.
    if (writable && exec("PRAGMA secure_delete = ON") != SQLITE_OK) {
        close();
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

void Db::forgetOldPages() {
    // A write-ahead log keeps the pages as they were before the change until
    // it is checkpointed; every attached file's log is emptied.
    (void)exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void Db::close() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

int Db::exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

int Db::attach(const std::filesystem::path& file, const char* schema) {
    // mode=rw: a file that went away is not created anew.
    const std::string sql = std::string("ATTACH DATABASE ?1 AS ") + schema;
    Stmt s(*this, sql.c_str());
    s.bind(1, FileUri(file, "mode=rw"));
    return s.run() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db_);
}

bool Db::tableExists(const char* schema, std::string_view table) {
    const std::string sql = std::string("SELECT 1 FROM ") + schema + ".sqlite_master WHERE type='table' AND name=?1";
    Stmt s(*this, sql.c_str());
    s.bind(1, table);
    return s.step() == SQLITE_ROW;
}

std::vector<std::string> Db::tablesStartingWith(const char* schema, std::string_view prefix) {
    const std::string sql = std::string("SELECT name FROM ") + schema +
                            ".sqlite_master WHERE type='table' AND substr(name,1,length(?1))=?1 ORDER BY name";
    Stmt s(*this, sql.c_str());
    s.bind(1, prefix);
    std::vector<std::string> names;
    while (s.step() == SQLITE_ROW) {
        std::string name = s.text(0);
        // The names go into SQL as identifiers: only plain ones are taken.
        if (std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
            }))
            names.push_back(std::move(name));
    }
    return names;
}

Stmt::Stmt(Db& db, const char* sql) {
    status_ = db.isOpen() ? sqlite3_prepare_v2(db.get(), sql, -1, &stmt_, nullptr) : SQLITE_MISUSE;
    if (status_ == SQLITE_OK && stmt_ == nullptr) status_ = SQLITE_MISUSE;
}

Stmt& Stmt::bind(int index, std::string_view text) {
    if (stmt_ != nullptr) sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
    if (stmt_ != nullptr) sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

int Stmt::step() {
    if (stmt_ == nullptr) return status_ == SQLITE_OK ? SQLITE_MISUSE : status_;
    return sqlite3_step(stmt_);
}

int Stmt::run() {
    int rc;
    while ((rc = step()) == SQLITE_ROW) {
    }
    return rc;
}

std::string Stmt::text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (p == nullptr) return {};
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

HResult ToHResult(int sqliteCode) {
    switch (sqliteCode & 0xff) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return kSOk;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kESharingViolation;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return kEDatabaseCorrupt;
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
            return kEAccessDenied;
        case SQLITE_CANTOPEN:
            return kEFileNotFound;
        default:
            return kEFail;
    }
}

std::string FileUri(const std::filesystem::path& file, std::string_view query) {
    std::string uri = "file:";
    const std::u8string generic = file.generic_u8string();
    for (const char8_t byte : generic) {
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    if (!query.empty()) {
        uri += '?';
        uri += query;
    }
    return uri;
}

int ChangeAll(const std::vector<ChangeTarget>& targets, const std::function<int(Db&, std::size_t)>& change) {
    std::vector<Db> open(targets.size());
    int failure = SQLITE_OK;
    std::size_t begun = 0;
    for (std::size_t i = 0; i < targets.size() && failure == SQLITE_OK; ++i) {
        Db& db = open[i];
        failure = db.open(targets[i].main, true);
        for (const auto& [schema, file] : targets[i].attached) {
            if (failure == SQLITE_OK) failure = db.attach(file, schema.c_str());
        }
        // EXCLUSIVE: every file of the connection is locked before the first
        // change, so the commit later cannot be refused by a reader.
        if (failure == SQLITE_OK) failure = db.exec("BEGIN EXCLUSIVE");
        if (failure != SQLITE_OK) break;
        begun = i + 1;
        failure = change(db, i);
    }
    if (failure != SQLITE_OK) {
        for (std::size_t i = 0; i < begun; ++i) open[i].exec("ROLLBACK");
        return failure;
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const int rc = open[i].exec("COMMIT");
        if (rc != SQLITE_OK) {
            // Only possible when the disk fails under us; the rest is undone.
            for (std::size_t j = i; j < targets.size(); ++j) open[j].exec("ROLLBACK");
            return rc;
        }
    }
    for (Db& db : open) db.forgetOldPages();
    return SQLITE_OK;
}

}  // namespace tervalon::profiles::sql
