// Handing a cache entry to the caller's block: the one rule every URL cache
// follows, with the one difference WinINet's own enumeration makes.

#include "platform/url_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tervalon {
namespace {

const std::string kUrl = "http://example.org/page";

TEST(UrlCacheBlockTest, AnEntryGoesOnlyIntoABlockThatHoldsItAndSaysItsSize) {
    const std::uint32_t needed = CacheEntryBlockSize(kUrl);
    ASSERT_EQ(needed, kCacheEntryHeaderSize + kUrl.size() + 1);
    struct Case {
        const char* what;
        bool block;
        std::uint32_t size;
        std::uint32_t stated;
        StatedSize check;
        bool filled;
    };
    const std::vector<Case> cases = {
        {"no block", false, needed, needed, StatedSize::Checked, false},
        {"one byte short", true, needed - 1, needed - 1, StatedSize::Checked, false},
        {"just the header", true, kCacheEntryHeaderSize, kCacheEntryHeaderSize, StatedSize::Checked, false},
        {"exactly its size", true, needed, needed, StatedSize::Checked, true},
        {"larger than needed", true, needed + 40, needed + 40, StatedSize::Checked, true},
        {"a block that states another size", true, needed, needed + 1, StatedSize::Checked, false},
        {"WinINet's rule: the stated size is not asked", true, needed, 0, StatedSize::NotAsked, true},
        {"WinINet's rule: still too small", true, needed - 1, needed - 1, StatedSize::NotAsked, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> storage(needed + 64, '\x7f');
        std::memcpy(storage.data(), &c.stated, sizeof c.stated);
        std::uint32_t size = c.size;
        std::uint32_t error = 99;
        const bool filled =
            FillCacheEntryBlock(c.block ? storage.data() : nullptr, size, kCookieCacheEntry, kUrl, error, c.check);
        EXPECT_EQ(filled, c.filled);
        if (!c.filled) {
            EXPECT_EQ(error, kErrorInsufficientBuffer);
            EXPECT_EQ(size, needed) << "the caller learns what it needs";
            std::uint32_t first = 0;
            std::memcpy(&first, storage.data(), sizeof first);
            EXPECT_EQ(first, c.stated) << "nothing written";
            EXPECT_EQ(storage[kCacheEntryHeaderSize], '\x7f');
            continue;
        }
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(size, c.size);
        CacheEntryHeader header{};
        std::memcpy(&header, storage.data(), sizeof header);
        EXPECT_EQ(header.structSize, c.size);
        EXPECT_EQ(header.urlOffset, kCacheEntryHeaderSize);
        EXPECT_EQ(header.entryType, kCookieCacheEntry);
        EXPECT_STREQ(storage.data() + header.urlOffset, kUrl.c_str());
        EXPECT_EQ(storage[needed], '\x7f') << "nothing written past the URL's NUL";
    }
}

}  // namespace
}  // namespace tervalon
