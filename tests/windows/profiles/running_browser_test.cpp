// "Internet Privacy" on Windows with a browser running, end to end but for the
// browser: the companion listening on the user's own pipe as the program
// wires it, the real companion host started by a stand-in browser that holds
// its profile's lock and shows its window, and the privacy dialog over the
// profile stores. A browser tied to its profile and to its host without
// guessing deletes its own traces when asked, and its files are left to it;
// anything less is refused as in use. The host talks only to a pipe served by
// tervalon.exe, so this test is built under that name, in a folder of its own;
// and it serves the user's pipe, so it takes turns with the other tests that do.

#include "running_browser.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>

#include "companion_test_peers.h"
#include "platform/profiles/heap_memory.h"
#include "platform/profiles/profile_history_store.h"
#include "platform/profiles/profile_typed_urls.h"
#include "platform/profiles/profile_url_cache.h"
#include "platform/profiles/running_profiles.h"
#include "platform/windows/companion/companion_automation.h"
#include "platform/windows/profiles/typed_urls_registry.h"
#include "privacy/frm_privacy.h"
#include "support/fake_privacy.h"
#include "test_profiles.h"

namespace tervalon::profiles {
namespace {

namespace fs = std::filesystem;
using testing::Count;
using testing::HttpKey;
using testing::Query;
using testing::RunningBrowser;
using testing::TempHome;
using windows_layer::CompanionAutomation;
using windows_layer::LoopWaits;
using windows_test::kPatient;

const std::wstring kHost = windows_test::BesideTest(COMPANION_HOST_FROM_TESTS);
const std::string kOrigin = CHROMIUM_ORIGIN;
const std::string kFirefoxId = FIREFOX_ID;

std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

struct Owner : Form {
    explicit Owner(Toolkit& t) : Form(t, "Tervalon") {}
};

// How a stand-in process is arranged: whether it holds the running profile's
// lock, what its browser window names, and how it starts its host.
enum class Window { None, Profile, ProfileOtherCase, Elsewhere };
enum class Host { None, Child, ThroughCmd };
struct Process {
    bool lock = true;
    Window window = Window::Profile;
    Host host = Host::Child;
};

const std::vector<std::string> kEverything = {"cache", "cookies", "history"};
const std::vector<std::string> kEverythingTyped = {"cache", "cookies", "history", "typed"};
const std::string kInUse =
    ": Internet Cache, Internet Cookies and Internet History. The browser is running or another program is using its "
    "files. Close the browser first, then try again.";

struct Case {
    const char* what;
    BrowserFamily family;          // of the profile that runs
    std::vector<Process> running;  // the first is the browser that holds the lock
    // A client of this process that says it is the browser's host.
    bool forgedHello;
    std::map<std::string, std::string> answers;
    std::vector<int> ticked;
    std::vector<std::string> asked;  // of the first process
    std::string told;                // after "Not deleted in <the running profile>"; empty: no message
};

// The user's profiles: the one that runs, and two others that do not, each
// with history (one address typed), a cookie and a cache entry.
struct Profiles {
    TempHome home;
    fs::path chromium = home.profile();  // "Chromium (Default)"
    fs::path chrome = home.profile("google-chrome");
    // Named as no other test's Firefox: its window is seen by every process.
    fs::path firefox = testing::FirefoxProfile(home, "dev-edition-default");
    // Under %LOCALAPPDATA%, where Firefox keeps it.
    fs::path firefoxEntry;

    Profiles() {
        for (const fs::path& p : {chromium, chrome}) {
            testing::WriteHistory(p, {{"http://a.example/", "A", 1, 1}, {"http://b.example/", "B", 0, 2}});
            testing::WriteCookies(p, {{".a.example", "id", "/"}});
            testing::WriteCacheEntry(p / "Cache" / "Cache_Data", 1, HttpKey("http://a.example/logo.png"));
        }
        testing::WriteFirefoxPlaces(firefox, {{"http://a.example/", "A", 1, 1}, {"http://b.example/", "B", 0, 2}});
        testing::WriteFirefoxCookies(firefox, {{".a.example", "id", "/"}});
        const fs::path cache = home.system().findPlaces().back().cacheDir;
        firefoxEntry = testing::WriteFirefoxCacheEntry(cache / "cache2" / "entries", 1, ":http://a.example/logo.png");
    }

