// The URL cache layer on WinINet's cache of this Wine prefix, and the
// privacy dialog's cleaning through it. The tests of this file take the
// cache for themselves (ctest runs them one at a time).

#include "platform/windows/stores/wininet_url_cache.h"

#include <gtest/gtest.h>
#include <wininet.h>

#include <cstring>

#include "platform/windows/stores/local_heap_memory.h"
#include "privacy/frm_privacy.h"
#include "support/fake_privacy.h"
#include "windows_test_support.h"

namespace tervalon {
namespace {

using windows_layer::LocalHeapMemory;
using windows_layer::WinInetUrlCache;

struct Listed {
    std::string url;
    std::uint32_t type;
    bool operator==(const Listed&) const = default;
};

// Enters a URL with no local file, no headers and zero times, which is enough for tests that look
// only at URL and type.
bool Commit(const std::string& url, DWORD type) {
    return CommitUrlCacheEntryA(url.c_str(), nullptr, FILETIME{}, FILETIME{}, type, nullptr, 0, nullptr, nullptr);
}

// Lists the cache the way the privacy dialog does: a size probe, a block of
// that size, a fetch, for every entry.
std::vector<Listed> List(WinInetUrlCache& cache, LocalMemory& memory) {
    std::vector<Listed> listed;
    auto take = [&](void* block) {
        CacheEntryHeader header;
        // The header is copied out of the raw block, and the URL is found by its offset from the
        // block's start. Both are copied into the list before the block is freed.
        std::memcpy(&header, block, sizeof header);
        listed.push_back({static_cast<const char*>(block) + header.urlOffset, header.entryType});
        memory.localFree(block);
    };
    std::uint32_t size = 0;
    // Only "insufficient buffer" means an entry is waiting. An empty cache fails with another
    // error and gives an empty list.
    if (cache.findFirst(nullptr, size) != 0 || cache.lastError() != kErrorInsufficientBuffer) return listed;
    void* block = memory.localAlloc(size);
    // The block starts with its own size, as WinINet's entry structure does with dwStructSize. The
    // failed probe doesn't move on, so the fetch gets the entry that was measured.
    std::memcpy(block, &size, sizeof size);
    const CacheEnumHandle handle = cache.findFirst(block, size);
    EXPECT_NE(handle, 0u);
    if (handle == 0) {
        memory.localFree(block);
        return listed;
    }
    take(block);
    for (;;) {
        // The probe fails whether or not an entry is left, so its result is dropped and size tells
        // the two apart. Without the reset, the last entry's size would remain and the loop would
        // not see the end.
        size = 0;
        (void)cache.findNext(handle, nullptr, size);
        if (size == 0) break;
        block = memory.localAlloc(size);
        std::memcpy(block, &size, sizeof size);
        EXPECT_TRUE(cache.findNext(handle, block, size));
        take(block);
    }
    cache.findClose(handle);
    return listed;
}

bool Has(const std::vector<Listed>& listed, const std::string& url) {
    return std::any_of(listed.begin(), listed.end(), [&](const Listed& l) { return l.url == url; });
}

// The entries are committed anew before each test. TearDown deletes them all and ignores failures,
// since a test may have removed some already.
struct UrlCacheTest : ::testing::Test {
    WinInetUrlCache cache;
    LocalHeapMemory memory;
    const std::string page = "http://tervalon.example/page.html";
    const std::string cookie = "Cookie:user@tervalon.example/";
    // 24 characters and 3000 more make 3024, so the block has to grow with the entry.
    const std::string longUrl = "http://tervalon.example/" + std::string(3000, 'x');

