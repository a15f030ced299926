#include "platform/linux/profiles/profile_history_store.h"

#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "platform/linux/profiles/sqlite_db.h"

namespace tervalon::linux_layer {

namespace fs = std::filesystem;

namespace {

// A tick is 100 nanoseconds, the unit of FileTime.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 134,774 days of 86,400 seconds: 369 years with 89 leap days.
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
// The browsers keep history for 90 days; a record's expiry is told from that.
constexpr std::int64_t kHistoryDays = 90;
// The record's flag for a page that was shown in a tab of its own.
constexpr std::uint32_t kStatUrlTopLevel = 0x2;

// A time with its top bit set comes out negative; the calendar conversions below refuse such
// values.
std::int64_t Ticks(const FileTime& t) {
    return static_cast<std::int64_t>((std::uint64_t{t.high} << 32) | t.low);
}

FileTime FromTicks(std::int64_t ticks) {
    const auto u = static_cast<std::uint64_t>(ticks);
    return {static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(u >> 32)};
}

// The calendar's first day of file times, and the day automation dates count from.
constexpr std::chrono::sys_days kFileTimeEpoch = std::chrono::year{1601} / std::chrono::January / 1;
// Counting from 30 December makes 1 January 1900 day 2.
constexpr std::chrono::sys_days kVariantTimeEpoch = std::chrono::year{1899} / std::chrono::December / 30;

bool FileExists(const fs::path& p) {
    return ::access(p.c_str(), F_OK) == 0;
}

// The column's own text lasts only until the statement moves on, so the caller gets a copy. It
// comes from malloc because taskMemFree releases it with free. Null means an SQL NULL or a lack of
// memory.
char16_t* CopyText16(sqlite3_stmt* stmt, int column) {
    const void* text = sqlite3_column_text16(stmt, column);
    if (text == nullptr) return nullptr;
    // Asked after the text, so that the size is that of the UTF-16 form just made. It leaves out
    // the terminator, for which the allocation adds one unit.
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes16(stmt, column));
    auto* copy = static_cast<char16_t*>(std::malloc(bytes + sizeof(char16_t)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, bytes);
    copy[bytes / sizeof(char16_t)] = u'\0';
    return copy;
}

bool AnyBrowserRunning(const std::vector<HistoryFile>& files) {
    for (const HistoryFile& f : files) {
        if (BrowserRunning(f.userDataDir)) return true;
    }
    return false;
}

// Tables of History tied to a visit, by the column holding the visit's id.
struct Keyed {
    const char* table;
    const char* column;
};
// cluster_visit_duplicates is listed twice because a visit can stand in either of its two columns.
constexpr Keyed kVisitKeyed[] = {{"visit_source", "id"},
                                 {"content_annotations", "visit_id"},
                                 {"context_annotations", "visit_id"},
                                 {"clusters_and_visits", "visit_id"},
                                 {"cluster_visit_duplicates", "visit_id"},
                                 {"cluster_visit_duplicates", "duplicate_visit_id"}};
// Tables of History tied to an address, by the column holding the urls id.
constexpr Keyed kUrlKeyed[] = {
    {"keyword_search_terms", "url_id"}, {"visited_links", "link_url_id"}, {"segments", "url_id"}};

// Everything of History that records where the user went.
constexpr const char* kHistoryTables[] = {"urls",
                                          "visits",
                                          "visit_source",
                                          "keyword_search_terms",
                                          "visited_links",
                                          "segments",
                                          "segment_usage",
                                          "content_annotations",
                                          "context_annotations",
                                          "clusters",
                                          "clusters_and_visits",
                                          "cluster_keywords",
                                          "cluster_visit_duplicates"};

// A statement that ended and one that gave a row both count as success, so callers can compare
// with SQLITE_OK alone.
int Done(int rc) {
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

int DeleteAllOf(sql::Db& db, const char* schema, const std::string& table) {
    const std::string sql = std::string("DELETE FROM ") + schema + ".\"" + table + "\"";
    sql::Stmt s(db, sql.c_str());
    return Done(s.run());
}

class HistoryEnum : public EnumStatUrl {
public:
    HResult open(const std::vector<HistoryFile>& files) {
        for (const HistoryFile& f : files) {
            sql::Db db;
            int rc = db.open(f.file, false);
            // A read transaction: the whole listing is one picture of the file.
            if (rc == SQLITE_OK) rc = db.exec("BEGIN");
            if (rc == SQLITE_OK) rc = db.exec("SELECT count(*) FROM sqlite_master");
            if (rc != SQLITE_OK) return sql::ToHResult(rc);
            if (db.tableExists("main", "urls")) dbs_.push_back(std::move(db));
        }
        return kSOk;
    }

    // Also rewinds: dropping the statement and returning to the first database makes next() start
    // again, with the new prefix. A null prefix lists everything.
    HResult setFilter(const char16_t* prefix, std::uint32_t /*flags*/) override {
        prefix_ = prefix != nullptr ? std::optional<std::string>(toUtf8(prefix)) : std::nullopt;
        stmt_.reset();
        current_ = 0;
        return kSOk;
    }

    HResult next(StatUrl& record, std::uint32_t& fetched) override {
        fetched = 0;
        while (current_ < dbs_.size()) {
            if (!stmt_) {
                stmt_ = std::make_unique<sql::Stmt>(dbs_[current_],
                                                    "SELECT url, title, last_visit_time, hidden FROM urls "
                                                    "WHERE ?1 IS NULL OR substr(url, 1, length(?1)) = ?1 ORDER BY id");
                if (stmt_->status() != SQLITE_OK) return Fail(stmt_->status());
                if (prefix_) stmt_->bind(1, *prefix_);
            }
            const int rc = stmt_->step();
            if (rc == SQLITE_ROW) {
                sqlite3_stmt* s = stmt_->get();
                record.pwcsUrl = CopyText16(s, 0);
                record.pwcsTitle = sqlite3_column_bytes(s, 1) > 0 ? CopyText16(s, 1) : nullptr;
                const std::int64_t visited = sqlite3_column_int64(s, 2);
                record.ftLastVisited = FileTimeFromBrowserTime(visited);
                record.ftLastUpdated = record.ftLastVisited;
                record.ftExpires =
                    visited > 0 ? FileTimeFromBrowserTime(visited + kHistoryDays * 86'400'000'000LL) : FileTime{};
                record.dwFlags = sqlite3_column_int64(s, 3) == 0 ? kStatUrlTopLevel : 0;
                fetched = 1;
                return kSOk;
            }
            if (rc != SQLITE_DONE) return Fail(rc);
            stmt_.reset();
            ++current_;
        }
        return kSFalse;
    }

private:
    // An SQLite code that maps to a non-failure is replaced by kEFail, so that an error cannot
    // pass for a record or for the end of the list.
    static HResult Fail(int rc) {
        const HResult hr = sql::ToHResult(rc);
        return Failed(hr) ? hr : kEFail;
    }

    std::vector<sql::Db> dbs_;
    std::optional<std::string> prefix_;
    // Declared after dbs_ and so destroyed before it: the statement is gone before its connection
    // closes.
    std::unique_ptr<sql::Stmt> stmt_;
    std::size_t current_ = 0;
};

class ProfileHistoryStg : public UrlHistoryStg {
public:
    explicit ProfileHistoryStg(std::vector<HistoryFile> files) : files_(std::move(files)) {}

    HResult addUrl(const Text& url, const Text& title, std::uint32_t /*flags*/) override {
        if (files_.empty()) return kEFileNotFound;
        // New addresses go to the first profile, the browser's default one.
        const std::vector<HistoryFile> target{files_.front()};
        if (AnyBrowserRunning(target)) return kESharingViolation;
        const std::string u = toUtf8(url);
        const std::string t = toUtf8(title);
        const std::int64_t now = BrowserTimeNow();
        return Change(target, {}, [&](sql::Db& db, std::size_t) {
            sql::Stmt update(db, "UPDATE urls SET title = ?2, last_visit_time = ?3 WHERE url = ?1");
            update.bind(1, u).bind(2, t).bind(3, now);
            if (const int rc = Done(update.run()); rc != SQLITE_OK) return rc;
            if (sqlite3_changes(db.get()) > 0) return SQLITE_OK;
            sql::Stmt insert(db,
                             "INSERT INTO urls (url, title, visit_count, typed_count, last_visit_time, hidden) "
                             "VALUES (?1, ?2, 0, 0, ?3, 0)");
            insert.bind(1, u).bind(2, t).bind(3, now);
            return Done(insert.run());
        });
    }

    HResult deleteUrl(const Text& url, std::uint32_t /*flags*/) override {
        if (AnyBrowserRunning(files_)) return kESharingViolation;
        const std::string u = toUtf8(url);
        return Change(files_, {}, [&](sql::Db& db, std::size_t) {
            if (!db.tableExists("main", "urls")) return SQLITE_OK;
            const bool visits = db.tableExists("main", "visits");
            const std::string ids = "(SELECT id FROM urls WHERE url = ?1)";
            std::vector<std::string> statements;
            if (visits) {
                for (const Keyed& k : kVisitKeyed) {
                    if (db.tableExists("main", k.table))
                        statements.push_back(std::string("DELETE FROM ") + k.table + " WHERE " + k.column +
                                             " IN (SELECT id FROM visits WHERE url IN " + ids + ")");
                }
                statements.push_back("DELETE FROM visits WHERE url IN " + ids);
            }
            if (db.tableExists("main", "segments") && db.tableExists("main", "segment_usage"))
                statements.push_back(
                    "DELETE FROM segment_usage WHERE segment_id IN (SELECT id FROM segments WHERE "
                    "url_id IN " +
                    ids + ")");
            for (const Keyed& k : kUrlKeyed) {
                if (db.tableExists("main", k.table))
                    statements.push_back(std::string("DELETE FROM ") + k.table + " WHERE " + k.column + " IN " + ids);
            }
            statements.push_back("DELETE FROM urls WHERE url = ?1");
            for (const std::string& text : statements) {
                sql::Stmt s(db, text.c_str());
                s.bind(1, u);
                if (const int rc = Done(s.run()); rc != SQLITE_OK) return rc;
            }
            return SQLITE_OK;
        });
    }

    HResult enumUrls(std::unique_ptr<EnumStatUrl>& enumerator) override {
        auto e = std::make_unique<HistoryEnum>();
        if (const HResult hr = e->open(files_); Failed(hr)) return hr;
        enumerator = std::move(e);
        return kSOk;
    }

    HResult clearHistory() override {
        if (AnyBrowserRunning(files_)) return kESharingViolation;
        // Besides History: the address bar's shortcuts, the new tab page's top
        // sites and the predictor that learns from typed addresses.
        const std::vector<std::pair<std::string, std::string>> others = {
            {"shortcuts", "Shortcuts"}, {"topsites", "Top Sites"}, {"predictor", "Network Action Predictor"}};
        return Change(files_, others, [&](sql::Db& db, std::size_t) {
            for (const char* table : kHistoryTables) {
                if (!db.tableExists("main", table)) continue;
                if (const int rc = DeleteAllOf(db, "main", table); rc != SQLITE_OK) return rc;
            }
            for (const auto& [schema, file] : others) {
                if (!AttachedHere(db, schema)) continue;
                std::vector<std::string> tables;
                if (schema == "shortcuts") tables = {"omni_box_shortcuts"};
                if (schema == "topsites") tables = {"top_sites"};
                if (schema == "predictor") {
                    tables = db.tablesStartingWith("predictor", "resource_prefetch_predictor_");
                    tables.insert(tables.begin(), "network_action_predictor");
                }
                for (const std::string& table : tables) {
                    if (!db.tableExists(schema.c_str(), table)) continue;
                    if (const int rc = DeleteAllOf(db, schema.c_str(), table); rc != SQLITE_OK) return rc;
                }
            }
            return SQLITE_OK;
        });
    }

private:
    static bool AttachedHere(sql::Db& db, const std::string& schema) {
        sql::Stmt s(db, "SELECT 1 FROM pragma_database_list WHERE name = ?1");
        s.bind(1, schema);
        return s.step() == SQLITE_ROW;
    }

    // One change in every History (with those of the other files of its
    // profile that exist), all of it or none of it.
    static HResult Change(const std::vector<HistoryFile>& files,
                          const std::vector<std::pair<std::string, std::string>>& others,
                          const std::function<int(sql::Db&, std::size_t)>& change) {
        std::vector<sql::ChangeTarget> targets;
        for (const HistoryFile& f : files) {
            sql::ChangeTarget t{f.file, {}};
            for (const auto& [schema, name] : others) {
                const fs::path other = f.profileDir / name;
                if (FileExists(other)) t.attached.emplace_back(schema, other);
            }
            targets.push_back(std::move(t));
        }
        const int rc = sql::ChangeAll(targets, change);
        const HResult hr = sql::ToHResult(rc);
        return rc == SQLITE_OK ? kSOk : (Failed(hr) ? hr : kEFail);
    }

    std::vector<HistoryFile> files_;
};

}  // namespace

FileTime FileTimeFromBrowserTime(std::int64_t microseconds) {
    // Zero and negative values mean no date and give an empty FileTime. The upper bound keeps the
    // multiplication by 10, from microseconds to ticks, from overflowing.
    if (microseconds <= 0 || microseconds > INT64_MAX / 10) return {};
    return FromTicks(microseconds * 10);
}

std::int64_t BrowserTimeFromFileTime(const FileTime& time) {
    // Ten ticks make a microsecond and the remainder is dropped: 19 ticks give 1.
    return Ticks(time) / 10;
}

std::int64_t BrowserTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Seconds are moved to the 1601 count before scaling; the nanoseconds are cut down to whole
    // microseconds.
    return (static_cast<std::int64_t>(ts.tv_sec) + kSecondsFrom1601To1970) * 1'000'000 + ts.tv_nsec / 1000;
}

std::vector<HistoryFile> HistoryFilesOf(const std::vector<BrowserProfile>& profiles) {
    std::vector<HistoryFile> files;
    for (const BrowserProfile& p : profiles) {
        fs::path file = p.dir / "History";
        if (FileExists(file)) files.push_back({std::move(file), p.userDataDir, p.dir});
    }
    return files;
}

ProfileHistoryStore::ProfileHistoryStore() : ProfileHistoryStore(BrowserHomesFromEnvironment()) {}

ProfileHistoryStore::ProfileHistoryStore(BrowserHomes homes) : homes_(std::move(homes)) {}

HResult ProfileHistoryStore::create(std::unique_ptr<UrlHistoryStg>& store) {
    store = std::make_unique<ProfileHistoryStg>(HistoryFilesOf(FindBrowserProfiles(homes_)));
    return kSOk;
}

void ProfileHistoryStore::taskMemFree(void* memory) {
    // Counterpart of the malloc in CopyText16; new and delete must not be mixed in on either side.
    std::free(memory);
}

bool ProfileHistoryStore::fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) {
    const std::int64_t ticks = Ticks(utc);
    if (ticks < 0) return false;
    // Serves just to find the offset, so the lost fraction of a second does no harm: the offset is
    // added to the full tick count below. Times before 1970 give negative seconds.
    const time_t seconds = static_cast<time_t>(ticks / kTicksPerSecond - kSecondsFrom1601To1970);
    tm fields{};
    if (localtime_r(&seconds, &fields) == nullptr) return false;
    // The local wall-clock time read as if it were UTC gives the zone's offset then.
    const std::int64_t offset = static_cast<std::int64_t>(timegm(&fields)) - static_cast<std::int64_t>(seconds);
    // The offset is the one in force at that time, daylight saving included: at two hours ahead of
    // UTC it is 7,200 seconds, or 72'000'000'000 ticks.
    const std::int64_t shifted = ticks + offset * kTicksPerSecond;
    // A time in the first hours of 1601 can fall below zero in a zone behind UTC, and FileTime
    // cannot hold that.
    if (shifted < 0) return false;
    local = FromTicks(shifted);
    return true;
}

bool ProfileHistoryStore::fileTimeToSystemTime(const FileTime& time, SystemTime& out) {
    const std::int64_t ticks = Ticks(time);
    if (ticks < 0) return false;
    // Splits the time into whole days, for the calendar, and the ticks since midnight, for the
    // clock fields.
    const std::int64_t days = ticks / kTicksPerDay;
    const std::int64_t rest = ticks % kTicksPerDay;
    const std::chrono::sys_days date = kFileTimeEpoch + std::chrono::days{days};
    const std::chrono::year_month_day civil{date};
    // The last year a Windows system time can hold. The largest tick count reaches into 30828, so
    // the limit can be met.
    if (static_cast<int>(civil.year()) > 30827) return false;
    out.year = static_cast<std::uint16_t>(static_cast<int>(civil.year()));
    out.month = static_cast<std::uint16_t>(static_cast<unsigned>(civil.month()));
    out.day = static_cast<std::uint16_t>(static_cast<unsigned>(civil.day()));
    // Sunday is 0; day zero, 1 January 1601, was a Monday and gives 1.
    out.dayOfWeek = static_cast<std::uint16_t>(std::chrono::weekday{date}.c_encoding());
    // For 13:05:07.250 the rest is 471'072'500'000 ticks: 13 whole hours, 785 minutes of which 5
    // remain past the hour, 47,107 seconds leaving 7, and 47,107,250 milliseconds leaving 250.
    out.hour = static_cast<std::uint16_t>(rest / (3600 * kTicksPerSecond));
    out.minute = static_cast<std::uint16_t>(rest / (60 * kTicksPerSecond) % 60);
    out.second = static_cast<std::uint16_t>(rest / kTicksPerSecond % 60);
    out.milliseconds = static_cast<std::uint16_t>(rest / 10'000 % 1000);
    return true;
}

bool ProfileHistoryStore::systemTimeToVariantTime(const SystemTime& t, double& out) {
    // Automation dates cover the years 100 to 9999. A month or day number
    // must fit the calendar's types before they can judge it.
    if (t.year < 100 || t.year > 9999 || t.month > 12 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59)
        return false;
    const std::chrono::year_month_day date{std::chrono::year{t.year}, std::chrono::month{t.month},
                                           std::chrono::day{t.day}};
    // Catches what the ranges above let through: month 0, day 0 and days the month lacks, such as
    // 30 February.
    if (!date.ok()) return false;
    // Negative before the epoch. 1 January 1900 at 06:00 gives 2.25, while 29 December 1899 at
    // 18:00 is day -1 with a fraction of 0.75 and gives -1.75.
    const std::int64_t days = (std::chrono::sys_days{date} - kVariantTimeEpoch).count();
    // Whole seconds: the milliseconds are not part of the date.
    const double fraction = (t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0;
    // Before the epoch the day counts down while the time of day still counts up.
    out = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return true;
}

}  // namespace tervalon::linux_layer
