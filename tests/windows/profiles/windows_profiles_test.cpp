// The Windows facts of the profile cleaner, under Wine: the browsers' folders
// found from %LOCALAPPDATA% and %APPDATA%, a running browser told by the lock
// another process holds open (a lock file merely there is a crash's
// leftover), which process owns a running profile, and bad input: read-only
// and locked files, links out of a profile, profiles.ini naming folders
// elsewhere or far too large, and cache folders of very many files.

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "lock_holder.h"
#include "platform/profiles/heap_memory.h"
#include "platform/profiles/path_text.h"
#include "platform/profiles/profile_history_store.h"
#include "platform/profiles/profile_url_cache.h"
#include "platform/windows/profiles/browser_owners.h"
#include "platform/windows/profiles/windows_profile_system.h"
#include "privacy/frm_privacy.h"
#include "support/fake_privacy.h"
#include "test_profiles.h"
#include "unix_programs.h"

namespace tervalon::profiles {
namespace {

namespace fs = std::filesystem;
using testing::Count;
using testing::HttpKey;
using testing::LockHolder;
using testing::TempHome;
using windows_layer::WindowsProfileSystem;

struct Owner : Form {
    explicit Owner(Toolkit& t) : Form(t, "Tervalon") {}
};

// The dialog over the home's cache and history with the ticked boxes
// (1-based) pressed; the one message, if any.
std::optional<std::string> Clean(ProfileSystem& system, std::initializer_list<int> ticked,
                                 std::size_t mostPerFolder = ProfileUrlCache::kMostEntriesPerFolder) {
    // A test can pass a small limit here and reach the handling of overfull folders with few
    // files.
    ProfileUrlCache cache(system, nullptr, mostPerFolder);
    ProfileHistoryStore history(system);
    HeapMemory memory;
    fake::FakePorts f;
    f.registry.keys[kTypedUrlsKey] = {};
    Owner owner(f.toolkit);
    frmPrivacy d(f.ports, {cache, memory, history}, owner);
    // Has to be set before Show, since it plays the user while the dialog is modal. Box 1 stands
    // for the cache, 2 for the cookies and 3 for the history, as the expected messages show. A
    // number outside 1 to 4 would index past the array.
    f.toolkit.onModal = [&](Form&) {
        CheckBox* boxes[] = {&d.Check1, &d.Check2, &d.Check3, &d.Check4};
        for (int i : ticked) boxes[i - 1]->setValue(1);
        d.Command3.click();
    };
    d.Show(ShowMode::Modal, &owner);
    EXPECT_LE(f.toolkit.msgBoxes.size(), 1u);
    // No message is how the dialog reports that nothing was refused, so the tests compare with
    // nullopt to check a full success.
    if (f.toolkit.msgBoxes.empty()) return std::nullopt;
    return toUtf8(f.toolkit.msgBoxes[0].prompt);
}

void Contains(const std::optional<std::string>& told, const std::string& piece) {
    // Guards the dereference below. A fatal assertion leaves only this helper, so the calling test
    // goes on after it.
    ASSERT_TRUE(told.has_value()) << "expected a message with: " << piece;
    EXPECT_NE(told->find(piece), std::string::npos) << *told;
}

// Starts each test with one Chromium and one Firefox profile in a home of its own, holding one row
// or entry of each kind written, so a count of 1 means untouched and 0 means cleaned. The home is
// declared first because both paths are made from it.
struct WindowsProfilesTest : ::testing::Test {
    TempHome home;
    fs::path chromium = home.profile();
    fs::path firefox = testing::FirefoxProfile(home, "default-release");