    // Whether the running profile still holds everything it was given.
    bool untouched(BrowserFamily family) const {
        const bool fox = family == BrowserFamily::Firefox;
        const fs::path profile = fox ? firefox : chromium;
        return leftIn(profile, {1, 2, 3, 4}) == kEverythingTyped &&
               Count(profile / (fox ? "places.sqlite" : "History"), fox ? "moz_places" : "urls") == 2;
    }
    // What of the ticked kinds is left in a profile.
    std::vector<std::string> leftIn(const fs::path& profile, const std::vector<int>& ticked) const {
        const bool fox = profile == firefox;
        std::vector<std::string> left;
        for (const int box : ticked) {
            if (box == 1 && fs::exists(fox ? firefoxEntry : profile / "Cache" / "Cache_Data" / "0000000000000001_0"))
                left.push_back("cache");
            if (box == 2 && Count(profile / (fox ? "cookies.sqlite" : "Cookies"), fox ? "moz_cookies" : "cookies") > 0)
                left.push_back("cookies");
            if (box == 3 && (fox ? Count(profile / "places.sqlite", "moz_historyvisits")
                                 : Count(profile / "History", "visits")) > 0)
                left.push_back("history");
            const char* typed =
                fox ? "SELECT url FROM moz_places WHERE typed > 0" : "SELECT url FROM urls WHERE typed_count > 0";
            if (box == 4 && !Query(profile / (fox ? "places.sqlite" : "History"), typed).empty())
                left.push_back("typed");
        }
        return left;
    }
};

class RunningBrowserTest : public ::testing::Test {
protected:
    // Turns the message loop, as the program's does, until `done`.
    bool turnUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatient;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!loop.runReady()) {
                const std::vector<HANDLE>& handles = loop.handles();
                WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, 20);
            }
        }
        return true;
    }

    // The privacy dialog over the stores as the program wires them, its
    // boxes ticked (1-based) and its button pressed: the one message, if any.
    std::optional<std::string> clean(Profiles& p, const std::vector<int>& ticked) {
        RunningProfiles running(p.home.system(), companion);
        ProfileUrlCache cache(p.home.system(), &running);
        ProfileHistoryStore history(p.home.system(), &running);
        ProfileTypedUrls typed(p.home.system(), &running);
        HeapMemory memory;
        fake::FakePorts f;
        f.registry.keys[kTypedUrlsKey] = {};
        windows_layer::TypedUrlsRegistry registry(f.registry, typed);
        Ports ports{f.app,          f.toolkit,  companion, f.sound, f.ini,  f.shell, f.notifyIcon, f.windowProcs,
                    f.windowLookup, f.settings, registry,  cache,   memory, history, running};
        Owner owner(f.toolkit);
        frmPrivacy d(ports, {ports.urlCache, ports.memory, ports.history, ports.runningBrowsers}, owner);
        f.toolkit.onModal = [&](Form&) {
            CheckBox* boxes[] = {&d.Check1, &d.Check2, &d.Check3, &d.Check4};
            for (int i : ticked) boxes[i - 1]->setValue(1);
            d.Command3.click();
        };
        d.Show(ShowMode::Modal, &owner);
        EXPECT_LE(f.toolkit.msgBoxes.size(), 1u);
        if (f.toolkit.msgBoxes.empty()) return std::nullopt;
        return toUtf8(f.toolkit.msgBoxes[0].prompt);
    }

    // A stand-in arranged as `process` says, for the profile of `family`
    // (of a Chromium-family browser, that of `browser`).
    std::unique_ptr<RunningBrowser> start(const Profiles& p, BrowserFamily family, const Process& process,
                                          const std::map<std::string, std::string>& answers = {},
                                          const std::string& browser = "chromium") {
        const bool fox = family == BrowserFamily::Firefox;
        const fs::path userData = p.home.userDataDir(browser);
        RunningBrowser::Setup s;
        if (process.lock) {
            s.lock = fox ? p.firefox / L"parent.lock" : userData / L"lockfile";
            s.shareRead = !fox;
        }
        if (process.window != Window::None) {
            s.windowFamily = fox ? L"firefox" : L"chromium";
            std::wstring folder = userData.wstring();
            if (process.window == Window::ProfileOtherCase) {
                CharUpperBuffW(folder.data(), static_cast<DWORD>(folder.size()));
                folder += L"\\";
            }
            if (process.window == Window::Elsewhere) folder = (p.home.root() / L"User Data").wstring();
            s.windowName =
                fox ? (process.window == Window::Elsewhere ? L"dev-edition-other" : L"dev-edition-default") : folder;
        }
        s.answers = answers;
        s.throughCmd = process.host == Host::ThroughCmd;
        if (process.host != Host::None) {
            s.host = {kHost};
            if (fox) {
                s.host.push_back(L"C:\\Tervalon\\org.tervalon.companion.firefox.json");
                s.host.push_back(Wide(kFirefoxId));
            } else {
                s.host.push_back(Wide(kOrigin));
                s.host.push_back(L"--parent-window=0");
            }
        }
        return std::make_unique<RunningBrowser>(s);
    }

    LoopWaits loop;
    CompanionAutomation companion{loop};
};

