/*
 * Builds browser profiles on disk for the tests and reads them back through SQL: history and
 * cookie databases for Chromium and Firefox, single cache entries, and Firefox's list of profiles.
 * The database writers open their file through Connection, create the tables and issue BEGIN; the
 * rows follow, and a COMMIT ends the transaction, for cookies inside InsertCookies. The tables are
 * created without IF NOT EXISTS, so a second call on the same file throws. Cache entries are put
 * together byte by byte, with little-endian numbers for Chromium and big-endian ones for Firefox.
 */
#include "test_profiles.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/profiles/path_text.h"

namespace tervalon::profiles::testing {

namespace fs = std::filesystem;

// Creates the folder as well as naming it, because SQLite makes a missing database file but not a
// missing directory. Repeated calls are harmless.
fs::path TempHome::profile(const std::string& browser, const std::string& name) const {
    fs::path dir = userDataDir(browser) / name;
    fs::create_directories(dir);
    return dir;
}

namespace {

// Owns one SQLite handle for the length of a scope. Statements prepared on it have to be finalized
// before it goes, since sqlite3_close refuses to close a handle that still has some.
struct Connection {
    explicit Connection(const fs::path& file) {
        if (sqlite3_open(Utf8(file).c_str(), &db) != SQLITE_OK) throw std::runtime_error("open " + Utf8(file));
    }
    ~Connection() { sqlite3_close(db); }
    // Runs one or more statements separated by semicolons and stops at the first that fails,
    // throwing SQLite's message together with the SQL.
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The text is SQLite's memory, so it is copied before being freed; the throw comes
            // last.
            std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + sql);
        }
    }
    sqlite3* db = nullptr;
};

// A missing text becomes NULL, which is not the same as an empty string; this lets tests write
// rows without an address or a title.
void BindOptional(sqlite3_stmt* s, int index, const std::optional<std::string>& text) {
    if (text) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the row's string need not outlive
        // the call.
        sqlite3_bind_text(s, index, text->c_str(), -1, SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(s, index);
    }
}

// Inserts the rows (host ?1, name ?2, path ?3) and commits.
void InsertCookies(Connection& c, const char* sql, const std::vector<CookieRow>& rows) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(c.db, sql, -1, &s, nullptr);
    for (const CookieRow& r : rows) {
        // A statement that has been stepped must be reset before it takes new values; on the first
        // pass this does nothing.
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, r.host.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, r.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, r.path.c_str(), -1, SQLITE_TRANSIENT);
        // Both cookie tables have a unique constraint, so two rows with the same host, name and
        // path end up here.
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error("insert cookie");
    }
    sqlite3_finalize(s);
    c.exec("COMMIT");
}

}  // namespace

