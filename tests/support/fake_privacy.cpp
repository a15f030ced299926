#include "support/fake_privacy.h"

#include <cstdlib>
#include <cstring>

namespace tervalon::fake {

void* FakeMemory::localAlloc(std::uint32_t size) {
    // Refused calls count too, and numbering starts at 1, so a failAllocation of 0 never matches.
    ++allocations;
    if (allocations == failAllocation) return nullptr;
    // A zero size still asks for one byte, because malloc(0) may return null and would look like a
    // refusal.
    void* block = std::malloc(size == 0 ? 1 : size);
    live.insert(block);
    return block;
}

void FakeMemory::localFree(void* block) {
    if (block == nullptr) return;
    if (!live.erase(block)) std::abort();  // a block freed twice or never allocated
    std::free(block);
}

std::uint32_t FakeUrlCache::SizeOf(const Entry& e) {
    return CacheEntryBlockSize(e.url);
}

bool FakeUrlCache::fails(const std::string& call) {
    // Each call name has its own count, raised whether or not the call fails. Callers test fails()
    // first in their conditions so that short-circuiting cannot skip the count.
    const int n = ++calls_[call];
    auto it = failAt.find(call);
    return it != failAt.end() && it->second == n;
}

bool FakeUrlCache::fill(const Entry& e, void* block, std::uint32_t& size) {
    return FillCacheEntryBlock(block, size, e.type, e.url, lastError_);
}

CacheEnumHandle FakeUrlCache::findFirst(void* block, std::uint32_t& size) {
    // There is one position for the whole fake, so starting an enumeration rewinds any other in
    // progress.
    position_ = 0;
    if (block == nullptr) {
        if (fails("probeFirst") || entries.empty()) {
            lastError_ = kErrorNoMoreItemsCache;
            return 0;
        }
        // A successful probe still returns 0; the insufficient-buffer error is what tells the
        // caller that size now holds the bytes needed, as opposed to no more items.
        size = SizeOf(entries[0]);
        lastError_ = kErrorInsufficientBuffer;
        return 0;
    }
    if (fails("fetchFirst") || entries.empty() || !fill(entries[0], block, size)) return 0;
    ++openHandles;
    return 77;
}

bool FakeUrlCache::findNext(CacheEnumHandle handle, void* block, std::uint32_t& size) {
    if (handle != 77) {
        lastError_ = kErrorInvalidHandleCache;
        return false;
    }
    if (block == nullptr) {
        if (fails("probeNext") || position_ + 1 >= entries.size()) {
            lastError_ = kErrorNoMoreItemsCache;
            return false;
        }
        size = SizeOf(entries[position_ + 1]);
        lastError_ = kErrorInsufficientBuffer;
        return false;
    }
    if (fails("fetchNext") || position_ + 1 >= entries.size()) return false;
    if (!fill(entries[position_ + 1], block, size)) return false;
    ++position_;
    return true;
}

void FakeUrlCache::findClose(CacheEnumHandle handle) {
    if (handle == 77) --openHandles;
}

bool FakeUrlCache::deleteEntry(const std::string& url) {
    // Only the request is recorded. The entry stays in the list, so deleting during an enumeration
    // does not shift the positions still to be read.
    deleted.push_back(url);
    return true;
}

namespace {

class FakeEnum : public EnumStatUrl {
public:
    explicit FakeEnum(FakeHistoryStore& store) : store_(store) {}
    HResult setFilter(const char16_t* prefix, std::uint32_t /*flags*/) override {
        store_.calls.push_back("setFilter");
        if (auto it = store_.failing.find("setFilter"); it != store_.failing.end()) return it->second;
        prefix_ = prefix ? std::optional<Text>(prefix) : std::nullopt;
        return kSOk;
    }
    HResult next(StatUrl& record, std::uint32_t& fetched) override {
        ++calls_;
        fetched = 0;
        // The count is per enumerator and includes the failing call, which consumes no record:
        // with failNextAt 2, the first call delivers, the second fails and the third goes on with
        // the following record.
        if (store_.failNextAt == calls_) return store_.failing.count("next") ? store_.failing["next"] : kEFail;
        while (position_ < store_.records.size()) {
            const auto& r = store_.records[position_++];
            // With a filter set, a record without a URL is skipped; without one it is delivered
            // with a null pointer.
            if (prefix_ && (!r.url || r.url->rfind(*prefix_, 0) != 0)) continue;
            record.pwcsUrl = r.url ? store_.allocate(*r.url) : nullptr;
            record.pwcsTitle = r.title ? store_.allocate(*r.title) : nullptr;
            record.ftLastVisited = r.lastVisited;
            record.ftLastUpdated = r.lastUpdated;
            record.ftExpires = r.expires;
            record.dwFlags = r.flags;
            fetched = 1;
            return kSOk;
        }
        return kSFalse;
    }

private:
    FakeHistoryStore& store_;
    std::optional<Text> prefix_;
    std::size_t position_ = 0;
    int calls_ = 0;
};

class FakeStg : public UrlHistoryStg {
public:
    explicit FakeStg(FakeHistoryStore& store) : store_(store) {}
    HResult addUrl(const Text& url, const Text& title, std::uint32_t flags) override {
        store_.calls.push_back("addUrl " + toUtf8(url));
        // Works because kSOk is zero: a nonzero code returns before the records change, though the
        // call is already logged.
        if (auto hr = fail("addUrl")) return hr;
        store_.records.push_back({url, title, {}, {}, {}, flags});
        return kSOk;
    }
    HResult deleteUrl(const Text& url, std::uint32_t /*flags*/) override {
        store_.calls.push_back("deleteUrl " + toUtf8(url));
        if (auto hr = fail("deleteUrl")) return hr;
        // Removes every record with this URL, as addUrl does not merge duplicates; no match is
        // still a success.
        std::erase_if(store_.records, [&](const auto& r) { return r.url == url; });
        return kSOk;
    }
    HResult enumUrls(std::unique_ptr<EnumStatUrl>& enumerator) override {
        store_.calls.push_back("enumUrls");
        if (auto hr = fail("enumUrls")) return hr;
        enumerator = std::make_unique<FakeEnum>(store_);
        return kSOk;
    }
    HResult clearHistory() override {
        store_.calls.push_back("clearHistory");
        if (auto hr = fail("clearHistory")) return hr;
        store_.records.clear();
        return kSOk;
    }
    std::vector<HistoryPlaceLeft> placesLeft() override { return store_.placesLeft; }

private:
    HResult fail(const std::string& call) {
        auto it = store_.failing.find(call);
        return it == store_.failing.end() ? kSOk : it->second;
    }
    FakeHistoryStore& store_;
};

}  // namespace

HResult FakeHistoryStore::create(std::unique_ptr<UrlHistoryStg>& store) {
    calls.push_back("create");
    if (auto it = failing.find("create"); it != failing.end()) return it->second;
    store = std::make_unique<FakeStg>(*this);
    return kSOk;
}

char16_t* FakeHistoryStore::allocate(const Text& text) {
    auto* p = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    ++allocatedTexts;
    live.insert(p);
    return p;
}

void FakeHistoryStore::taskMemFree(void* memory) {
    if (memory == nullptr) return;
    if (!live.erase(memory)) std::abort();  // freed twice
    ++freedTexts;
    std::free(memory);
}

bool FakeHistoryStore::fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) {
    // A fixed zone one hour east of UTC.
    std::uint64_t t = (std::uint64_t{utc.high} << 32) | utc.low;
    // One hour in 100-nanosecond units. This exceeds 32 bits, so the halves are joined first to
    // let the sum carry into the high one.
    t += 36000000000ull;
    local.low = static_cast<std::uint32_t>(t);
    local.high = static_cast<std::uint32_t>(t >> 32);
    return true;
}

bool FakeHistoryStore::fileTimeToSystemTime(const FileTime& time, SystemTime& out) {
    if (failCalendar) return false;
    // Whole days since 1601 are enough for the tests: kept in the day field.
    const std::uint64_t t = (std::uint64_t{time.high} << 32) | time.low;
    const std::uint64_t seconds = t / 10000000ull;
    out.year = 1601;
    // The remainder keeps the count within 16 bits: day 150000 becomes 30000. A time of 2 days and
    // 6 hours is 194400 seconds, giving day 2 and hour 6, which systemTimeToVariantTime turns into
    // 2.25.
    out.day = static_cast<std::uint16_t>(seconds / 86400 % 60000);
    out.hour = static_cast<std::uint16_t>(seconds / 3600 % 24);
    return true;
}

bool FakeHistoryStore::systemTimeToVariantTime(const SystemTime& time, double& out) {
    if (time.year == 0) return false;
    out = time.day + time.hour / 24.0;
    return true;
}

}  // namespace tervalon::fake