TEST_F(RunningBrowserTest, IsCleanedThroughItsCompanionOnlyWhenTiedToItsProfileAndHostWithoutGuessing) {
    const std::string chromium = "Not deleted in Chromium (Default)";
    const std::string firefox = "Not deleted in Firefox (dev-edition-default)";
    const Case cases[] = {
        {"its host its child", BrowserFamily::Chromium, {{}}, false, {}, {1, 2, 3}, kEverything, ""},
        {"its host started through cmd.exe",
         BrowserFamily::Chromium,
         {{true, Window::Profile, Host::ThroughCmd}},
         false,
         {},
         {1, 2, 3},
         kEverything,
         ""},
        {"its window naming the folder in other letter case, with a backslash at the end",
         BrowserFamily::Chromium,
         {{true, Window::ProfileOtherCase, Host::Child}},
         false,
         {},
         {1, 2, 3},
         kEverything,
         ""},
        {"the typed addresses alone", BrowserFamily::Chromium, {{}}, false, {}, {4}, {"typed"}, ""},
        {"the history takes the typed addresses with it",
         BrowserFamily::Chromium,
         {{}},
         false,
         {},
         {2, 3, 4},
         {"cookies", "history"},
         ""},
        {"Firefox, its host its child", BrowserFamily::Firefox, {{}}, false, {}, {1, 2, 3, 4}, kEverything, ""},
        {"it could not delete the cookies",
         BrowserFamily::Chromium,
         {{}},
         false,
         {{"cookies", "refused"}},
         {1, 2, 3},
         kEverything,
         chromium + ": Internet Cookies. The browser could not delete them."},
        {"it does not answer for the history",
         BrowserFamily::Chromium,
         {{}},
         false,
         {{"history", "silent"}},
         {1, 2, 3},
         kEverything,
         chromium + ": Internet History. The browser did not answer in time."},
        {"Firefox could not delete the cache",
         BrowserFamily::Firefox,
         {{}},
         false,
         {{"cache", "refused"}},
         {1, 2, 3},
         kEverything,
         firefox + ": Internet Cache. The browser could not delete them."},
        {"its host started by another process",
         BrowserFamily::Chromium,
         {{true, Window::Profile, Host::None}, {false, Window::None, Host::Child}},
         false,
         {},
         {1, 2, 3},
         {},
         chromium + kInUse},
        {"a host that is not its child says it is the browser's",
         BrowserFamily::Chromium,
         {{true, Window::Profile, Host::None}},
         true,
         {},
         {1, 2, 3},
         {},
         chromium + kInUse},
        {"its window missing",
         BrowserFamily::Chromium,
         {{true, Window::None, Host::Child}},
         false,
         {},
         {1, 2, 3},
         {},
         chromium + kInUse},
        {"its window naming another folder",
         BrowserFamily::Chromium,
         {{true, Window::Elsewhere, Host::Child}},
         false,
         {},
         {1, 2, 3},
         {},
         chromium + kInUse},
        {"Firefox's window naming another profile",
         BrowserFamily::Firefox,
         {{true, Window::Elsewhere, Host::Child}},
         false,
         {},
         {1, 2, 3},
         {},
         firefox + kInUse},
        {"another process with a window naming the same folder",
         BrowserFamily::Chromium,
         {{}, {false, Window::Profile, Host::None}},
         false,
         {},
         {1, 2, 3},
         {},
         chromium + kInUse},
        {"another Firefox process with the profile's window",
         BrowserFamily::Firefox,
         {{}, {false, Window::Profile, Host::None}},
         false,
         {},
         {1, 2, 3},
         {},
         firefox + kInUse},
    };
    ASSERT_TRUE(companion.listen()) << "the user's pipe is ours while this test runs";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Profiles p;
        std::vector<std::unique_ptr<RunningBrowser>> browsers;
        std::size_t hosts = c.forgedHello ? 1 : 0;
        for (const Process& process : c.running) {
            browsers.push_back(start(p, c.family, process, c.answers));
            hosts += process.host != Host::None ? 1 : 0;
        }
        std::unique_ptr<windows_test::PipeClient> forged;
        const bool ready = turnUntil([&] {
            for (const auto& b : browsers) {
                if (!b->ready()) return false;
            }
            if (c.forgedHello && !forged) {
                forged = std::make_unique<windows_test::PipeClient>(
                    windows_layer::CompanionPipeName(*windows_layer::UserSid::Current()));
                forged->send(windows_test::HelloFrame(browsers.front()->pid()));
            }
            return companion.browserCount() == hosts;
        });
        ASSERT_TRUE(ready) << "browsers connected: " << companion.browserCount() << " of " << hosts
                           << "; the first ready: " << browsers.front()->ready() << "; " << browsers.front()->errors();

        const auto told = clean(p, c.ticked);
        if (c.told.empty()) {
            EXPECT_FALSE(told) << *told;
        } else {
            ASSERT_TRUE(told) << "a failure is never a silent success";
            EXPECT_NE(told->find(c.told), std::string::npos) << *told;
            EXPECT_EQ(told->find("Not deleted in", told->find("Not deleted in") + 1), std::string::npos)
                << "only the running profile is named: " << *told;
        }
        EXPECT_EQ(browsers.front()->asked(), c.asked);
        for (std::size_t i = 1; i < browsers.size(); ++i) EXPECT_TRUE(browsers[i]->asked().empty());
        EXPECT_TRUE(p.untouched(c.family)) << "the running browser's files are its own";
        const bool fox = c.family == BrowserFamily::Firefox;
        EXPECT_EQ(p.leftIn(p.chrome, c.ticked), std::vector<std::string>{})
            << "the profiles that do not run are cleaned";
        EXPECT_EQ(p.leftIn(fox ? p.chromium : p.firefox, c.ticked), std::vector<std::string>{});

        browsers.clear();
        forged.reset();
        EXPECT_TRUE(turnUntil([&] { return companion.browserCount() == 0; })) << "their hosts went with them";
    }
}