void WriteHistory(const fs::path& profileDir, const std::vector<UrlRow>& rows) {
    Connection c(profileDir / "History");
    c.exec(
        "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT, url LONGVARCHAR, title LONGVARCHAR, visit_count "
        "INTEGER DEFAULT 0 NOT NULL, typed_count INTEGER DEFAULT 0 NOT NULL, last_visit_time INTEGER NOT NULL, hidden "
        "INTEGER DEFAULT 0 NOT NULL);"
        "CREATE INDEX urls_url_index ON urls (url);"
        "CREATE TABLE visits(id INTEGER PRIMARY KEY AUTOINCREMENT, url INTEGER NOT NULL, visit_time INTEGER NOT NULL, "
        "from_visit INTEGER, transition INTEGER DEFAULT 0 NOT NULL, segment_id INTEGER, visit_duration INTEGER DEFAULT "
        "0 NOT NULL);"
        "CREATE INDEX visits_url_index ON visits (url);"
        "CREATE TABLE keyword_search_terms (keyword_id INTEGER NOT NULL, url_id INTEGER NOT NULL, term LONGVARCHAR NOT "
        "NULL, normalized_term LONGVARCHAR NOT NULL);"
        "CREATE TABLE visited_links(id INTEGER PRIMARY KEY AUTOINCREMENT, link_url_id INTEGER NOT NULL, top_level_url "
        "LONGVARCHAR NOT NULL, frame_url LONGVARCHAR NOT NULL, visit_count INTEGER DEFAULT 0 NOT NULL);"
        "CREATE TABLE segments (id INTEGER PRIMARY KEY, name VARCHAR, url_id INTEGER NON NULL);"
        "CREATE TABLE segment_usage (id INTEGER PRIMARY KEY, segment_id INTEGER NOT NULL, time_slot INTEGER NOT NULL, "
        "visit_count INTEGER DEFAULT 0 NOT NULL);"
        "BEGIN");
    // The statements are prepared only now because SQLite compiles them against tables that must
    // already exist. They are reused for each row, all inside the transaction begun above, which
    // spares a disk sync per insert.
    sqlite3_stmt* url = nullptr;
    sqlite3_prepare_v2(c.db,
                       "INSERT INTO urls (url, title, visit_count, typed_count, last_visit_time) VALUES (?1, ?2, ?3, "
                       "?4, ?5)",
                       -1, &url, nullptr);
    sqlite3_stmt* visit = nullptr;
    sqlite3_prepare_v2(c.db, "INSERT INTO visits (url, visit_time) VALUES (?1, ?2)", -1, &visit, nullptr);
    sqlite3_stmt* linked = nullptr;
    sqlite3_prepare_v2(c.db,
                       "INSERT INTO keyword_search_terms VALUES (1, ?1, 'term', 'term');"
                       "",
                       -1, &linked, nullptr);
    sqlite3_stmt* link = nullptr;
    sqlite3_prepare_v2(c.db, "INSERT INTO visited_links (link_url_id, top_level_url, frame_url) VALUES (?1, '', '')",
                       -1, &link, nullptr);
    sqlite3_stmt* segment = nullptr;
    sqlite3_prepare_v2(c.db, "INSERT INTO segments (name, url_id) VALUES ('s', ?1)", -1, &segment, nullptr);
    sqlite3_stmt* usage = nullptr;
    sqlite3_prepare_v2(c.db, "INSERT INTO segment_usage (segment_id, time_slot) VALUES (?1, 0)", -1, &usage, nullptr);
    for (const UrlRow& r : rows) {
        sqlite3_reset(url);
        BindOptional(url, 1, r.url);
        BindOptional(url, 2, r.title);
        sqlite3_bind_int64(url, 3, r.visits);
        sqlite3_bind_int64(url, 4, r.typedCount);
        sqlite3_bind_int64(url, 5, r.lastVisit);
        if (sqlite3_step(url) != SQLITE_DONE) throw std::runtime_error("insert url");
        // Read before any other insert, as each one on this connection replaces the value.
        const std::int64_t id = sqlite3_last_insert_rowid(c.db);
        for (std::int64_t v = 0; v < r.visits; ++v) {
            sqlite3_reset(visit);
            sqlite3_bind_int64(visit, 1, id);
            // Visits run backwards from the last one: three visits with a last visit of 10 get the
            // times 10, 9 and 8. The newest therefore agrees with last_visit_time in urls.
            sqlite3_bind_int64(visit, 2, r.lastVisit - v);
            sqlite3_step(visit);
        }
        // An address with no visits gets a row in urls and nothing in the tables that refer to it.
        if (r.visits > 0) {
            // The segment has to come last in this list: the usage row below takes its segment_id
            // from the last inserted rowid.
            for (sqlite3_stmt* s : {linked, link, segment}) {
                sqlite3_reset(s);
                sqlite3_bind_int64(s, 1, id);
                sqlite3_step(s);
            }
            sqlite3_reset(usage);
            sqlite3_bind_int64(usage, 1, sqlite3_last_insert_rowid(c.db));
            sqlite3_step(usage);
        }
    }
    // Must come before c is destroyed, for the handle to close.
    for (sqlite3_stmt* s : {url, visit, linked, link, segment, usage}) sqlite3_finalize(s);
    c.exec("COMMIT");
}

void WriteCookies(const fs::path& profileDir, const std::vector<CookieRow>& rows) {
    Connection c(profileDir / "Cookies");
    c.exec(
        "CREATE TABLE cookies(creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, top_frame_site_key TEXT NOT NULL, "
        "name TEXT NOT NULL, value TEXT NOT NULL, encrypted_value BLOB NOT NULL, path TEXT NOT NULL, expires_utc "
        "INTEGER NOT NULL);"
        // As the browser's: cookies are found by host first.
        "CREATE UNIQUE INDEX cookies_unique_index ON cookies(host_key, top_frame_site_key, name, path);"
        "BEGIN");
    // Columns that the tests don't vary get fixed values, as they are all declared NOT NULL.
    InsertCookies(c, "INSERT INTO cookies VALUES (0, ?1, '', ?2, 'v', x'', ?3, 0)", rows);
}

