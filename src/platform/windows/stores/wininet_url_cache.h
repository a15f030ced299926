#pragma once
// The URL cache through WinINet's "A" calls.
//
// WinINet's own entry record holds pointers, 64 bits wide in a 64-bit
// program; the port's block has the 80-byte header with the URL behind it
// at an offset. So each entry is fetched into a buffer of the layer's own,
// which grows for as long as WinINet answers ERROR_INSUFFICIENT_BUFFER, and
// its URL and type are then copied into the caller's block. A size probe
// (no block) fetches the entry already, to know its URL's length; the next
// fetch on that enumeration hands out that same entry.

#include <windows.h>

#include <map>
#include <optional>
#include <string>

#include "platform/url_cache.h"

namespace tervalon::windows_layer {

class WinInetUrlCache : public UrlCache {
public:
    WinInetUrlCache() = default;
    ~WinInetUrlCache() override;
    WinInetUrlCache(const WinInetUrlCache&) = delete;
    WinInetUrlCache& operator=(const WinInetUrlCache&) = delete;

    CacheEnumHandle findFirst(void* block, std::uint32_t& size) override;
    bool findNext(CacheEnumHandle handle, void* block, std::uint32_t& size) override;
    void findClose(CacheEnumHandle handle) override;
    bool deleteEntry(const std::string& url) override;
    std::uint32_t lastError() override { return lastError_; }

    struct Entry {
        std::string url;
        std::uint32_t type = 0;
    };

private:
    struct Enumeration {
        HANDLE native = nullptr;
        std::optional<Entry> pending;  // fetched by a size probe, not handed out yet
    };
    bool handOut(Enumeration& e, void* block, std::uint32_t& size);
    void close(Enumeration& e);

    std::optional<Enumeration> probed_;  // a first entry fetched by a size probe
    std::map<CacheEnumHandle, Enumeration> open_;
    CacheEnumHandle nextHandle_ = 1;
    std::uint32_t lastError_ = 0;
};

}  // namespace tervalon::windows_layer
