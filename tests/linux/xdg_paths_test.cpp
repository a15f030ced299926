/*
 * Changes HOME and the XDG variables of the test process and checks which directories come back.
 * The changes outlast a test, so each test first sets or unsets the variables it relies on.
 */
#include "platform/linux/files/xdg_paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/browsers/browser_dirs.h"

namespace tervalon::linux_layer {
namespace {

TEST(XdgPaths, ConfigHomeFollowsTheVariableAndIgnoresRelativeValues) {
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(ConfigHome(), "/tmp/cfg");
    EXPECT_EQ(TervalonConfigDir(), "/tmp/cfg/Tervalon");
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(ConfigHome(), "/home/someone/.config");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ConfigHome(), "/home/someone/.config");
}

TEST(XdgPaths, ARelativeHomeCountsForNothingAndEveryPartOfTheLayerAgrees) {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // Copied at once, because a later account lookup may overwrite the record that pw points to.
    const std::filesystem::path account = pw->pw_dir;
    setenv("HOME", "relative/home", 1);
    EXPECT_EQ(HomeDir(), account);
    EXPECT_EQ(ConfigHome(), account / ".config");
    const BrowserHomes homes = BrowserHomesFromEnvironment();
    EXPECT_EQ(homes.home, HomeDir());
    EXPECT_EQ(homes.config, ConfigHome());
    EXPECT_EQ(homes.cache, CacheHome());
    // Leaves an absolute home directory for whatever runs next in this process.
    setenv("HOME", "/home/someone", 1);
}

}  // namespace
}  // namespace tervalon::linux_layer