// Writes one entry under the name of its hash: 16 lowercase hex digits and "_0", so 1 becomes
// 0000000000000001_0. An entry with the same hash is overwritten.
fs::path WriteCacheEntry(const fs::path& cacheDataDir, std::uint64_t hash, const std::string& key) {
    fs::create_directories(cacheDataDir);
    char name[32];
    std::snprintf(name, sizeof name, "%016llx_0", static_cast<unsigned long long>(hash));
    const fs::path file = cacheDataDir / name;
    std::string bytes;
    // Appends the lowest byte first: put(5, 4) gives 05 00 00 00. Shifting by hand keeps the
    // layout the same on any machine.
    auto put = [&](std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(v >> (8 * i) & 0xff));
    };
    put(0xfcfb6d1ba7725c30ull, 8);  // magic
    put(5, 4);                      // version
    // The length tells a reader where the key ends. The fields ahead of the key take 8 + 4 + 4 + 4
    // + 4 bytes, so the key starts at offset 24.
    put(key.size(), 4);
    put(0x1234abcd, 4);  // key hash: not looked at
    put(0, 4);
    bytes += key;
    bytes += "HTTP/1.1 200 OK body";  // stream data behind the key
    put(0xf4fa6f45970d41d8ull, 8);    // end-of-stream record
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

std::string HttpKey(const std::string& url) {
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme + 3);
    const std::string site = url.substr(0, slash);
    return "1/0/_dk_" + site + " " + site + " " + url;
}

void WriteFirefoxPlaces(const fs::path& profileDir, const std::vector<UrlRow>& rows) {
    Connection c(profileDir / "places.sqlite");
    // The journal mode is set before BEGIN because SQLite cannot switch to WAL inside a
    // transaction.
    c.exec(
        "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, rev_host LONGVARCHAR, "
        "visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL, typed INTEGER DEFAULT 0 NOT NULL, "
        "frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER, guid TEXT, foreign_count INTEGER DEFAULT 0 "
        "NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL, origin_id INTEGER, recalc_frecency INTEGER NOT NULL DEFAULT "
        "0);"
        "CREATE TABLE moz_historyvisits (id INTEGER PRIMARY KEY, from_visit INTEGER, place_id INTEGER, visit_date "
        "INTEGER, visit_type INTEGER, session INTEGER, source INTEGER DEFAULT 0 NOT NULL, triggeringPlaceId INTEGER);"
        "CREATE TABLE moz_inputhistory (place_id INTEGER NOT NULL, input LONGVARCHAR NOT NULL, use_count INTEGER, "
        "PRIMARY KEY (place_id, input));"
        "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL, parent INTEGER, "
        "position INTEGER, title LONGVARCHAR);"
        "PRAGMA journal_mode = WAL;"
        "BEGIN");
    sqlite3_stmt* place = nullptr;
    sqlite3_prepare_v2(c.db,
                       "INSERT INTO moz_places (url, title, visit_count, typed, last_visit_date) VALUES (?1, ?2, ?3, "
                       "?4, ?5)",
                       -1, &place, nullptr);
    sqlite3_stmt* visit = nullptr;
    sqlite3_prepare_v2(c.db, "INSERT INTO moz_historyvisits (place_id, visit_date, visit_type) VALUES (?1, ?2, ?3)", -1,
                       &visit, nullptr);
    for (const UrlRow& r : rows) {
        sqlite3_reset(place);
        BindOptional(place, 1, r.url);
        BindOptional(place, 2, r.title);
        sqlite3_bind_int64(place, 3, r.visits);
        // Here typed is a flag rather than a count: a typedCount of 5 is stored as 1.
        sqlite3_bind_int64(place, 4, r.typedCount > 0 ? 1 : 0);
        sqlite3_bind_int64(place, 5, r.lastVisit);
        if (sqlite3_step(place) != SQLITE_DONE) throw std::runtime_error("insert place");
        const std::int64_t id = sqlite3_last_insert_rowid(c.db);
        for (std::int64_t v = 0; v < r.visits; ++v) {
            sqlite3_reset(visit);
            sqlite3_bind_int64(visit, 1, id);
            sqlite3_bind_int64(visit, 2, r.lastVisit - v);
            // All visits of a typed address get type 2, those of the others type 1, so the visits
            // agree with the flag in moz_places.
            sqlite3_bind_int64(visit, 3, r.typedCount > 0 ? 2 : 1);
            sqlite3_step(visit);
        }
    }
    sqlite3_finalize(place);
    sqlite3_finalize(visit);
    c.exec("COMMIT");
}