    void SetUp() override {
        ASSERT_TRUE(Commit(page, NORMAL_CACHE_ENTRY));
        ASSERT_TRUE(Commit(cookie, NORMAL_CACHE_ENTRY | COOKIE_CACHE_ENTRY));
        ASSERT_TRUE(Commit(longUrl, NORMAL_CACHE_ENTRY));
    }
    void TearDown() override {
        for (const std::string& url : {page, cookie, longUrl}) DeleteUrlCacheEntryA(url.c_str());
    }
};

TEST_F(UrlCacheTest, EveryEntryIsListedWithItsUrlAndTypeInABlockOfItsOwnSize) {
    const std::vector<Listed> listed = List(cache, memory);
    EXPECT_TRUE(Has(listed, page));
    EXPECT_TRUE(Has(listed, longUrl)) << "an entry larger than a first guess";
    const auto c = std::find_if(listed.begin(), listed.end(), [&](const Listed& l) { return l.url == cookie; });
    ASSERT_NE(c, listed.end());
    // The mask leaves out other type bits the cache may have set on the entry.
    EXPECT_EQ(c->type & (NORMAL_CACHE_ENTRY | COOKIE_CACHE_ENTRY), DWORD{NORMAL_CACHE_ENTRY | COOKIE_CACHE_ENTRY});
}

TEST_F(UrlCacheTest, ABlockTooSmallLearnsTheSizeAndTheSameEntryFollows) {
    std::uint32_t size = 0;
    ASSERT_EQ(cache.findFirst(nullptr, size), 0u);
    ASSERT_EQ(cache.lastError(), kErrorInsufficientBuffer);
    const std::uint32_t needed = size;
    std::vector<char> block(needed);
    // One byte short must fail like no block at all and put the full size back, so the next call
    // can pass size on unchanged.
    size = needed - 1;
    EXPECT_EQ(cache.findFirst(block.data(), size), 0u);
    EXPECT_EQ(cache.lastError(), kErrorInsufficientBuffer);
    EXPECT_EQ(size, needed);
    const CacheEnumHandle handle = cache.findFirst(block.data(), size);
    ASSERT_NE(handle, 0u);
    CacheEntryHeader header;
    std::memcpy(&header, block.data(), sizeof header);
    EXPECT_EQ(header.structSize, needed);
    EXPECT_EQ(header.urlOffset, kCacheEntryHeaderSize);
    // The URL follows the header directly and ends in one null. An entry for the 33-character page
    // URL would thus need the header size plus 34.
    EXPECT_EQ(needed, kCacheEntryHeaderSize + std::strlen(block.data() + header.urlOffset) + 1);
    cache.findClose(handle);

    // The layer has to refuse the old handle itself with an error, not answer as if the entries
    // had run out.
    EXPECT_FALSE(cache.findNext(handle, nullptr, size)) << "a closed enumeration";
    EXPECT_EQ(cache.lastError(), DWORD{ERROR_INVALID_HANDLE});
}

TEST_F(UrlCacheTest, DeletingRemovesTheEntryAndAMissingOneIsAFailure) {
    EXPECT_TRUE(cache.deleteEntry(page));
    EXPECT_FALSE(Has(List(cache, memory), page));
    EXPECT_FALSE(cache.deleteEntry(page));
    EXPECT_NE(cache.lastError(), 0u);
}

TEST_F(UrlCacheTest, ThePrivacyDialogDeletesCacheAndCookiesByTheirBoxes) {
    fake::FakePorts fake;
    windows_test::ProgramAt app(u"C:\\", u"Tervalon");
    // The dialog's ports are mostly fakes, but the cache and memory handed to it below are the
    // real ones, so its deletions reach WinINet.
    Ports ports = windows_test::WithRealStores(fake.ports, app, fake.settings, fake.registry);
    struct Owner : Form {
        explicit Owner(Toolkit& t) : Form(t, "Tervalon") {}
    } owner{fake.toolkit};
    fake::FakeHistoryStore history;
    // The pointer to member lets one routine tick either box. Each run builds a new dialog, so a
    // tick from the previous run doesn't carry over.
    auto run = [&](CheckBox frmPrivacy::*box) {
        frmPrivacy dialog(ports, {cache, memory, history}, owner);
        // This plays the user while the dialog is modal, so it must be set before Show. It refers
        // to this run's dialog and is replaced on the next run.
        fake.toolkit.onModal = [&](Form&) {
            (dialog.*box).setValue(1);
            dialog.Command3.click();
        };
        dialog.Show(ShowMode::Modal, &owner);
    };

    run(&frmPrivacy::Check1);  // "Internet Cache"
    std::vector<Listed> listed = List(cache, memory);
    EXPECT_FALSE(Has(listed, page));
    EXPECT_FALSE(Has(listed, longUrl));
    EXPECT_TRUE(Has(listed, cookie)) << "cookies stay while their box is not ticked";

    // The pages are already gone, so this run shows that the second box alone removes the cookie.
    run(&frmPrivacy::Check2);  // "Internet Cookies"
    EXPECT_FALSE(Has(List(cache, memory), cookie));

    // An empty cache ends the listing at its first question.
    for (const Listed& l : List(cache, memory)) DeleteUrlCacheEntryA(l.url.c_str());
    // The loop above walked a finished list, so its deletions could not disturb an enumeration
    // under way.
    std::uint32_t size = 0;
    EXPECT_EQ(cache.findFirst(nullptr, size), 0u);
    // This error, unlike "insufficient buffer", is how a caller knows there is nothing to allocate
    // for.
    EXPECT_EQ(cache.lastError(), DWORD{ERROR_NO_MORE_ITEMS});
}

}  // namespace
}  // namespace tervalon
