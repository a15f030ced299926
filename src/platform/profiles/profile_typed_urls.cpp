#include "platform/profiles/profile_typed_urls.h"

#include <algorithm>
#include <map>

#include "platform/profiles/profile_history_store.h"
#include "platform/profiles/sqlite_db.h"
#include "platform/registry.h"

namespace tervalon::profiles {

namespace {

constexpr std::int32_t kRefused = 5;
constexpr std::int32_t kInUse = 32;      // the browser runs, or another program holds the file
constexpr std::int32_t kDamaged = 1009;  // the store behind the key is damaged
constexpr std::int64_t kFirefoxToBrowserTime = 11'644'473'600LL * 1'000'000;

struct Typed {
    std::string url;
    std::int64_t lastVisit = 0;
};

const char* TypedQuery(const ProfilePlace& place) {
    return place.family == BrowserFamily::Firefox
               ? "SELECT url, last_visit_date FROM moz_places WHERE typed > 0 AND url IS NOT NULL"
               : "SELECT url, last_visit_time FROM urls WHERE typed_count > 0 AND url IS NOT NULL";
}

// Every typed address of every profile once, newest first (ties by address).
std::vector<Typed> ReadTyped(const std::vector<ProfilePlace>& places) {
    std::map<std::string, std::int64_t> newest;
    for (const ProfilePlace& place : places) {
        if (place.refused != 0) continue;
        sql::Db db;
        if (db.open(HistoryFileOf(place), false) != SQLITE_OK) continue;
        sql::Stmt s(db, TypedQuery(place));
        while (s.step() == SQLITE_ROW) {
            const std::string url = s.text(0);
            std::int64_t at = s.integer(1);
            if (place.family == BrowserFamily::Firefox && at > 0) at += kFirefoxToBrowserTime;
            auto [it, added] = newest.emplace(url, at);
            if (!added) it->second = std::max(it->second, at);
        }
    }
    std::vector<Typed> typed;
    typed.reserve(newest.size());
    for (const auto& [url, at] : newest) typed.push_back({url, at});
    std::stable_sort(typed.begin(), typed.end(),
                     [](const Typed& a, const Typed& b) { return a.lastVisit > b.lastVisit; });
    return typed;
}

bool HasTyped(const ProfilePlace& place, const std::string& url) {
    sql::Db db;
    if (db.open(HistoryFileOf(place), false) != SQLITE_OK) return true;  // cannot tell: say it has
    sql::Stmt s(db, place.family == BrowserFamily::Firefox ? "SELECT 1 FROM moz_places WHERE typed > 0 AND url = ?1"
                                                           : "SELECT 1 FROM urls WHERE typed_count > 0 AND url = ?1");
    s.bind(1, url);
    const int rc = s.step();
    return rc != SQLITE_DONE;
}

bool Attached(sql::Db& db, const char* schema) {
    sql::Stmt s(db, "SELECT 1 FROM pragma_database_list WHERE name = ?1");
    s.bind(1, std::string_view(schema));
    return s.step() == SQLITE_ROW;
}

// Makes url no longer typed in one profile: its typed count or flag, the
// typed mark of its visits, and what the address bar learnt from typing it
// (its shortcuts, the predictor's rows, Firefox's input history).
int ForgetTyped(sql::Db& db, const ProfilePlace& place, const std::string& url) {
    std::vector<const char*> statements;
    if (place.family == BrowserFamily::Firefox) {
        if (!db.tableExists("main", "moz_places")) return SQLITE_OK;
        if (db.tableExists("main", "moz_historyvisits"))
            statements.push_back(
                "UPDATE moz_historyvisits SET visit_type = 1 WHERE visit_type = 2 AND place_id IN (SELECT id FROM "
                "moz_places WHERE url = ?1)");
        if (db.tableExists("main", "moz_inputhistory"))
            statements.push_back(
                "DELETE FROM moz_inputhistory WHERE place_id IN (SELECT id FROM moz_places WHERE url = ?1)");
        statements.push_back("UPDATE moz_places SET typed = 0 WHERE url = ?1 AND typed > 0");
    } else {
        if (!db.tableExists("main", "urls")) return SQLITE_OK;
        // A visit's core transition 1 (typed) becomes 0 (a link); its qualifier bits stay.
        if (db.tableExists("main", "visits"))
            statements.push_back(
                "UPDATE visits SET transition = transition & -256 WHERE (transition & 255) = 1 AND url IN (SELECT "
                "id FROM urls WHERE url = ?1)");
        statements.push_back("UPDATE urls SET typed_count = 0 WHERE url = ?1 AND typed_count > 0");
        if (Attached(db, "shortcuts") && db.tableExists("shortcuts", "omni_box_shortcuts"))
            statements.push_back("DELETE FROM shortcuts.omni_box_shortcuts WHERE url = ?1");
        if (Attached(db, "predictor") && db.tableExists("predictor", "network_action_predictor"))
            statements.push_back("DELETE FROM predictor.network_action_predictor WHERE url = ?1");
    }
    for (const char* text : statements) {
        sql::Stmt s(db, text);
        s.bind(1, url);
        if (const int rc = s.run(); rc != SQLITE_DONE) return rc;
    }
    return SQLITE_OK;
}

std::int32_t RegistryCodeOf(int sqliteCode) {
    switch (sqliteCode & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kInUse;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return kDamaged;
        default:
            return kRefused;
    }
}

// "url<digits>" in any letter case -> the number; 0 otherwise.
std::uint32_t NumberOf(const Text& name) {
    if (name.size() < 4 || name.size() > 12) return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        char16_t c = name[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != u"url"[i]) return 0;
    }
    std::uint64_t n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < u'0' || name[i] > u'9') return 0;
        n = n * 10 + static_cast<std::uint64_t>(name[i] - u'0');
    }
    return n > 0xffffffffu ? 0 : static_cast<std::uint32_t>(n);
}

}  // namespace

