// The profile cleaner's cases timed the same way on both systems, for side
// by side figures: the Linux build natively, the Windows build under wine64.
// Each case runs 5 times; the median and the other runs are printed, in ms.
//   profiles_timing [--profiles-only] [--files N] [case...]
// (history, firefox-history, cache, firefox-cache; all by default; and
// large-cache, only when named: a cache folder of N files, 1,000,000 unless
// told, cleaned while the event loop runs: how long the window goes
// unanswered at most, and how long until the files are all gone.)
// On Windows the dialog works through the ports the program has there:
// Internet Explorer's stores and the profiles' as one; --profiles-only leaves
// Internet Explorer's out, as on Linux.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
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
#include "platform/windows/desktop/loop_waits.h"
#include "platform/windows/profiles/combined_history_store.h"
#include "platform/windows/profiles/combined_url_cache.h"
#include "platform/windows/profiles/windows_profile_system.h"
#include "platform/windows/stores/com_url_history_store.h"
#include "platform/windows/stores/local_heap_memory.h"
#include "platform/windows/stores/wininet_url_cache.h"
#include "unix_programs.h"
#else
#include <QCoreApplication>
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
    explicit Stores(const TempHome& home) : Stores(home.system()) {}
    explicit Stores(ProfileSystem& system)
        : profileCache(system),
          profileHistory(system)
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

// The system's profile cleaner over a home with the system's event loop,
// turned one pass at a time as the program's window turns it: posted calls
// and timers, then the window's messages.
#ifdef _WIN32
struct Loop {
    explicit Loop(const TempHome& home) : system({home.root() / L"Local", home.root() / L"Roaming"}, &waits) {}
    void turn() {
        waits.runReady();
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    windows_layer::LoopWaits waits;
    windows_layer::WindowsProfileSystem system;
};
#else
struct Loop {
    explicit Loop(const TempHome& home) : system(home.system()) {}
    void turn() { QCoreApplication::processEvents(); }
    ProfileSystem& system;
};
#endif

// Whether anything of the cache folder is still on the disk: in its place,
// or moved aside beside it to be removed.
bool LargeCacheLeft(const std::filesystem::path& data) {
    std::error_code ec;
    if (!std::filesystem::is_empty(data, ec) && !ec) return true;
    const std::string name = data.filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator(data.parent_path(), ec)) {
        if (entry.path().filename().string().rfind(name, 0) == 0) return true;
    }
    return false;
}

// Empty files named as the disk cache's entries, `files` of them in dir.
bool MakeEntryFiles(const std::filesystem::path& dir, std::size_t files) {
    std::filesystem::create_directories(dir);
#ifdef _WIN32
    // Made from the Unix side: Wine looks through the whole folder for each
    // new name (Windows names ignore case), so that a million files made
    // through it would take hours.
    const auto unixDir = testing::UnixPath(dir);
    return unixDir && testing::RunUnixShell("cd " + testing::ShellQuoted(*unixDir) +
                                                " && awk 'BEGIN { for (i = 0; i < " + std::to_string(files) +
                                                "; i++) { f = sprintf(\"%016x_0\", i); printf \"\" > f; close(f) } }'",
                                            900) == 0;
#else
    for (std::size_t n = 0; n < files; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%016zx_0", n);
        std::FILE* f = std::fopen((dir / name).c_str(), "wb");
        if (f == nullptr) return false;
        std::fclose(f);
    }
    return true;
#endif
}

// "Delete All Checked" with the cache ticked on a cache folder of `files`
// entry files, then the loop until the files are gone. The window goes
// unanswered for the click (the listing and the delete), and for each pass of
// the loop after it.
void LargeCache(std::size_t files) {
    std::vector<double> unanswered, click, turn, gone;
    for (int i = 0; i < kRuns; ++i) {
        TempHome home;
        const std::filesystem::path data = home.profile() / "Cache" / "Cache_Data";
        if (!MakeEntryFiles(data, files)) {
            std::printf("large-cache: the files could not be made\n");
            return;
        }
        Loop loop(home);
        Stores stores(loop.system);
        fake::FakePorts f;
        fake::FakeHistoryStore history;
        Owner owner(f.toolkit);
        frmPrivacy dialog(f.ports, {stores.urlCache(), stores.memory, history}, owner);
        Clock::duration clicked{}, longest{};
        const auto start = Clock::now();
        f.toolkit.onModal = [&](Form&) {
            dialog.Check1.setValue(1);
            dialog.Command3.click();
            clicked = Clock::now() - start;
        };
        dialog.Show(ShowMode::Modal, &owner);
        if (!f.toolkit.msgBoxes.empty()) std::printf("large-cache: %s\n", toUtf8(f.toolkit.msgBoxes[0].prompt).c_str());
        while (LargeCacheLeft(data)) {
            const auto before = Clock::now();
            loop.turn();
            longest = std::max(longest, Clock::now() - before);
            if (Clock::now() - start > std::chrono::minutes(30)) {
                std::printf("large-cache: files left after 30 minutes\n");
                break;
            }
        }
        unanswered.push_back(Ms(std::max(clicked, longest)));
        click.push_back(Ms(clicked));
        turn.push_back(Ms(longest));
        gone.push_back(Ms(Clock::now() - start));
    }
    std::printf("large-cache: %zu files\n", files);
    Report("  unanswered", unanswered);
    Report("  the click", click);
    Report("  longest turn", turn);
    Report("  all gone", gone);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> cases;
    std::size_t files = 1'000'000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--profiles-only") == 0)
            profilesOnly = true;
        else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc)
            files = std::strtoull(argv[++i], nullptr, 10);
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
    if (std::find(cases.begin(), cases.end(), "large-cache") != cases.end()) {
#ifndef _WIN32
        // The loop the program's window runs on.
        const QCoreApplication qt(argc, argv);
#endif
        LargeCache(files);
    }
    return 0;
}
