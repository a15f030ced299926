#include "platform/profiles/profile_history_store.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "platform/profiles/sqlite_db.h"

namespace tervalon::profiles {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
// The browsers keep history for 90 days; a record's expiry is told from that.
constexpr std::int64_t kHistoryDays = 90;
// The record's flag for a page that was shown in a tab of its own.
constexpr std::uint32_t kStatUrlTopLevel = 0x2;

std::int64_t Ticks(const FileTime& t) {
    return static_cast<std::int64_t>((std::uint64_t{t.high} << 32) | t.low);
}

FileTime FromTicks(std::int64_t ticks) {
    const auto u = static_cast<std::uint64_t>(ticks);
    return {static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(u >> 32)};
}

// The calendar's first day of file times, and the day automation dates count from.
constexpr std::chrono::sys_days kFileTimeEpoch = std::chrono::year{1601} / std::chrono::January / 1;
constexpr std::chrono::sys_days kVariantTimeEpoch = std::chrono::year{1899} / std::chrono::December / 30;

char16_t* CopyText16(ProfileSystem& system, sqlite3_stmt* stmt, int column) {
    const void* text = sqlite3_column_text16(stmt, column);
    if (text == nullptr) return nullptr;
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes16(stmt, column));
    auto* copy = static_cast<char16_t*>(system.allocText(bytes + sizeof(char16_t)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, bytes);
    copy[bytes / sizeof(char16_t)] = u'\0';
    return copy;
}

// Firefox counts microseconds from 1970, the others from 1601.
constexpr std::int64_t kFirefoxToBrowserTime = kSecondsFrom1601To1970 * 1'000'000;

// Tables of History tied to a visit, by the column holding the visit's id.
struct Keyed {
    const char* table;
    const char* column;
};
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
                                          "cluster_visit_duplicates",
                                          "journeys",
                                          "journey_history_entries",
                                          "journey_continuation_queries"};

// The other files of a Chromium-family profile that a clear of the history
// reaches, attached under these names: the address bar's shortcuts, the new
// tab page's top sites, the predictor that learns from typed addresses, and
// the page addresses behind the site icons.
const std::vector<std::pair<std::string, std::string>> kChromiumOthers = {{"shortcuts", "Shortcuts"},
                                                                          {"topsites", "Top Sites"},
                                                                          {"predictor", "Network Action Predictor"},
                                                                          {"favicons", "Favicons"}};
const std::vector<std::pair<std::string, std::string>> kFirefoxOthers = {{"favicons", "favicons.sqlite"}};

// Tables of a Firefox places.sqlite that record visits, by the column
// holding the address's place id; the first is keyed by visit.
constexpr const char* kFirefoxVisitTables[] = {"moz_historyvisits_extra", "moz_historyvisits", "moz_inputhistory",
                                               "moz_places_metadata", "moz_newtab_shortcuts_interaction"};
// Tables that keep what was searched or seen without naming a place.
constexpr const char* kFirefoxUnkeyedTables[] = {"moz_places_metadata_search_queries", "moz_previews_tombstones"};

