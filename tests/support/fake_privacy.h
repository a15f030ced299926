#pragma once
// In-memory URL cache, memory blocks and URL history store.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/url_cache.h"
#include "platform/url_history.h"
#include "support/fake_ports.h"

namespace tervalon::fake {

// Counts blocks so a test can see that every one was freed; can refuse the
// n-th allocation.
class FakeMemory : public LocalMemory {
public:
    void* localAlloc(std::uint32_t size) override;
    void localFree(void* block) override;
    int allocations = 0;
    int failAllocation = 0;  // 1-based allocation number to refuse; 0 for none
    std::set<void*> live;
};

class FakeUrlCache : public UrlCache {
public:
    struct Entry {
        std::string url;
        std::uint32_t type = kNormalCacheEntry;
    };
    std::vector<Entry> entries;
    // Calls to fail, by name and the 1-based number of that call:
    // "probeFirst", "fetchFirst", "probeNext", "fetchNext".
    std::map<std::string, int> failAt;
    std::vector<std::string> deleted;
    int openHandles = 0;

    CacheEnumHandle findFirst(void* block, std::uint32_t& size) override;
    bool findNext(CacheEnumHandle handle, void* block, std::uint32_t& size) override;
    void findClose(CacheEnumHandle handle) override;
    bool deleteEntry(const std::string& url) override;
    std::uint32_t lastError() override { return lastError_; }

    static std::uint32_t SizeOf(const Entry& e);

private:
    bool fails(const std::string& call);
    bool fill(const Entry& e, void* block, std::uint32_t& size);
    std::map<std::string, int> calls_;
    std::size_t position_ = 0;
    std::uint32_t lastError_ = 0;
};

class FakeHistoryStore : public UrlHistoryStore {
public:
    struct Record {
        std::optional<Text> url;
        std::optional<Text> title;
        FileTime lastVisited, lastUpdated, expires;
        std::uint32_t flags = 0;
    };
    std::vector<Record> records;
    // Calls to fail with the given code: "create", "enumUrls", "setFilter",
    // "next" (at the 1-based number failNextAt), "addUrl", "deleteUrl", "clearHistory".
    std::map<std::string, HResult> failing;
    int failNextAt = 0;
    int allocatedTexts = 0;
    int freedTexts = 0;
    std::vector<std::string> calls;

    HResult create(std::unique_ptr<UrlHistoryStg>& store) override;
    void taskMemFree(void* memory) override;
    bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) override;
    bool fileTimeToSystemTime(const FileTime& time, SystemTime& out) override;
    bool systemTimeToVariantTime(const SystemTime& time, double& out) override;

    char16_t* allocate(const Text& text);
    std::set<void*> live;
    bool failCalendar = false;
};

}  // namespace tervalon::fake