    void SetUp() override {
        testing::WriteHistory(chromium, {{"http://a.example/", "A", 1, 1}});
        testing::WriteCookies(chromium, {{".a.example", "id", "/"}});
        testing::WriteCacheEntry(chromium / "Cache" / "Cache_Data", 1, HttpKey("http://a.example/logo.png"));
        testing::WriteFirefoxPlaces(firefox, {{"http://f.example/", "F", 1, 1}});
        testing::WriteFirefoxCookies(firefox, {{".f.example", "id", "/"}});
    }
    bool chromiumUntouched() const {
        // The entry written under number 1 in SetUp is the file ending in 1_0 looked for here. All
        // three kinds must survive, so a partly cleaned profile fails too.
        return Count(chromium / "History", "urls") == 1 && Count(chromium / "Cookies", "cookies") == 1 &&
               fs::exists(chromium / "Cache" / "Cache_Data" / "0000000000000001_0");
    }
    bool firefoxCleaned() const {
        return Count(firefox / "places.sqlite", "moz_historyvisits") == 0 &&
               Count(firefox / "cookies.sqlite", "moz_cookies") == 0;
    }
};

TEST(WindowsHomes, AreFoundFromLocalAppDataAndAppDataAndNameTheBrowsersAsUsersKnowThem) {
    TempHome home;
    const fs::path local = home.root() / L"Local";
    const fs::path roaming = home.root() / L"Roaming";
    // 32768 characters is the most a Windows environment variable can take, with its terminator,
    // so the old values are not cut short.
    wchar_t oldLocal[32768] = {}, oldRoaming[32768] = {};
    GetEnvironmentVariableW(L"LOCALAPPDATA", oldLocal, 32768);
    GetEnvironmentVariableW(L"APPDATA", oldRoaming, 32768);
    SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
    SetEnvironmentVariableW(L"APPDATA", roaming.c_str());
    const windows_layer::WindowsProfileHomes homes = windows_layer::WindowsProfileHomesFromEnvironment();
    // The process's own environment is put back before the first check, so a failing one cannot
    // leave the later tests looking in this test's folders.
    SetEnvironmentVariableW(L"LOCALAPPDATA", oldLocal);
    SetEnvironmentVariableW(L"APPDATA", oldRoaming);
    EXPECT_EQ(homes.localAppData, local);
    EXPECT_EQ(homes.appData, roaming);

    // System Profile is created as well but is missing from the names expected below: it is
    // Chrome's own and no profile of a user.
    for (const char* folder : {"Google\\Chrome\\User Data\\Default", "Google\\Chrome\\User Data\\Profile 2",
                               "Google\\Chrome\\User Data\\System Profile", "Microsoft\\Edge\\User Data\\Profile 1",
                               "BraveSoftware\\Brave-Browser\\User Data\\Default", "Vivaldi\\User Data\\Default",
                               "Chromium\\User Data\\Default"})
        fs::create_directories(local / folder);
    const fs::path profile = roaming / L"Mozilla\\Firefox\\Profiles\\x1y2.default-release";
    fs::create_directories(profile);
    std::ofstream(roaming / L"Mozilla\\Firefox\\profiles.ini")
        << "[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=Profiles/x1y2.default-release\r\n";
    WindowsProfileSystem system(homes);
    std::vector<Text> names;
    // The order is part of the check. It differs from the order in which the folders were made,
    // and the lines after it rely on Firefox coming last and a Chromium browser first.
    for (const ProfilePlace& p : system.findPlaces()) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<Text>{u"Google Chrome (Default)", u"Google Chrome (Profile 2)",
                                        u"Microsoft Edge (Profile 1)", u"Chromium (Default)", u"Brave (Default)",
                                        u"Vivaldi (Default)", u"Firefox (default-release)"}));
    const ProfilePlace fox = system.findPlaces().back();
    EXPECT_EQ(fox.dir, profile);
    EXPECT_EQ(fox.cacheDir, local / L"Mozilla\\Firefox\\Profiles\\x1y2.default-release")
        << "Firefox keeps the disk cache under %LOCALAPPDATA%";
    EXPECT_TRUE(system.findPlaces().front().cacheDir.empty()) << "Chromium keeps it inside the profile";
}