ProfileTypedUrls::ProfileTypedUrls(ProfileSystem& system, const RunningProfiles* running)
    : system_(system), running_(running) {}

std::vector<ProfilePlace> ProfileTypedUrls::places() const {
    std::vector<ProfilePlace> places = PlacesWithHistory(system_);
    // Its running browser deletes them, and the numbers here must not shift meanwhile.
    if (running_) std::erase_if(places, [&](const ProfilePlace& p) { return running_->deletesItself(p); });
    return places;
}

bool ProfileTypedUrls::exists() {
    return !PlacesWithHistory(system_).empty();
}

const std::vector<ProfileTypedUrls::Numbered>& ProfileTypedUrls::refresh() {
    const std::vector<Typed> now = ReadTyped(places());
    const bool same =
        now.size() == numbered_.size() && std::equal(now.begin(), now.end(), numbered_.begin(),
                                                     [](const Typed& t, const Numbered& n) { return t.url == n.url; });
    if (!same) {
        numbered_.clear();
        std::uint32_t number = 0;
        for (const Typed& t : now) numbered_.push_back({++number, t.url});
    }
    return numbered_;
}

std::vector<ProfileTypedUrls::Value> ProfileTypedUrls::values() {
    std::vector<Value> values;
    for (const Numbered& n : refresh()) {
        Value v;
        v.name = u"url" + decimal(n.number);
        v.type = kRegSz;
        v.data.assign(n.url.begin(), n.url.end());
        v.data.push_back(0);
        values.push_back(std::move(v));
    }
    return values;
}

std::int32_t ProfileTypedUrls::setValue(const Value& /*value*/) {
    return kRefused;
}

std::int32_t ProfileTypedUrls::deleteValue(const Text& name) {
    const std::uint32_t number = NumberOf(name);
    if (number == 0) return kErrorFileNotFound;
    refresh();
    const auto it =
        std::find_if(numbered_.begin(), numbered_.end(), [&](const Numbered& n) { return n.number == number; });
    if (it == numbered_.end()) return kErrorFileNotFound;

    // Each profile on its own: one in use or damaged keeps the address
    // typed there and refuses the delete, the others forget it.
    const std::string url = it->url;
    std::int32_t refused = kErrorSuccess;
    for (const ProfilePlace& place : places()) {
        // A place that is refused keeps what it has, untold: it was never read.
        if (place.refused != 0) continue;
        if (system_.browserOn(place).runs) {
            if (HasTyped(place, url) && refused == kErrorSuccess) refused = kInUse;
            continue;
        }
        sql::ChangeTarget target{HistoryFileOf(place), {}};
        if (place.family == BrowserFamily::Chromium) {
            for (const auto& [schema, name] :
                 {std::pair{"shortcuts", "Shortcuts"}, std::pair{"predictor", "Network Action Predictor"}}) {
                if (system_.exists(place.dir / name)) target.attached.emplace_back(schema, place.dir / name);
            }
        }
        const int rc = sql::ChangeAll({target}, [&](sql::Db& db, std::size_t) { return ForgetTyped(db, place, url); });
        if (rc != SQLITE_OK && refused == kErrorSuccess) refused = RegistryCodeOf(rc);
    }
    if (refused != kErrorSuccess) return refused;
    numbered_.erase(it);
    return kErrorSuccess;
}

}  // namespace tervalon::profiles