int Done(int rc) {
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

int DeleteAllOf(sql::Db& db, const char* schema, const std::string& table) {
    if (!db.tableExists(schema, table)) return SQLITE_OK;
    const std::string sql = std::string("DELETE FROM ") + schema + ".\"" + table + "\"";
    sql::Stmt s(db, sql.c_str());
    return Done(s.run());
}

// Runs fixed SQL texts in order, each with the same bound value (if any).
int RunAll(sql::Db& db, const std::vector<std::string>& statements, const std::string* value = nullptr) {
    for (const std::string& text : statements) {
        sql::Stmt s(db, text.c_str());
        if (value != nullptr) s.bind(1, *value);
        if (const int rc = Done(s.run()); rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

bool AttachedHere(sql::Db& db, const std::string& schema) {
    sql::Stmt s(db, "SELECT 1 FROM pragma_database_list WHERE name = ?1");
    s.bind(1, schema);
    return s.step() == SQLITE_ROW;
}

bool ColumnExists(sql::Db& db, const char* table, const char* column) {
    sql::Stmt s(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    s.bind(1, std::string_view(table)).bind(2, std::string_view(column));
    return s.step() == SQLITE_ROW;
}

// Firefox: forgets the visits of the addresses that `which` (a fixed
// condition on moz_places, "1" for all, or one using ?1) selects. An address
// that is bookmarked stays, without its visits; the others go, with their
// origins and the icons of their pages.
int ForgetFirefox(sql::Db& db, const std::string& which, const std::string* value) {
    if (!db.tableExists("main", "moz_places")) return SQLITE_OK;
    const std::string ids = "(SELECT id FROM moz_places WHERE " + which + ")";
    const bool all = which == "1";
    std::vector<std::string> statements;
    for (const char* table : kFirefoxVisitTables) {
        if (!db.tableExists("main", table)) continue;
        if (all) {
            statements.push_back(std::string("DELETE FROM ") + table);
        } else if (std::string_view(table) == "moz_historyvisits_extra") {
            statements.push_back(
                "DELETE FROM moz_historyvisits_extra WHERE visit_id IN (SELECT id FROM moz_historyvisits WHERE "
                "place_id IN " +
                ids + ")");
        } else {
            statements.push_back(std::string("DELETE FROM ") + table + " WHERE place_id IN " + ids);
        }
    }
    for (const char* table : kFirefoxUnkeyedTables) {
        if (all && db.tableExists("main", table)) statements.push_back(std::string("DELETE FROM ") + table);
    }
    if (db.tableExists("main", "moz_annos"))
        statements.push_back("DELETE FROM moz_annos WHERE place_id IN (SELECT id FROM moz_places WHERE (" + which +
                             ") AND foreign_count = 0)");
    if (db.tableExists("main", "moz_places_extra"))
        statements.push_back("DELETE FROM moz_places_extra WHERE place_id IN (SELECT id FROM moz_places WHERE (" +
                             which + ") AND foreign_count = 0)");
    std::string reset = "UPDATE moz_places SET visit_count = 0, last_visit_date = NULL, typed = 0";
    if (ColumnExists(db, "moz_places", "recalc_frecency")) reset += ", recalc_frecency = 1";
    statements.push_back(reset + " WHERE " + which);
    statements.push_back("DELETE FROM moz_places WHERE (" + which + ") AND foreign_count = 0");
    if (db.tableExists("main", "moz_origins"))
        statements.push_back(
            "DELETE FROM moz_origins WHERE id NOT IN (SELECT origin_id FROM moz_places WHERE origin_id IS NOT NULL)");
    if (const int rc = RunAll(db, statements, value); rc != SQLITE_OK) return rc;
    if (!AttachedHere(db, "favicons") || !db.tableExists("favicons", "moz_pages_w_icons")) return SQLITE_OK;
    // Icons stay for the pages still known (bookmarks); the others' addresses go.
    std::vector<std::string> icons = {
        "DELETE FROM favicons.moz_pages_w_icons WHERE page_url NOT IN (SELECT url FROM main.moz_places WHERE url "
        "IS NOT NULL)"};
    if (db.tableExists("favicons", "moz_icons_to_pages")) {
        icons.push_back(
            "DELETE FROM favicons.moz_icons_to_pages WHERE page_id NOT IN (SELECT id FROM "
            "favicons.moz_pages_w_icons)");
        if (db.tableExists("favicons", "moz_icons"))
            icons.push_back(
                "DELETE FROM favicons.moz_icons WHERE id NOT IN (SELECT icon_id FROM favicons.moz_icons_to_pages)");
    }
    return RunAll(db, icons);
}

int ClearChromium(sql::Db& db) {
    for (const char* table : kHistoryTables) {
        if (const int rc = DeleteAllOf(db, "main", table); rc != SQLITE_OK) return rc;
    }
    for (const auto& [schema, file] : kChromiumOthers) {
        if (!AttachedHere(db, schema)) continue;
        std::vector<std::string> tables;
        if (schema == "shortcuts") tables = {"omni_box_shortcuts"};
        if (schema == "topsites") tables = {"top_sites"};
        if (schema == "favicons") tables = {"icon_mapping", "favicon_bitmaps", "favicons"};
        if (schema == "predictor") {
            tables = db.tablesStartingWith("predictor", "resource_prefetch_predictor_");
            tables.insert(tables.begin(), "network_action_predictor");
        }
        for (const std::string& table : tables) {
            if (const int rc = DeleteAllOf(db, schema.c_str(), table); rc != SQLITE_OK) return rc;
        }
    }
    return SQLITE_OK;
}

int ForgetChromiumUrl(sql::Db& db, const std::string& url) {
    if (!db.tableExists("main", "urls")) return SQLITE_OK;
    const std::string ids = "(SELECT id FROM urls WHERE url = ?1)";
    std::vector<std::string> statements;
    if (db.tableExists("main", "visits")) {
        for (const Keyed& k : kVisitKeyed) {
            if (db.tableExists("main", k.table))
                statements.push_back(std::string("DELETE FROM ") + k.table + " WHERE " + k.column +
                                     " IN (SELECT id FROM visits WHERE url IN " + ids + ")");
        }
        statements.push_back("DELETE FROM visits WHERE url IN " + ids);
    }
    if (db.tableExists("main", "segments") && db.tableExists("main", "segment_usage"))
        statements.push_back("DELETE FROM segment_usage WHERE segment_id IN (SELECT id FROM segments WHERE url_id IN " +
                             ids + ")");
    for (const Keyed& k : kUrlKeyed) {
        if (db.tableExists("main", k.table))
            statements.push_back(std::string("DELETE FROM ") + k.table + " WHERE " + k.column + " IN " + ids);
    }
    statements.push_back("DELETE FROM urls WHERE url = ?1");
    return RunAll(db, statements, &url);
}

// The session files of a place: its open windows and recently closed tabs.
// 0 or the error of the first file that stayed.
std::uint32_t RemoveSessions(ProfileSystem& system, const ProfilePlace& place) {
    std::uint32_t failure = 0;
    auto note = [&](std::uint32_t error) {
        if (failure == 0) failure = error;
    };
    if (place.family == BrowserFamily::Firefox) {
        for (const char* name : {"sessionstore.jsonlz4", "sessionstore.js"}) note(system.removeFile(place.dir / name));
        note(system.removeFilesUnder(place.dir / "sessionstore-backups", false));
    } else {
        note(system.removeFilesUnder(place.dir / "Sessions", false));
        note(system.removeFilesUnder(place.dir / "Sessions_Encrypted", false));
        // Older versions kept them beside the databases.
        for (const char* name : {"Current Session", "Current Tabs", "Last Session", "Last Tabs"})
            note(system.removeFile(place.dir / name));
    }
    return failure;
}

// The history store's result code for a URL cache error (a Win32 error).
HResult FromCacheError(std::uint32_t error) {
    return static_cast<HResult>(0x80070000u | (error & 0xFFFF));
}

class HistoryEnum : public EnumStatUrl {
public:
    explicit HistoryEnum(ProfileSystem& system) : system_(system) {}

    // Lists every place that can be read; fails only when none could.
    HResult open(const std::vector<ProfilePlace>& places, std::vector<HistoryPlaceLeft>& unread) {
        for (const ProfilePlace& p : places) {
            if (p.refused != 0) continue;
            sql::Db db;
            int rc = db.open(HistoryFileOf(p), false);
            // Read through a mapping of the file: one call to the system for
            // the whole file rather than one per page. Not while the browser
            // runs: on Windows a mapped file cannot be made shorter.
            if (rc == SQLITE_OK && !system_.browserOn(p).runs) (void)db.exec("PRAGMA mmap_size = 1073741824");
            // A read transaction: the whole listing is one picture of the file.
            if (rc == SQLITE_OK) rc = db.exec("BEGIN");
            if (rc == SQLITE_OK) rc = db.exec("SELECT count(*) FROM sqlite_master");
            if (rc != SQLITE_OK) {
                unread.push_back({p.name, sql::ToHResult(rc)});
                continue;
            }
            const bool firefox = p.family == BrowserFamily::Firefox;
            if (db.tableExists("main", firefox ? "moz_places" : "urls")) dbs_.push_back({std::move(db), firefox});
        }
        if (dbs_.empty() && !unread.empty()) return unread.front().why;
        return kSOk;
    }

    HResult setFilter(const char16_t* prefix, std::uint32_t /*flags*/) override {
        prefix_ = prefix != nullptr ? std::optional<std::string>(toUtf8(prefix)) : std::nullopt;
        stmt_.reset();
        current_ = 0;
        return kSOk;
    }

    HResult next(StatUrl& record, std::uint32_t& fetched) override {
        fetched = 0;
        while (current_ < dbs_.size()) {
            const bool firefox = dbs_[current_].firefox;
            if (!stmt_) {
                stmt_ = std::make_unique<sql::Stmt>(
                    dbs_[current_].db,
                    firefox ? "SELECT url, title, last_visit_date, hidden FROM moz_places WHERE last_visit_date IS "
                              "NOT NULL AND (?1 IS NULL OR substr(url, 1, length(?1)) = ?1) ORDER BY id"
                            : "SELECT url, title, last_visit_time, hidden FROM urls "
                              "WHERE ?1 IS NULL OR substr(url, 1, length(?1)) = ?1 ORDER BY id");
                if (stmt_->status() != SQLITE_OK) return Fail(stmt_->status());
                if (prefix_) stmt_->bind(1, *prefix_);
            }
            const int rc = stmt_->step();
            if (rc == SQLITE_ROW) {
                sqlite3_stmt* s = stmt_->get();
                record.pwcsUrl = CopyText16(system_, s, 0);
                record.pwcsTitle = sqlite3_column_bytes(s, 1) > 0 ? CopyText16(system_, s, 1) : nullptr;
                std::int64_t visited = sqlite3_column_int64(s, 2);
                if (firefox && visited > 0) visited += kFirefoxToBrowserTime;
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
    static HResult Fail(int rc) {
        const HResult hr = sql::ToHResult(rc);
        return Failed(hr) ? hr : kEFail;
    }

    struct Open {
        sql::Db db;
        bool firefox;
    };
    ProfileSystem& system_;
    std::vector<Open> dbs_;
    std::optional<std::string> prefix_;
    std::unique_ptr<sql::Stmt> stmt_;
    std::size_t current_ = 0;
};

class ProfileHistoryStg : public UrlHistoryStg {
public:
    ProfileHistoryStg(ProfileSystem& system, std::vector<ProfilePlace> places, const RunningProfiles* running)
        : system_(system), places_(std::move(places)), running_(running) {}

    HResult addUrl(const Text& url, const Text& title, std::uint32_t /*flags*/) override {
        left_.clear();
        // New addresses go to the first Chromium-family profile, the browser's default one.
        const auto place = std::find_if(places_.begin(), places_.end(), [](const ProfilePlace& p) {
            return p.family == BrowserFamily::Chromium && p.refused == 0;
        });
        if (place == places_.end()) return kEFileNotFound;
        const std::string u = toUtf8(url);
        const std::string t = toUtf8(title);
        const std::int64_t now = system_.browserTimeNow();
        return ChangeEach({*place}, [&](sql::Db& db, const ProfilePlace&) {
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
        const std::string u = toUtf8(url);
        return ChangeEach(places_, [&](sql::Db& db, const ProfilePlace& place) {
            return place.family == BrowserFamily::Firefox ? ForgetFirefox(db, "url = ?1", &u)
                                                          : ForgetChromiumUrl(db, u);
        });
    }

    HResult enumUrls(std::unique_ptr<EnumStatUrl>& enumerator) override {
        left_.clear();
        auto e = std::make_unique<HistoryEnum>(system_);
        std::vector<HistoryPlaceLeft> unread;
        if (const HResult hr = e->open(places_, unread); Failed(hr)) {
            left_ = std::move(unread);
            return hr;
        }
        enumerator = std::move(e);
        return kSOk;
    }

    HResult clearHistory() override {
        // A running browser asked to delete its own history keeps its profile.
        std::vector<ProfilePlace> places;
        std::copy_if(places_.begin(), places_.end(), std::back_inserter(places),
                     [&](const ProfilePlace& p) { return !running_ || !running_->deletesItself(p); });
        return ChangeEach(
            places,
            [&](sql::Db& db, const ProfilePlace& place) {
                return place.family == BrowserFamily::Firefox ? ForgetFirefox(db, "1", nullptr) : ClearChromium(db);
            },
            [&](const ProfilePlace& place) { return RemoveSessions(system_, place); });
    }

    std::vector<HistoryPlaceLeft> placesLeft() override { return left_; }

private:
    // One change in each place, with the other files of the place that
    // exist, all of them or none; then `after` on each place changed. A place
    // whose browser runs is left alone: it would write its own copy back.
    HResult ChangeEach(const std::vector<ProfilePlace>& places,
                       const std::function<int(sql::Db&, const ProfilePlace&)>& change,
                       const std::function<std::uint32_t(const ProfilePlace&)>& after = nullptr) {
        left_.clear();
        for (const ProfilePlace& place : places) {
            if (place.refused != 0) {
                left_.push_back({place.name, FromCacheError(place.refused)});
                continue;
            }
            if (system_.browserOn(place).runs) {
                left_.push_back({place.name, kESharingViolation});
                continue;
            }
            sql::ChangeTarget target{HistoryFileOf(place), {}};
            const auto& others = place.family == BrowserFamily::Firefox ? kFirefoxOthers : kChromiumOthers;
            for (const auto& [schema, name] : others) {
                const fs::path other = place.dir / name;
                if (system_.exists(other)) target.attached.emplace_back(schema, other);
            }
            const int rc = sql::ChangeAll({target}, [&](sql::Db& db, std::size_t) { return change(db, place); });
            if (rc != SQLITE_OK) {
                const HResult hr = sql::ToHResult(rc);
                left_.push_back({place.name, Failed(hr) ? hr : kEFail});
                continue;
            }
            if (after) {
                if (const std::uint32_t error = after(place); error != 0)
                    left_.push_back({place.name, FromCacheError(error)});
            }
        }
        return left_.empty() ? kSOk : left_.front().why;
    }

    ProfileSystem& system_;
    std::vector<ProfilePlace> places_;
    const RunningProfiles* running_;
    std::vector<HistoryPlaceLeft> left_;
};

}  // namespace

FileTime FileTimeFromBrowserTime(std::int64_t microseconds) {
    if (microseconds <= 0 || microseconds > INT64_MAX / 10) return {};
    return FromTicks(microseconds * 10);
}

std::int64_t BrowserTimeFromFileTime(const FileTime& time) {
    return Ticks(time) / 10;
}

std::vector<ProfilePlace> PlacesWithHistory(ProfileSystem& system) {
    std::vector<ProfilePlace> places = system.findPlaces();
    std::erase_if(places, [&](const ProfilePlace& p) { return p.refused == 0 && !system.exists(HistoryFileOf(p)); });
    return places;
}

ProfileHistoryStore::ProfileHistoryStore(ProfileSystem& system, const RunningProfiles* running)
    : system_(system), running_(running) {}

HResult ProfileHistoryStore::create(std::unique_ptr<UrlHistoryStg>& store) {
    store = std::make_unique<ProfileHistoryStg>(system_, PlacesWithHistory(system_), running_);
    return kSOk;
}

void ProfileHistoryStore::taskMemFree(void* memory) {
    system_.freeText(memory);
}

bool ProfileHistoryStore::fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) {
    return system_.fileTimeToLocalFileTime(utc, local);
}

bool ProfileHistoryStore::fileTimeToSystemTime(const FileTime& time, SystemTime& out) {
    const std::int64_t ticks = Ticks(time);
    if (ticks < 0) return false;
    const std::int64_t days = ticks / kTicksPerDay;
    const std::int64_t rest = ticks % kTicksPerDay;
    const std::chrono::sys_days date = kFileTimeEpoch + std::chrono::days{days};
    const std::chrono::year_month_day civil{date};
    if (static_cast<int>(civil.year()) > 30827) return false;
    out.year = static_cast<std::uint16_t>(static_cast<int>(civil.year()));
    out.month = static_cast<std::uint16_t>(static_cast<unsigned>(civil.month()));
    out.day = static_cast<std::uint16_t>(static_cast<unsigned>(civil.day()));
    out.dayOfWeek = static_cast<std::uint16_t>(std::chrono::weekday{date}.c_encoding());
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
    if (!date.ok()) return false;
    const std::int64_t days = (std::chrono::sys_days{date} - kVariantTimeEpoch).count();
    // Whole seconds: the milliseconds are not part of the date.
    const double fraction = (t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0;
    // Before the epoch the day counts down while the time of day still counts up.
    out = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return true;
}

}  // namespace tervalon::profiles
