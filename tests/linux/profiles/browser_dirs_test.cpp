// Which browsers and profiles are worked on, and when a browser runs.

#include "platform/linux/browsers/browser_dirs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/linux/profiles/firefox_lock.h"
#include "platform/linux/profiles/linux_profile_system.h"
#include "test_profiles.h"

namespace tervalon::linux_layer {
namespace {

namespace fs = std::filesystem;
using profiles::testing::TempHome;

BrowserHomes HomesOf(const TempHome& home) {
    return {home.root(), home.root() / ".config", home.root() / ".cache"};
}

// The Firefox profiles the system finds, with their names and cache folders.
std::vector<profiles::ProfilePlace> FirefoxPlaces(const TempHome& home) {
    std::vector<profiles::ProfilePlace> places = home.system().findPlaces();
    std::erase_if(places, [](const profiles::ProfilePlace& p) { return p.family != BrowserFamily::Firefox; });
    return places;
}

TEST(BrowserList, ReadsTheBrowsersSection) {
    TempHome home;
    const fs::path ini = home.root() / "browsers.ini";
    struct Case {
        std::string text;
        std::optional<std::vector<fs::path>> dirs;
    };
    // The first case keeps three of its six paths. A name before "=" is dropped, "~" becomes the
    // home folder, the relative path is ignored, "/b/one/" counts as a repeat of "/b/one", and
    // [Other] lies outside the section. In the second case the line starts with a slash, so its
    // "=" belongs to the path. An empty section gives an empty list, which is a different answer
    // from no section at all.
    const Case cases[] = {
        {"[Browsers]\nmain=/b/one\n; a comment\n\n/b/two\n~/b/three\nrelative/four\n/b/one/\n[Other]\nx=/b/five\n",
         std::vector<fs::path>{"/b/one", "/b/two", home.root() / "b/three"}},
        {"[browsers]\n/b/with=sign\n", std::vector<fs::path>{"/b/with=sign"}},
        {"[Browsers]\n", std::vector<fs::path>{}},
        {"[Other]\n/b/one\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the reader opens the file.
        std::ofstream(ini, std::ios::trunc) << c.text;
        EXPECT_EQ(ReadBrowserList(ini, home.root()), c.dirs) << c.text;
    }
    // A missing file gives the same answer as a file without the section.
    EXPECT_EQ(ReadBrowserList(home.root() / "missing.ini", home.root()), std::nullopt);
}

TEST(BrowserList, FindsProfilesOfTheListOrOfTheStandardFolders) {
    TempHome home;
    home.profile("chromium", "Profile 10");
    home.profile("chromium", "Default");
    home.profile("chromium", "Profile 2");
    home.profile("chromium", "System Profile");
    home.profile("BraveSoftware/Brave-Browser", "Default");
    std::vector<std::string> found;
    for (const auto& p : FindBrowserProfiles(HomesOf(home))) found.push_back(p.dir.lexically_relative(home.root()));
    EXPECT_EQ(found,
              (std::vector<std::string>{".config/chromium/Default", ".config/chromium/Profile 2",
                                        ".config/chromium/Profile 10", ".config/BraveSoftware/Brave-Browser/Default"}));
    EXPECT_EQ(FindBrowserProfiles(HomesOf(home)).front().cacheDir, home.root() / ".cache/chromium/Default");

    const fs::path elsewhere = home.root() / "portable";
    fs::create_directories(elsewhere / "Default");
    fs::create_directories(home.root() / ".config/Tervalon");
    std::ofstream(home.root() / ".config/Tervalon/browsers.ini")
        << "[Browsers]\nportable=" << elsewhere.string() << "\n";
    const auto listed = FindBrowserProfiles(HomesOf(home));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].dir, elsewhere / "Default");
    EXPECT_TRUE(listed[0].cacheDir.empty());
}

TEST(BrowserList, ARunningBrowserNamesThisHostAndALiveProcess) {
    TempHome home;
    const fs::path dir = home.root();
    EXPECT_FALSE(BrowserRunning(dir));
    profiles::testing::LockProfileFolder(dir, static_cast<long>(getpid()));
    EXPECT_TRUE(BrowserRunning(dir));
    profiles::testing::LockProfileFolder(dir, 999999999);  // no such process
    EXPECT_FALSE(BrowserRunning(dir));
    fs::remove(dir / "SingletonLock");
    fs::create_symlink("elsewhere.example-" + std::to_string(getpid()), dir / "SingletonLock");
    EXPECT_FALSE(BrowserRunning(dir));
}

TEST(FirefoxProfiles, AreFoundFromProfilesIniAndInstallsIniOnce) {
    TempHome home;
    const fs::path base = home.root() / ".mozilla/firefox";
    for (const char* dir : {"a.default-esr", "b.work", "elsewhere"}) fs::create_directories(base / dir);
    fs::create_directories(home.root() / "outside");
    std::ofstream(base / "profiles.ini") << "[Profile1]\r\nName=work\r\nIsRelative=1\r\nPath=b.work\r\n"
                                            "[Profile0]\nName=default-esr\nIsRelative=1\nPath=a.default-esr\n"
                                            "[Profile2]\nName=gone\nIsRelative=1\nPath=missing\n"
                                            "[Profile3]\nName=climber\nIsRelative=1\nPath=../../outside\n"
                                            "[Profile4]\nName=absolute\nIsRelative=0\nPath="
                                         << (base / "elsewhere").string() << "\n[General]\nVersion=2\n";
    std::ofstream(base / "installs.ini") << "[3B6073811A6ABF12]\nDefault=a.default-esr\nLocked=1\n";
    std::vector<std::pair<Text, fs::path>> found;
    for (const profiles::ProfilePlace& p : FirefoxPlaces(home)) found.emplace_back(p.name, p.dir);
    EXPECT_EQ(found, (std::vector<std::pair<Text, fs::path>>{{u"Firefox (work)", base / "b.work"},
                                                             {u"Firefox (default-esr)", base / "a.default-esr"},
                                                             {u"Firefox (absolute)", base / "elsewhere"}}));
    const auto first = FirefoxPlaces(home).front();
    EXPECT_EQ(first.cacheDir, home.root() / ".cache/mozilla/firefox/b.work");

    // Places name the browsers as their users know them.
    fs::create_directories(home.root() / ".config/chromium/Default");
    std::vector<Text> names;
    for (const profiles::ProfilePlace& p : home.system().findPlaces()) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<Text>{u"Chromium (Default)", u"Firefox (work)", u"Firefox (default-esr)",
                                        u"Firefox (absolute)"}));
}

TEST(FirefoxProfiles, RunningIsToldByTheLockLink) {
    TempHome home;
    const fs::path dir = home.root() / "p";
    fs::create_directories(dir);
    EXPECT_FALSE(FirefoxRunning(dir));
    // Firefox's link reads address:+pid, and the test's own process id stands in for a live
    // browser.
    fs::create_symlink("127.0.0.1:+" + std::to_string(getpid()), dir / "lock");
    EXPECT_TRUE(FirefoxRunning(dir));
    fs::remove(dir / "lock");
    // A link left by a Firefox that died.
    fs::create_symlink("127.0.0.1:+999999999", dir / "lock");
    EXPECT_FALSE(FirefoxRunning(dir));
}

}  // namespace
}  // namespace tervalon::linux_layer
