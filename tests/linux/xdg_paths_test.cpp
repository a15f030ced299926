#include "platform/linux/xdg_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace tervalon::linux_layer
