// The profile cleaner's cases timed the same way on both systems, for side
// by side figures: the Linux build natively, the Windows build under wine64.
// Each case runs 5 times; the median and the other runs are printed, in ms.
//   profiles_timing [--profiles-only] [case...]   (history, firefox-history, cache, firefox-cache; all by default)
// On Windows the dialog works through the ports the program has there:
// Internet Explorer's stores and the profiles' as one; --profiles-only leaves
// Internet Explorer's out, as on Linux.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/profiles/heap_memory.h"
#include "platform/profiles/profile_history_store.h"
#include "platform/profiles/profile_url_cache.h"
#include "privacy/curl_history.h"
#include "privacy/frm_privacy.h"
#include "profile_cases.h"
#include "support/fake_privacy.h"
#include "test_profiles.h"
#ifdef _WIN32
#include "platform/windows/profiles/combined_history_store.h"
#include "platform/windows/profiles/combined_url_cache.h"
#include "platform/windows/stores/com_url_history_store.h"
#include "platform/windows/stores/local_heap_memory.h"
#include "platform/windows/stores/wininet_url_cache.h"
#endif

namespace {

using namespace tervalon;
using namespace tervalon::profiles;
using namespace tervalon::profiles::bench;
using testing::TempHome;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
bool profilesOnly = false;

struct Owner : Form {
    explicit Owner(Toolkit& t) : Form(t, "Tervalon") {}
};

// The system's ports of the privacy dialog over a home.
struct Stores {
    explicit Stores(const TempHome& home)
        : profileCache(home.system()),
          profileHistory(home.system())
#ifdef _WIN32
          ,
          cache(internetExplorerCache, profileCache),
          history(internetExplorerHistory, profileHistory)
#endif
    {
    }
    ProfileUrlCache profileCache;
    ProfileHistoryStore profileHistory;
#ifdef _WIN32
    windows_layer::WinInetUrlCache internetExplorerCache;
    windows_layer::ComUrlHistoryStore internetExplorerHistory;
    windows_layer::CombinedUrlCache cache;
    windows_layer::CombinedHistoryStore history;
    windows_layer::LocalHeapMemory memory;
    UrlCache& urlCache() {
        return profilesOnly ? static_cast<UrlCache&>(profileCache) : cache;
    }
    UrlHistoryStore& historyStore() {
        return profilesOnly ? static_cast<UrlHistoryStore&>(profileHistory) : history;
    }
#else
    HeapMemory memory;
    UrlCache& urlCache() {
        return profileCache;
    }
    UrlHistoryStore& historyStore() {
        return profileHistory;
    }
#endif
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* name, std::vector<double> runs) {
    std::vector<double> sorted = runs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%-16s median %9.1f ms   runs", name, sorted[sorted.size() / 2]);
    for (double r : runs) std::printf(" %.1f", r);
    std::printf("\n");
    std::fflush(stdout);
}

// Opening the dialog: its load step reads the whole history.
void OpenHistory(const char* name, void (*fill)(const TempHome&)) {
    TempHome home;
    fill(home);
    Stores stores(home);
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        CURLHistory history(stores.historyStore());
        runs.push_back(Ms(Clock::now() - start));
        if (history.Count() != 100000) std::printf("%s: %d records, not 100000\n", name, history.Count());
    }
    Report(name, runs);
}

// "Delete All Checked" with cache and cookies ticked, on a fresh profile each time.
void ListAndDelete(const char* name, void (*fill)(const TempHome&), bool (*left)(const TempHome&)) {
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) {
        TempHome home;
        fill(home);
        Stores stores(home);
        fake::FakePorts f;
        fake::FakeHistoryStore history;
        Owner owner(f.toolkit);
        frmPrivacy dialog(f.ports, {stores.urlCache(), stores.memory, history}, owner);
        Clock::duration took{};
        f.toolkit.onModal = [&](Form&) {
            dialog.Check1.setValue(1);
            dialog.Check2.setValue(1);
            const auto start = Clock::now();
            dialog.Command3.click();  // the deletes are durable when it returns
            took = Clock::now() - start;
        };
        dialog.Show(ShowMode::Modal, &owner);
        if (left(home) || !f.toolkit.msgBoxes.empty()) std::printf("%s: entries left\n", name);
        runs.push_back(Ms(took));
    }
    Report(name, runs);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> cases;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--profiles-only") == 0)
            profilesOnly = true;
        else
            cases.emplace_back(argv[i]);
    }
    auto wanted = [&](const char* name) {
        return cases.empty() || std::find(cases.begin(), cases.end(), name) != cases.end();
    };
    if (wanted("history")) OpenHistory("history", FillChromiumHistory);
    if (wanted("firefox-history")) OpenHistory("firefox-history", FillFirefoxHistory);
    if (wanted("cache")) ListAndDelete("cache", FillChromiumCache, ChromiumCacheLeft);
    if (wanted("firefox-cache")) ListAndDelete("firefox-cache", FillFirefoxCache, FirefoxCacheLeft);
    return 0;
}
