// Internet Explorer's stores and the browser profiles' as the one URL cache,
// history store and typed-address key the program sees, under Wine: the
// dialog lists and deletes both, and what either leaves is named. The tests
// take the prefix's URL cache and typed-address key for themselves.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <wininet.h>

#include "platform/profiles/heap_memory.h"
#include "platform/profiles/profile_history_store.h"
#include "platform/profiles/profile_typed_urls.h"
#include "platform/profiles/profile_url_cache.h"
#include "platform/windows/profiles/combined_history_store.h"
#include "platform/windows/profiles/combined_url_cache.h"
#include "platform/windows/profiles/typed_urls_registry.h"
#include "platform/windows/stores/com_url_history_store.h"
#include "platform/windows/stores/local_heap_memory.h"
#include "platform/windows/stores/win32_registry.h"
#include "platform/windows/stores/wininet_url_cache.h"
#include "privacy/frm_privacy.h"
#include "support/fake_privacy.h"
#include "test_profiles.h"

namespace tervalon::profiles {
namespace {

namespace fs = std::filesystem;
using testing::Count;
using testing::HttpKey;
using testing::Query;
using testing::TempHome;

struct Owner : Form {
    explicit Owner(Toolkit& t) : Form(t, "Tervalon") {}
};

// Wine's ntdll exports wine_get_version and Windows' own does not, so finding the name tells the
// two apart.
bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr;
}

// Asks for the entry with no buffer and a size of 0. An entry that exists can then fail only for
// want of room, so that one error means it is there; a URL not in the cache fails with another.
bool InInternetExplorersCache(const std::string& url) {
    DWORD size = 0;
    GetUrlCacheEntryInfoA(url.c_str(), nullptr, &size);
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

// The dialog over the combined stores, with the ticked boxes (1-based)
// pressed: what it listed and the one message, if any.
struct Dialog {
    // Members are built in the order they are declared below, whatever the order here. Each
    // combined store must therefore stay declared after the two it is given, as cache is after
    // internetExplorerCache and profileCache.
    explicit Dialog(const TempHome& home)
        : profileCache(home.system()),
          cache(internetExplorerCache, profileCache),
          profileHistory(home.system()),
          history(internetExplorerHistory, profileHistory),
          typed(home.system()),
          registry(systemRegistry, typed) {}

    // Runs the dialog once and returns the text of its message box, or nullopt when it showed
    // none. The list is read before the button is pressed, so it shows what was there before the
    // deletion. It is appended to listed, which is not emptied between calls.
    std::optional<std::string> clean(std::initializer_list<int> ticked) {
        Ports ports = f.ports;
        // The fake ports again with only the registry exchanged, each value in the place its
        // member has in Ports. The cache and history in here are still the fakes; the dialog gets
        // the combined ones through its second argument.
        Ports withRegistry{ports.app,   ports.toolkit,    ports.browser,     ports.sound,        ports.ini,
                           ports.shell, ports.notifyIcon, ports.windowProcs, ports.windowLookup, ports.settings,
                           registry,    ports.urlCache,   ports.memory,      ports.history};
        Owner owner(f.toolkit);
        frmPrivacy d(withRegistry, {cache, memory, history}, owner);
        f.toolkit.onModal = [&](Form&) {
            d.GetCacheURLList();
            for (int i = 0; i < d.List1.listCount(); ++i) listed.push_back(toUtf8(d.List1.list(i)));
            CheckBox* boxes[] = {&d.Check1, &d.Check2, &d.Check3, &d.Check4};
            for (int i : ticked) boxes[i - 1]->setValue(1);
            d.Command3.click();
        };
        // Emptied before the dialog opens, so that the count below covers this run alone.
        f.toolkit.msgBoxes.clear();
        d.Show(ShowMode::Modal, &owner);
        EXPECT_LE(f.toolkit.msgBoxes.size(), 1u);
        if (f.toolkit.msgBoxes.empty()) return std::nullopt;
        return toUtf8(f.toolkit.msgBoxes.front().prompt);
    }

    fake::FakePorts f;
    windows_layer::WinInetUrlCache internetExplorerCache;
    ProfileUrlCache profileCache;
    windows_layer::CombinedUrlCache cache;
    windows_layer::LocalHeapMemory memory;
    windows_layer::ComUrlHistoryStore internetExplorerHistory;
    ProfileHistoryStore profileHistory;
    windows_layer::CombinedHistoryStore history;
    windows_layer::Win32Registry systemRegistry;
    ProfileTypedUrls typed;
    windows_layer::TypedUrlsRegistry registry;
    std::vector<std::string> listed;
};

// One Chrome profile with two addresses, of which only the first counts as typed, one cookie and
// one cache entry. home comes before profile because profile's initializer uses it.
struct CombinedTest : ::testing::Test {
    TempHome home;
    fs::path profile = home.profile("google-chrome", "Default");

    void SetUp() override {
        testing::WriteHistory(profile, {{"http://typed.example/", "T", 1, 5}, {"http://seen.example/", "S", 0, 6}});
        testing::WriteCookies(profile, {{".p.example", "id", "/"}});
        testing::WriteCacheEntry(profile / "Cache" / "Cache_Data", 1, HttpKey("http://p.example/logo.png"));
    }
};

TEST_F(CombinedTest, TheCacheListsInternetExplorersEntriesThenTheProfilesAndDeletesBoth) {
    // The user's URL cache outlives the test, so the process id keeps this address apart from one
    // left by another run.
    const std::string page = "http://ie.example/combined-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CommitUrlCacheEntryA(page.c_str(), nullptr, FILETIME{}, FILETIME{}, NORMAL_CACHE_ENTRY, nullptr, 0,
                                     nullptr, nullptr));
    Dialog dialog(home);
    EXPECT_EQ(dialog.clean({1, 2}), std::nullopt);
    // Gives the place in the list, or the list's size when the address is missing. With 3 entries
    // a missing one gives 3, and 3 < 3 fails, so both must be asserted present before their order
    // means anything.
    const auto at = [&](const std::string& url) {
        return std::find(dialog.listed.begin(), dialog.listed.end(), url) - dialog.listed.begin();
    };
    ASSERT_LT(at(page), static_cast<long>(dialog.listed.size()));
    ASSERT_LT(at("http://p.example/logo.png"), static_cast<long>(dialog.listed.size()));
    EXPECT_LT(at(page), at("http://p.example/logo.png")) << "Internet Explorer's entries come first";
    // The cookie written in SetUp as host .p.example, name id and path / is listed as name@host
    // followed by the path.
    EXPECT_LT(at("Cookie:id@.p.example/"), static_cast<long>(dialog.listed.size()));
    EXPECT_FALSE(InInternetExplorersCache(page));
    EXPECT_FALSE(fs::exists(profile / "Cache" / "Cache_Data" / "0000000000000001_0"));
    EXPECT_EQ(Count(profile / "Cookies", "cookies"), 0);
}

