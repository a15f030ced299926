#include "platform/linux/profiles/typed_urls_key.h"

#include <algorithm>
#include <map>

#include "platform/linux/profiles/profile_history_store.h"
#include "platform/linux/profiles/sqlite_db.h"
#include "platform/registry.h"

namespace tervalon::linux_layer {

namespace {

constexpr std::int32_t kRefused = 5;

struct Typed {
    std::string url;
    std::int64_t lastVisit = 0;
};

// Every typed address of every profile once, newest first (ties by address).
std::vector<Typed> ReadTyped(const std::vector<HistoryFile>& files) {
    std::map<std::string, std::int64_t> newest;
    for (const HistoryFile& f : files) {
        sql::Db db;
        if (db.open(f.file, false) != SQLITE_OK) continue;
        sql::Stmt s(db, "SELECT url, last_visit_time FROM urls WHERE typed_count > 0 AND url IS NOT NULL");
        while (s.step() == SQLITE_ROW) {
            const std::string url = s.text(0);
            const std::int64_t at = s.integer(1);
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

TypedUrlsKey::TypedUrlsKey() : TypedUrlsKey(BrowserHomesFromEnvironment()) {}

TypedUrlsKey::TypedUrlsKey(BrowserHomes homes) : homes_(std::move(homes)) {}

bool TypedUrlsKey::exists() {
    return !HistoryFilesOf(FindBrowserProfiles(homes_)).empty();
}

const std::vector<TypedUrlsKey::Numbered>& TypedUrlsKey::refresh() {
    const std::vector<Typed> now = ReadTyped(HistoryFilesOf(FindBrowserProfiles(homes_)));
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

std::vector<VirtualRegistryKey::Value> TypedUrlsKey::values() {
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

std::int32_t TypedUrlsKey::setValue(const Value& /*value*/) {
    return kRefused;
}

std::int32_t TypedUrlsKey::deleteValue(const Text& name) {
    const std::uint32_t number = NumberOf(name);
    if (number == 0) return kErrorFileNotFound;
    refresh();
    const auto it =
        std::find_if(numbered_.begin(), numbered_.end(), [&](const Numbered& n) { return n.number == number; });
    if (it == numbered_.end()) return kErrorFileNotFound;

    const std::vector<HistoryFile> files = HistoryFilesOf(FindBrowserProfiles(homes_));
    for (const HistoryFile& f : files) {
        if (BrowserRunning(f.userDataDir)) return kRefused;
    }
    std::vector<sql::ChangeTarget> targets;
    for (const HistoryFile& f : files) targets.push_back({f.file, {}});
    const std::string url = it->url;
    const int rc = sql::ChangeAll(targets, [&](sql::Db& db, std::size_t) {
        if (!db.tableExists("main", "urls")) return SQLITE_OK;
        sql::Stmt s(db, "UPDATE urls SET typed_count = 0 WHERE url = ?1 AND typed_count > 0");
        s.bind(1, url);
        const int r = s.run();
        return r == SQLITE_DONE ? SQLITE_OK : r;
    });
    if (rc != SQLITE_OK) return kRefused;
    numbered_.erase(it);
    return kErrorSuccess;
}

}  // namespace tervalon::linux_layer