TEST_F(WindowsProfilesTest, ALockfileHeldByAnotherProcessIsARunningBrowserAndFirefoxIsStillCleaned) {
    const fs::path lockfile = home.userDataDir() / L"lockfile";
    {
        // The holder lives until the end of the block, and the lock with it. The file itself
        // stays, which is what the second half of the test needs.
        LockHolder browser(lockfile, true);
        ASSERT_TRUE(browser.ready());
        // All four boxes are ticked, yet the message names three kinds: the fourth is nothing that
        // a running browser's profile holds back.
        const auto told = Clean(home.system(), {1, 2, 3, 4});
        Contains(told,
                 "Not deleted in Chromium (Default): Internet Cache, Internet Cookies and Internet History. The "
                 "browser is running");
        EXPECT_EQ(told->find("Firefox"), std::string::npos) << *told;
        EXPECT_TRUE(chromiumUntouched());
        // Checked after the same press of the button: one browser that runs must not stop the
        // others from being cleaned.
        EXPECT_TRUE(firefoxCleaned());
    }
    // The lock file a browser that crashed left behind is nobody's lock.
    ASSERT_TRUE(fs::exists(lockfile));
    EXPECT_EQ(Clean(home.system(), {1, 2, 3}), std::nullopt);
    EXPECT_EQ(Count(chromium / "Cookies", "cookies"), 0);
}

TEST_F(WindowsProfilesTest, AParentLockHeldWithNoSharingIsARunningFirefox) {
    // Firefox's lock lies in the profile folder itself, while Chromium's lockfile lies in the user
    // data folder above its profiles.
    const fs::path lock = firefox / L"parent.lock";
    {
        // The false asks for a handle that shares nothing, so another open of the file fails for
        // as long as the holder lives.
        LockHolder browser(lock, false);
        ASSERT_TRUE(browser.ready());
        Contains(Clean(home.system(), {2, 3}),
                 "Not deleted in Firefox (default-release): Internet Cookies and Internet History. The browser is "
                 "running");
        EXPECT_EQ(Count(firefox / "cookies.sqlite", "moz_cookies"), 1);
        EXPECT_EQ(Count(chromium / "Cookies", "cookies"), 0) << "the other browser is cleaned";
    }
    EXPECT_EQ(Clean(home.system(), {2, 3}), std::nullopt) << "a leftover parent.lock is normal";
    EXPECT_TRUE(firefoxCleaned());
}

TEST_F(WindowsProfilesTest, AReadOnlyOrLockedFileIsNamedInTheMessage) {
    const fs::path entry = chromium / "Cache" / "Cache_Data" / "0000000000000001_0";
    // Windows refuses to delete a file with this attribute. That is a matter of permission and not
    // of use, so the message expected differs from the one for a locked file below.
    ASSERT_TRUE(SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_READONLY));
    Contains(Clean(home.system(), {1}), "Not deleted in Chromium (Default): Internet Cache. Tervalon is not allowed");
    EXPECT_TRUE(fs::exists(entry));
    // Without this the last cleaning of the test would be refused again.
    SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);

    {
        // Another program holds the cookies sharing nothing.
        LockHolder other(chromium / "Cookies", false);
        ASSERT_TRUE(other.ready());
        Contains(Clean(home.system(), {2}),
                 "Not deleted in Chromium (Default): Internet Cookies. The browser is running or another program is "
                 "using its files");
    }
    EXPECT_EQ(Count(chromium / "Cookies", "cookies"), 1);
    // The same two kinds that were refused now go without a message, so a refusal leaves nothing
    // behind that blocks a later try.
    EXPECT_EQ(Clean(home.system(), {1, 2}), std::nullopt);
    EXPECT_FALSE(fs::exists(entry));
}

