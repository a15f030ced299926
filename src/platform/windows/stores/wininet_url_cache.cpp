#include "platform/windows/stores/wininet_url_cache.h"

#include <wininet.h>

#include <cstring>
#include <vector>

namespace tervalon::windows_layer {

namespace {

// Growth is asked for again when an entry grows between the size question
// and the fetch; an entry larger than this is not one to list.
constexpr int kFetchAttempts = 8;
constexpr DWORD kLargestEntry = 16u << 20;

using Entry = WinInetUrlCache::Entry;

// One entry by one of the two calls, which take (record, in/out size).
template <class Call>
std::optional<Entry> Fetch(Call&& call, DWORD& error) {
    std::vector<std::uint64_t> buffer;  // aligned for the record
    DWORD size = 0;
    for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
        auto* record = buffer.empty() ? nullptr : reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
        if (record) record->dwStructSize = size;
        DWORD asked = size;
        if (call(record, &asked) && record) {
            Entry entry;
            entry.type = record->CacheEntryType;
            // The URL lies in the buffer; a pointer that does not is not followed.
            const auto* begin = reinterpret_cast<const char*>(buffer.data());
            const char* url = record->lpszSourceUrlName;
            if (url >= begin && url < begin + size)
                entry.url.assign(url, strnlen(url, static_cast<std::size_t>(begin + size - url)));
            return entry;
        }
        error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER || asked <= size || asked > kLargestEntry) return std::nullopt;
        size = asked;
        buffer.assign((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    }
    return std::nullopt;
}

}  // namespace

WinInetUrlCache::~WinInetUrlCache() {
    if (probed_) close(*probed_);
    for (auto& [handle, e] : open_) close(e);
}

void WinInetUrlCache::close(Enumeration& e) {
    if (e.native) FindCloseUrlCache(e.native);
    e.native = nullptr;
}

// Gives the pending entry to the caller's block, or its size when there is no
// block or the block is too small.
bool WinInetUrlCache::handOut(Enumeration& e, void* block, std::uint32_t& size) {
    const Entry& entry = *e.pending;
    if (!FillCacheEntryBlock(block, size, entry.type, entry.url, lastError_, StatedSize::NotAsked)) return false;
    e.pending.reset();
    return true;
}

CacheEnumHandle WinInetUrlCache::findFirst(void* block, std::uint32_t& size) {
    if (!block || !probed_) {
        // A new enumeration: an earlier probe that was not followed ends here.
        if (probed_) close(*probed_);
        probed_.reset();
        Enumeration e;
        DWORD error = ERROR_SUCCESS;
        e.pending = Fetch(
            [&](INTERNET_CACHE_ENTRY_INFOA* record, DWORD* asked) {
                e.native = FindFirstUrlCacheEntryA(nullptr, record, asked);
                return e.native != nullptr;
            },
            error);
        if (!e.pending) {
            lastError_ = error;
            return 0;
        }
        probed_ = e;
    }
    if (!handOut(*probed_, block, size)) return 0;
    const CacheEnumHandle handle = nextHandle_++;
    open_.emplace(handle, *probed_);
    probed_.reset();
    return handle;
}

bool WinInetUrlCache::findNext(CacheEnumHandle handle, void* block, std::uint32_t& size) {
    const auto found = open_.find(handle);
    if (found == open_.end()) {
        lastError_ = kErrorInvalidHandleCache;
        return false;
    }
    Enumeration& e = found->second;
    if (!e.pending) {
        DWORD error = ERROR_SUCCESS;
        e.pending = Fetch([&](INTERNET_CACHE_ENTRY_INFOA* record,
                              DWORD* asked) { return FindNextUrlCacheEntryA(e.native, record, asked) != FALSE; },
                          error);
        if (!e.pending) {
            lastError_ = error;
            return false;
        }
    }
    return handOut(e, block, size);
}

void WinInetUrlCache::findClose(CacheEnumHandle handle) {
    const auto found = open_.find(handle);
    if (found == open_.end()) return;
    close(found->second);
    open_.erase(found);
}

bool WinInetUrlCache::deleteEntry(const std::string& url) {
    if (DeleteUrlCacheEntryA(url.c_str())) {
        lastError_ = ERROR_SUCCESS;
        return true;
    }
    lastError_ = GetLastError();
    return false;
}

}  // namespace tervalon::windows_layer
