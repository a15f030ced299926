// Which browsers and profiles are worked on, and when a browser runs.

#include "platform/linux/browsers/browser_dirs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "test_profiles.h"

namespace tervalon::linux_layer {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

TEST(BrowserList, ReadsTheBrowsersSection) {
    TempHome home;
    const fs::path ini = home.root() / "browsers.ini";
    struct Case {
        std::string text;
        std::optional<std::vector<fs::path>> dirs;
    };
    const Case cases[] = {
        {"[Browsers]\nmain=/b/one\n; a comment\n\n/b/two\n~/b/three\nrelative/four\n/b/one/\n[Other]\nx=/b/five\n",
         std::vector<fs::path>{"/b/one", "/b/two", home.root() / "b/three"}},
        {"[browsers]\n/b/with=sign\n", std::vector<fs::path>{"/b/with=sign"}},
        {"[Browsers]\n", std::vector<fs::path>{}},
        {"[Other]\n/b/one\n", std::nullopt},
    };
    for (const Case& c : cases) {
        std::ofstream(ini, std::ios::trunc) << c.text;
        EXPECT_EQ(ReadBrowserList(ini, home.root()), c.dirs) << c.text;
    }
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
    for (const auto& p : FindBrowserProfiles(home.homes())) found.push_back(p.dir.lexically_relative(home.root()));
    EXPECT_EQ(found,
              (std::vector<std::string>{".config/chromium/Default", ".config/chromium/Profile 2",
                                        ".config/chromium/Profile 10", ".config/BraveSoftware/Brave-Browser/Default"}));
    EXPECT_EQ(FindBrowserProfiles(home.homes()).front().cacheDir, home.root() / ".cache/chromium/Default");

    const fs::path elsewhere = home.root() / "portable";
    fs::create_directories(elsewhere / "Default");
    fs::create_directories(home.root() / ".config/Tervalon");
    std::ofstream(home.root() / ".config/Tervalon/browsers.ini")
        << "[Browsers]\nportable=" << elsewhere.string() << "\n";
    const auto listed = FindBrowserProfiles(home.homes());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].dir, elsewhere / "Default");
    EXPECT_TRUE(listed[0].cacheDir.empty());
}

TEST(BrowserList, ARunningBrowserNamesThisHostAndALiveProcess) {
    TempHome home;
    const fs::path dir = home.root();
    EXPECT_FALSE(BrowserRunning(dir));
    testing::LockProfileFolder(dir, static_cast<long>(getpid()));
    EXPECT_TRUE(BrowserRunning(dir));
    testing::LockProfileFolder(dir, 999999999);  // no such process
    EXPECT_FALSE(BrowserRunning(dir));
    fs::remove(dir / "SingletonLock");
    fs::create_symlink("elsewhere.example-" + std::to_string(getpid()), dir / "SingletonLock");
    EXPECT_FALSE(BrowserRunning(dir));
}

}  // namespace
}  // namespace tervalon::linux_layer