TEST(BrowserOwners, AreTheProcessesWhoseWindowsNameTheProfile) {
    TempHome home;
    const fs::path userData = home.userDataDir();
    fs::create_directories(userData / L"Default");
    WindowsProfileSystem& system = static_cast<WindowsProfileSystem&>(home.system());
    // The folder exists but no window names it yet, so there is no owner to report.
    EXPECT_EQ(windows_layer::ChromiumOwner(userData), std::nullopt);
    {
        // The holder gives two separate signs: the lock it keeps says that a browser runs, and its
        // window, which carries the folder's path, says which process that is.
        LockHolder browser(userData / L"lockfile", true, LockHolder::Window::Chromium, userData.wstring());
        ASSERT_TRUE(browser.ready());
        EXPECT_EQ(windows_layer::ChromiumOwner(userData), browser.pid());
        const ProfilePlace place = system.findPlaces().at(0);
        EXPECT_EQ(system.browserOn(place).pid, browser.pid());
        EXPECT_TRUE(system.browserOn(place).runs);
        // Another process that names the same folder: whose it is cannot be told.
        LockHolder second(home.root() / L"other.lock", true, LockHolder::Window::Chromium, userData.wstring());
        ASSERT_TRUE(second.ready());
        EXPECT_EQ(windows_layer::ChromiumOwner(userData), std::nullopt);
        EXPECT_TRUE(system.browserOn(place).runs) << "still running, only its process unknown";
    }
    {
        // A window naming another folder owns nothing here.
        LockHolder elsewhere(userData / L"lockfile", true, LockHolder::Window::Chromium, L"C:\\elsewhere\\User Data");
        ASSERT_TRUE(elsewhere.ready());
        const ProfilePlace place = system.findPlaces().at(0);
        EXPECT_TRUE(system.browserOn(place).runs);
        EXPECT_EQ(system.browserOn(place).pid, std::nullopt);
    }

    const fs::path fox = testing::FirefoxProfile(home, "default-release");
    // Firefox's window is matched by the profile's name, where Chromium's is matched by the
    // folder's path.
    LockHolder firefox(fox / L"parent.lock", false, LockHolder::Window::Firefox, L"default-release");
    ASSERT_TRUE(firefox.ready());
    EXPECT_EQ(windows_layer::FirefoxOwner("default-release"), firefox.pid());
    // The name is only the beginning of default-release, so this fails if a partial match is ever
    // accepted.
    EXPECT_EQ(windows_layer::FirefoxOwner("default"), std::nullopt);
    const ProfilePlace place = system.findPlaces().back();
    ASSERT_EQ(place.family, BrowserFamily::Firefox);
    EXPECT_EQ(system.browserOn(place).pid, firefox.pid());
}

// Links made the way a user or a program would, as Wine shows them: a Unix
// symbolic link to a folder is a reparse point.
bool Link(const fs::path& link, const fs::path& target) {
    const auto from = testing::UnixPath(link);
    const auto to = testing::UnixPath(target);
    // The shell's ln takes the target first, the reverse of this function's order. A path that
    // cannot be mapped, a timeout or a failing ln all give false, which the tests assert on before
    // they go further.
    return from && to &&
           testing::RunUnixShell("ln -s " + testing::ShellQuoted(*to) + " " + testing::ShellQuoted(*from), 30) == 0;
}

// Covers two links that are treated differently. A profile folder that is itself a link is refused
// whole and named in the message; a linked folder inside a real profile is passed over in silence
// while the rest is cleaned.
TEST_F(WindowsProfilesTest, AProfileFolderThatIsALinkIsRefusedAndNothingElsewhereIsDeleted) {
    const fs::path elsewhere = home.root() / L"elsewhere";
    fs::create_directories(elsewhere);
    testing::WriteCookies(elsewhere, {{"e.example", "keep", "/"}});
    testing::WriteHistory(elsewhere, {{"http://e.example/", "E", 1, 1}});
    // The folder behind the link is filled like a real profile, so that anything followed through
    // the link would show as a loss.
    const fs::path kept = testing::WriteCacheEntry(elsewhere / "Cache" / "Cache_Data", 7, HttpKey("http://e.example/"));
    fs::create_directories(elsewhere / "Sessions");
    std::ofstream(elsewhere / "Sessions" / "Session_1") << "tabs";
    ASSERT_TRUE(Link(home.userDataDir() / L"Profile 1", elsewhere));
    // Inside the healthy profile, a cache folder that leads elsewhere.
    const fs::path scripts = home.root() / L"scripts";
    // A real cache entry stands behind the inner link, so its survival shows that the link was not
    // followed.
    const fs::path script = testing::WriteCacheEntry(scripts, 9, "_keyhttp://a.example/s.js \nhttp://a.example/");
    fs::create_directories(chromium / "Code Cache");
    ASSERT_TRUE(Link(chromium / "Code Cache" / "js", scripts));

    const auto told = Clean(home.system(), {1, 2, 3});
    Contains(told,
             "Not deleted in Chromium (Profile 1): Internet Cache, Internet Cookies and Internet History. Tervalon is "
             "not allowed");
    // Passing over the inner link is no failure, so the healthy profile must not appear in the
    // message.
    EXPECT_EQ(told->find("(Default)"), std::string::npos) << *told;
    EXPECT_EQ(Count(elsewhere / "Cookies", "cookies"), 1);
    EXPECT_EQ(Count(elsewhere / "History", "urls"), 1);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(elsewhere / "Sessions" / "Session_1"));
    EXPECT_TRUE(fs::exists(script)) << "a link inside a profile is never followed";
    EXPECT_EQ(Count(chromium / "Cookies", "cookies"), 0) << "the healthy profile is cleaned";
}