TEST_F(CombinedTest, TheHistoryOfTheProfilesIsClearedAndWhatInternetExplorerLeftIsNamed) {
    Dialog dialog(home);
    const auto told = dialog.clean({3});
    EXPECT_EQ(Count(profile / "History", "urls"), 0);
    if (UnderWine()) {
        // Wine's CUrlHistory does not clear: that, and only that, is told.
        ASSERT_TRUE(told.has_value());
        // 0x80004001 is E_NOTIMPL, the result of a COM method that is not implemented.
        EXPECT_NE(told->find("Not deleted in Internet Explorer: Internet History. Error 0x80004001."),
                  std::string::npos)
            << *told;
        EXPECT_EQ(told->find("Google Chrome"), std::string::npos) << *told;
    } else {
        EXPECT_EQ(told, std::nullopt);
    }
}

TEST_F(CombinedTest, TypedAddressesOfInternetExplorerAndOfTheProfilesAllGo) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Internet Explorer\\TypedURLs", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // url3 is missing here. A deletion that counted up from url1 until a name was not found would
    // stop after url2 and leave url4 behind.
    for (const wchar_t* name : {L"url1", L"url2", L"url4"}) {
        const std::wstring data = L"http://ie.example/";
        // The size is in bytes and takes in the closing null: 18 characters and the null, at 2
        // bytes each, make 38.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
    Dialog dialog(home);
    EXPECT_EQ(dialog.clean({4}), std::nullopt);
    // Starts at a number that is not expected, so a query that fails cannot pass for an empty key.
    DWORD values = 99;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    EXPECT_EQ(values, 0u) << "Internet Explorer's typed addresses, the one past the gap included";
    RegCloseKey(key);
    // The typed address loses its typed count but keeps its row, which is why both addresses are
    // still counted below.
    EXPECT_EQ(Query(profile / "History", "SELECT count(*) FROM urls WHERE typed_count > 0")[0], "0");
    EXPECT_EQ(Count(profile / "History", "urls"), 2) << "the rest of the history stays";
}

}  // namespace
}  // namespace tervalon::profiles