void WriteFirefoxCookies(const fs::path& profileDir, const std::vector<CookieRow>& rows) {
    Connection c(profileDir / "cookies.sqlite");
    c.exec(
        "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '', name TEXT, "
        "value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, creationTime INTEGER, isSecure "
        "INTEGER, isHttpOnly INTEGER, CONSTRAINT moz_uniqueid UNIQUE (name, host, path, originAttributes));"
        "PRAGMA journal_mode = WAL;"
        "BEGIN");
    // The parameters are out of order on purpose: name comes first in this column list, but
    // InsertCookies binds it as ?2.
    InsertCookies(c, "INSERT INTO moz_cookies (name, value, host, path) VALUES (?2, 'v', ?1, ?3)", rows);
}

fs::path WriteFirefoxCacheEntry(const fs::path& entriesDir, std::uint64_t hash, const std::string& key) {
    fs::create_directories(entriesDir);
    char name[48];
    // Always 40 uppercase hex digits: 24 zeros and then the 16 of the hash, which with the
    // terminator fits the buffer.
    std::snprintf(name, sizeof name, "%024llX%016llX", 0ULL, static_cast<unsigned long long>(hash));
    const fs::path file = entriesDir / name;
    std::string bytes = "HTTP body of the entry";
    // Taken before anything is appended, so it is the length of the body alone, 22 bytes. Written
    // again as the last field, it leads a reader from the end of the file to the metadata.
    const auto data = static_cast<std::uint32_t>(bytes.size());
    auto put = [&](std::uint32_t v) {
        // Highest byte first, the reverse of the Chromium writer: 22 becomes 00 00 00 16.
        for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<char>(v >> (8 * i) & 0xff));
    };
    put(0);                              // hash of the data
    bytes += "hh";                       // hash of its one chunk
    put(3);                              // version
    for (int i = 0; i < 5; ++i) put(0);  // fetch count, times, frecency, expiry
    put(static_cast<std::uint32_t>(key.size()));
    put(0);  // flags
    bytes += key;
    // The terminator follows the key but is not counted in the key size written above.
    bytes.push_back('\0');
    put(data);  // where the metadata starts
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

fs::path FirefoxProfile(const TempHome& home, const std::string& name) {
    const fs::path base = home.firefoxDir();
    const std::string path = home.firefoxPath(name);
    // Folds any dot segments in the listed path by text alone, without needing the folder to
    // exist; it is created next.
    const fs::path dir = (base / PathFromUtf8(path)).lexically_normal();
    fs::create_directories(dir);
    // Appending lets several calls build up one list. The section name is made of the length and
    // the name, for instance [Profile4work], so different names give different sections. Path is
    // written as listed, not normalised, for a reader to resolve.
    std::ofstream(base / "profiles.ini", std::ios::app)
        << "[Profile" << name.size() << name << "]\nName=" << name << "\nIsRelative=1\nPath=" << path << "\n";
    return dir;
}

// Gives the first column of each row as text, in the order of the query; further columns are
// ignored and NULL becomes "<null>".
std::vector<std::string> Query(const fs::path& file, const std::string& sql) {
    Connection c(file);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(c.db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sqlite3_errmsg(c.db)) + " in " + sql);
    std::vector<std::string> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // Copied right away, as the pointer is only valid until the next step.
        out.push_back(t ? t : "<null>");
    }
    sqlite3_finalize(s);
    return out;
}

// Without a GROUP BY, count(*) gives exactly one row, even for an empty table. A missing table
// throws in Query instead of counting as 0.
std::int64_t Count(const fs::path& file, const std::string& table) {
    return std::stoll(Query(file, "SELECT count(*) FROM \"" + table + "\"").at(0));
}

void Exec(const fs::path& file, const std::string& sql) {
    // The temporary connection closes at the end of the statement, so nothing stays open on the
    // file when the test goes on.
    Connection(file).exec(sql);
}

}  // namespace tervalon::profiles::testing