TEST_F(WindowsProfilesTest, AProfilesIniNamingAFolderElsewhereIsCleanedOnlyForARealFirefoxProfile) {
    const fs::path notProfile = home.root() / L"Documents";
    const fs::path realProfile = home.root() / L"OtherDrive" / L"Firefox profile";
    for (const fs::path& dir : {notProfile, realProfile}) {
        fs::create_directories(dir);
        testing::WriteFirefoxCookies(dir, {{"o.example", "c", "/"}});
    }
    // This file is all that sets the two folders apart: both hold the same cookie database and
    // both are listed by absolute path.
    std::ofstream(realProfile / "prefs.js") << "// Mozilla User Preferences\r\n";
    // Appending keeps the entry of the fixture's own profile. The stream is a temporary, so the
    // text is on disk before the cleaning reads it. The third entry tries to climb out of the
    // Firefox folder with a relative path.
    std::ofstream(home.firefoxDir() / "profiles.ini", std::ios::app)
        << "[Profile7]\r\nName=documents\r\nIsRelative=0\r\nPath=" << Utf8(notProfile) << "\r\n"
        << "[Profile8]\r\nName=moved\r\nIsRelative=0\r\nPath=" << Utf8(realProfile) << "\r\n"
        << "[Profile9]\r\nName=climber\r\nIsRelative=1\r\nPath=../../../Documents\r\n";
    // Entries that are no Firefox profile are left out without a word; a message here would mean
    // they had been tried.
    EXPECT_EQ(Clean(home.system(), {2}), std::nullopt);
    EXPECT_EQ(Count(notProfile / "cookies.sqlite", "moz_cookies"), 1) << "not a Firefox profile: never touched";
    EXPECT_EQ(Count(realProfile / "cookies.sqlite", "moz_cookies"), 0) << "a moved profile of this user's is one";

    // A profiles.ini far too large to be one is no list of profiles.
    {
        // 1024 lines of 1024 semicolons come to 1,048,576 bytes even before the line ends. They
        // are ini comments and the valid entries still stand above them, so only the size can make
        // the list be ignored. The block closes the stream before the next cleaning.
        std::ofstream huge(home.firefoxDir() / "profiles.ini", std::ios::app);
        const std::string filler(1024, ';');
        for (int i = 0; i < 1024; ++i) huge << filler << "\r\n";
    }
    // The first cleaning emptied this table, so a cookie is put back. Its survival shows that the
    // moved profile, cleaned a moment ago, is no longer found.
    testing::Exec(realProfile / "cookies.sqlite",
                  "INSERT INTO moz_cookies (name, value, host, path) VALUES ('c','v','o','/')");
    EXPECT_EQ(Clean(home.system(), {2}), std::nullopt);
    EXPECT_EQ(Count(realProfile / "cookies.sqlite", "moz_cookies"), 1);
}

TEST_F(WindowsProfilesTest, ACacheFolderOfVeryManyEntriesIsListedAsOneAndEmptied) {
    const fs::path cacheData = chromium / "Cache" / "Cache_Data";
    // Numbers 2 to 299 join the fixture's entry 1, which makes 299 entries against the limit of
    // 100 passed below.
    for (std::uint64_t i = 2; i < 300; ++i)
        testing::WriteCacheEntry(cacheData, i, HttpKey("http://a.example/" + std::to_string(i)));
    // This file is not written as a cache entry, yet the folder must end up empty, so it has to go
    // with the others.
    std::ofstream(cacheData / "index") << "x";
    EXPECT_EQ(Clean(home.system(), {1}, 100), std::nullopt);
    EXPECT_TRUE(fs::is_empty(cacheData));
    // Only the cache was ticked, so emptying a whole folder at once must not reach the rest of the
    // profile.
    EXPECT_EQ(Count(chromium / "Cookies", "cookies"), 1);
}

}  // namespace
}  // namespace tervalon::profiles
