#pragma once
// One URL cache over two: Internet Explorer's (WinINet) and the browser
// profiles'. An enumeration lists the first's entries, then the second's,
// each through the handles of the cache that made them; a delete goes to the
// cache that listed the URL.

#include <map>
#include <unordered_set>

#include "platform/url_cache.h"

namespace tervalon::windows_layer {

class CombinedUrlCache : public UrlCache {
public:
    CombinedUrlCache(UrlCache& first, UrlCache& second) : first_(first), second_(second) {}

    CacheEnumHandle findFirst(void* block, std::uint32_t& size) override;
    bool findNext(CacheEnumHandle handle, void* block, std::uint32_t& size) override;
    void findClose(CacheEnumHandle handle) override;
    bool deleteEntry(const std::string& url) override;
    void beginDeletes() override;
    std::vector<CacheEntryLeft> endDeletes() override;
    std::uint32_t lastError() override { return lastError_; }

private:
    enum class Phase { First, SecondProbed, Second };
    struct Enumeration {
        Phase phase = Phase::First;
        CacheEnumHandle inner = 0;
    };
    // Notes the URL of the entry now in block as listed by that cache.
    void note(bool second, const void* block, std::uint32_t size);
    // The second cache's first entry: a size probe (no block) or a fetch.
    bool startSecond(Enumeration& e, void* block, std::uint32_t& size);

    UrlCache& first_;
    UrlCache& second_;
    bool probedSecond_ = false;  // the last probe of findFirst went to the second cache
    std::map<CacheEnumHandle, Enumeration> open_;
    CacheEnumHandle nextHandle_ = 1;
    std::unordered_set<std::string> listedByFirst_, listedBySecond_;
    std::uint32_t lastError_ = 0;
};

}  // namespace tervalon::windows_layer
