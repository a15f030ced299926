#include "platform/windows/profiles/combined_url_cache.h"

#include <cstring>

namespace tervalon::windows_layer {

void CombinedUrlCache::note(bool second, const void* block, std::uint32_t size) {
    CacheEntryHeader header;
    if (size < sizeof header) return;
    std::memcpy(&header, block, sizeof header);
    if (header.urlOffset < kCacheEntryHeaderSize || header.urlOffset >= size) return;
    const char* url = static_cast<const char*>(block) + header.urlOffset;
    const std::string text(url, strnlen(url, size - header.urlOffset));
    (second ? listedBySecond_ : listedByFirst_).insert(text);
}

CacheEnumHandle CombinedUrlCache::findFirst(void* block, std::uint32_t& size) {
    if (block == nullptr) {
        // A new listing: what is listed now is what deletes go by.
        listedByFirst_.clear();
        listedBySecond_.clear();
        probedSecond_ = false;
        if (first_.findFirst(nullptr, size) == 0 && first_.lastError() == kErrorInsufficientBuffer) {
            lastError_ = kErrorInsufficientBuffer;
            return 0;
        }
        probedSecond_ = true;
        size = 0;
        const CacheEnumHandle none = second_.findFirst(nullptr, size);
        lastError_ = second_.lastError();
        return none;
    }
    Enumeration e;
    CacheEnumHandle inner = 0;
    if (!probedSecond_) {
        inner = first_.findFirst(block, size);
        lastError_ = first_.lastError();
        if (inner != 0) note(false, block, size);
    } else {
        inner = second_.findFirst(block, size);
        lastError_ = second_.lastError();
        e.phase = Phase::Second;
        if (inner != 0) note(true, block, size);
    }
    if (inner == 0) return 0;
    e.inner = inner;
    const CacheEnumHandle handle = nextHandle_++;
    if (nextHandle_ == 0) nextHandle_ = 1;
    open_[handle] = e;
    return handle;
}

bool CombinedUrlCache::startSecond(Enumeration& e, void* block, std::uint32_t& size) {
    if (block == nullptr) {
        size = 0;
        (void)second_.findFirst(nullptr, size);
        lastError_ = second_.lastError();
        if (lastError_ == kErrorInsufficientBuffer)
            e.phase = Phase::SecondProbed;
        else
            size = 0;
        return false;
    }
    const CacheEnumHandle inner = second_.findFirst(block, size);
    lastError_ = second_.lastError();
    if (inner == 0) {
        if (lastError_ == kErrorInsufficientBuffer) e.phase = Phase::SecondProbed;
        return false;
    }
    e.inner = inner;
    e.phase = Phase::Second;
    note(true, block, size);
    return true;
}

bool CombinedUrlCache::findNext(CacheEnumHandle handle, void* block, std::uint32_t& size) {
    const auto found = open_.find(handle);
    if (found == open_.end()) {
        lastError_ = kErrorNoMoreItemsCache;
        return false;
    }
    Enumeration& e = found->second;
    switch (e.phase) {
        case Phase::First: {
            const std::uint32_t asked = size;
            const bool ok = first_.findNext(e.inner, block, size);
            lastError_ = first_.lastError();
            if (ok) note(false, block, size);
            // The first cache has no more: the second's entries follow.
            const bool ended = block == nullptr ? size == 0 : (!ok && lastError_ != kErrorInsufficientBuffer);
            if (!ended) return ok;
            first_.findClose(e.inner);
            e.inner = 0;
            size = asked;
            return startSecond(e, block, size);
        }
        case Phase::SecondProbed:
            if (block == nullptr) {
                (void)second_.findFirst(nullptr, size);
                lastError_ = second_.lastError();
                return false;
            }
            return startSecond(e, block, size);
        case Phase::Second: {
            const bool ok = second_.findNext(e.inner, block, size);
            lastError_ = second_.lastError();
            if (ok) note(true, block, size);
            return ok;
        }
    }
    return false;
}

void CombinedUrlCache::findClose(CacheEnumHandle handle) {
    const auto found = open_.find(handle);
    if (found == open_.end()) return;
    if (found->second.inner != 0) {
        if (found->second.phase == Phase::First)
            first_.findClose(found->second.inner);
        else
            second_.findClose(found->second.inner);
    }
    open_.erase(found);
}

bool CombinedUrlCache::deleteEntry(const std::string& url) {
    const bool byFirst = listedByFirst_.count(url) != 0;
    const bool bySecond = listedBySecond_.count(url) != 0;
    bool removed = false;
    std::uint32_t error = kErrorFileNotFoundCache;
    // A URL neither listed goes to the system's own cache, as it always did.
    if (byFirst || !bySecond) {
        removed = first_.deleteEntry(url);
        error = first_.lastError();
    }
    if (bySecond) {
        const bool ok = second_.deleteEntry(url);
        if (!ok && !removed) error = second_.lastError();
        removed = removed || ok;
    }
    lastError_ = removed ? 0 : error;
    return removed;
}

void CombinedUrlCache::beginDeletes() {
    first_.beginDeletes();
    second_.beginDeletes();
}

std::vector<CacheEntryLeft> CombinedUrlCache::endDeletes() {
    std::vector<CacheEntryLeft> left = first_.endDeletes();
    std::vector<CacheEntryLeft> more = second_.endDeletes();
    left.insert(left.end(), more.begin(), more.end());
    return left;
}

}  // namespace tervalon::windows_layer