TEST_F(RunningBrowserTest, TwoBrowsersRunningEachDeleteTheirOwnThroughTheirOwnCompanion) {
    ASSERT_TRUE(companion.listen());
    Profiles p;
    const auto chromium = start(p, BrowserFamily::Chromium, {});
    const auto chrome = start(p, BrowserFamily::Chromium, {}, {{"cookies", "refused"}}, "google-chrome");
    ASSERT_TRUE(turnUntil([&] { return chromium->ready() && chrome->ready() && companion.browserCount() == 2; }));
    const auto told = clean(p, {2, 3});
    ASSERT_TRUE(told);
    EXPECT_NE(
        told->find("Not deleted in Google Chrome (Default): Internet Cookies. The browser could not delete them."),
        std::string::npos)
        << *told;
    EXPECT_EQ(told->find("Chromium"), std::string::npos) << *told;
    EXPECT_EQ(chromium->asked(), (std::vector<std::string>{"cookies", "history"}));
    EXPECT_EQ(chrome->asked(), (std::vector<std::string>{"cookies", "history"}));
    EXPECT_TRUE(p.untouched(BrowserFamily::Chromium));
    EXPECT_EQ(Count(p.chrome / "Cookies", "cookies"), 1);
    EXPECT_EQ(Count(p.chrome / "History", "urls"), 2);
    EXPECT_EQ(p.leftIn(p.firefox, {2, 3}), std::vector<std::string>{});
}

TEST_F(RunningBrowserTest, AnswersThatCameInTimeCountThoughTheOtherProfilesTookLongerToClean) {
    ASSERT_TRUE(companion.listen());
    Profiles p;
    const auto browser = start(p, BrowserFamily::Chromium, {});
    ASSERT_TRUE(turnUntil([&] { return browser->ready() && companion.browserCount() == 1; }));
    // As the dialog's button does, on the window's thread: the browser is
    // asked, the stores clean the other profiles for longer than it has to
    // answer (while its answers come at once), and then the answers are
    // looked at.
    RunningProfiles running(p.home.system(), companion);
    running.startDeleting({TraceKind::Cache, TraceKind::Cookies});
    const auto asked = std::chrono::steady_clock::now();
    while (browser->asked().size() < 2 && std::chrono::steady_clock::now() - asked < kPatient) Sleep(10);
    ASSERT_EQ(browser->asked(), (std::vector<std::string>{"cache", "cookies"}));
    Sleep(static_cast<DWORD>((RunningProfiles::kPatience + std::chrono::milliseconds(500)).count()));
    const std::vector<TracesLeft> left = running.finishDeleting();
    for (const TracesLeft& l : left) ADD_FAILURE() << toUtf8(l.place) << ": " << l.error;
}

}  // namespace
}  // namespace tervalon::profiles
