#include "platform/url_cache.h"

#include <cstring>

namespace tervalon {

std::uint32_t CacheEntryBlockSize(const std::string& url) {
    return kCacheEntryHeaderSize + static_cast<std::uint32_t>(url.size()) + 1;
}

bool FillCacheEntryBlock(void* block, std::uint32_t& size, std::uint32_t entryType, const std::string& url,
                         std::uint32_t& error, StatedSize check) {
    const std::uint32_t needed = CacheEntryBlockSize(url);
    std::uint32_t stated = size;
    if (check == StatedSize::Checked && block && size >= sizeof stated) std::memcpy(&stated, block, sizeof stated);
    if (!block || size < needed || stated != size) {
        size = needed;
        error = kErrorInsufficientBuffer;
        return false;
    }
    CacheEntryHeader header{};
    header.structSize = size;
    header.urlOffset = kCacheEntryHeaderSize;
    header.entryType = entryType;
    std::memcpy(block, &header, sizeof header);
    std::memcpy(static_cast<char*>(block) + kCacheEntryHeaderSize, url.c_str(), url.size() + 1);
    error = 0;
    return true;
}

}  // namespace tervalon
