#pragma once
// The browser's URL cache: cached pages and files, and cookies, entry by
// entry. An entry is fetched into a caller's memory block whose first 80
// bytes are a fixed header; the entry's URL lies in the same block behind it.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"

namespace tervalon {

inline constexpr std::uint32_t kErrorFileNotFoundCache = 2;
inline constexpr std::uint32_t kErrorInvalidHandleCache = 6;  // no such enumeration
inline constexpr std::uint32_t kErrorAccessDeniedCache = 5;
inline constexpr std::uint32_t kErrorSharingViolationCache = 32;  // in use by the browser or another program
inline constexpr std::uint32_t kErrorFileCorruptCache = 1392;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorNoMoreItemsCache = 259;
inline constexpr std::uint32_t kNormalCacheEntry = 0x00000001;
inline constexpr std::uint32_t kCookieCacheEntry = 0x00100000;
inline constexpr std::uint32_t kCacheEntryHeaderSize = 80;

// The header as it lies at the start of a block (offsets 0, 4 and 12 are
// what callers read). urlOffset: where the entry's NUL-terminated URL (8-bit,
// system code page) starts, counted from the start of the block.
struct CacheEntryHeader {
    std::uint32_t structSize;  // 0
    std::uint32_t urlOffset;   // 4
    std::uint32_t fileNameOffset;
    std::uint32_t entryType;  // 12
    std::uint32_t rest[16];
};
static_assert(sizeof(CacheEntryHeader) == kCacheEntryHeaderSize);

using CacheEnumHandle = std::uint32_t;

// Hands one entry to a caller's block, the one rule of every URL cache (the
// system's, the profiles', the in-memory one): the block must be there, hold
// at least the header and the URL with its NUL, and (see below) say its own
// size in its first four bytes. Otherwise nothing is written, `size` becomes
// what is needed and `error` 122. On success the header and the URL are
// written and `error` is 0.
//
// The one difference: WinINet's own enumeration takes the size argument
// alone as the block's size, and the Windows layer hands on what WinINet
// answers as it is, so it does not ask the block. Every other cache asks it
// as well (the program always writes the size there first), which catches a
// caller that passes one block with another's size.
enum class StatedSize { Checked, NotAsked };
bool FillCacheEntryBlock(void* block, std::uint32_t& size, std::uint32_t entryType, const std::string& url,
                         std::uint32_t& error, StatedSize stated = StatedSize::Checked);
// The size of the block an entry needs.
std::uint32_t CacheEntryBlockSize(const std::string& url);

// An entry that a run of deletes left in place: where it stays, as the user
// knows the place (a browser and its profile; empty when the cache has only
// one), and why, as one of the cache's error codes.
struct CacheEntryLeft {
    std::string url;
    Text place;
    std::uint32_t error = 0;
};

// Fixed memory blocks, as the system hands them out.
class LocalMemory {
public:
    virtual ~LocalMemory() = default;
    // A block of size bytes, or null when it cannot be had.
    virtual void* localAlloc(std::uint32_t size) = 0;
    virtual void localFree(void* block) = 0;
};

class UrlCache {
public:
    virtual ~UrlCache() = default;
    // With no block (null) and size 0: no handle, lastError() 122 and the
    // first entry's size in size. With a block of that size (its first four
    // bytes holding the size): a handle and the first entry in the block.
    // 0 on any failure; lastError() tells which.
    virtual CacheEnumHandle findFirst(void* block, std::uint32_t& size) = 0;
    // The same for the next entry: with no block, the size of the next entry
    // (size stays 0 when there is none); with a block, true and the entry.
    virtual bool findNext(CacheEnumHandle handle, void* block, std::uint32_t& size) = 0;
    virtual void findClose(CacheEnumHandle handle) = 0;
    // Removes an entry by its URL (8-bit text), with its file or row.
    virtual bool deleteEntry(const std::string& url) = 0;
    // Brackets a run of deletes, which may then become durable together at
    // the end (each delete is still all or nothing). The end gives every
    // entry of the run still in place, with where and why: those whose
    // delete failed, and those that could not be made durable at the end.
    virtual void beginDeletes() {}
    virtual std::vector<CacheEntryLeft> endDeletes() { return {}; }
    virtual std::uint32_t lastError() = 0;
};

}  // namespace tervalon
