// Option values in <config>/<app>/settings.ini.

#include "platform/linux/files/settings_file_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tervalon::linux_layer {
namespace {

namespace fs = std::filesystem;

// The store is a member, so it is built before SetUp sets the environment. The tests therefore
// need it to look up XDG_CONFIG_HOME when called, not when constructed. SetUp names the config
// folder but does not create it, so its existence shows that the store wrote something.
struct SettingsFileStoreTest : ::testing::Test {
    fs::path root;
    fs::path config;
    SettingsFileStore store;

    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable buffer; root takes the
        // finished name afterwards.
        std::string d = (fs::temp_directory_path() / "settings_store_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(d.data()), nullptr);
        root = d;
        config = root / "config";
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path file() const { return config / "Tervalon" / "settings.ini"; }
    std::string bytes() const {
        std::ifstream in(file(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Gives 0 when stat fails, so a missing file cannot pass for one with the expected mode.
    static unsigned mode(const fs::path& p) {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
};

TEST_F(SettingsFileStoreTest, MissingValuesReadAsTheDefault) {
    EXPECT_EQ(store.getSetting(u"Tervalon", u"Options", u"Beep", u"0"), u"0");
    EXPECT_FALSE(fs::exists(config));
}

TEST_F(SettingsFileStoreTest, SavedValuesAreReadBackAndChangedInPlace) {
    ASSERT_TRUE(store.saveSetting(u"Tervalon", u"Options", u"Beep", u"1").ok());
    ASSERT_TRUE(store.saveSetting(u"Tervalon", u"Options", u"StartUp", u"0").ok());
    ASSERT_TRUE(store.saveSetting(u"Tervalon", u"Options", u"HideOnStart", u"2").ok());
    // Saving Beep again changes its line where it stands: it stays first, before StartUp, and no
    // second Beep line is added.
    ASSERT_TRUE(store.saveSetting(u"Tervalon", u"Options", u"Beep", u"0").ok());
    EXPECT_EQ(bytes(), "[Options]\r\nBeep=0\r\nStartUp=0\r\nHideOnStart=2\r\n");
    // Saved as HideOnStart, so this read finds it only if key case is ignored.
    EXPECT_EQ(store.getSetting(u"Tervalon", u"Options", u"hideonstart", u"0"), u"2");
    EXPECT_EQ(store.getSetting(u"Tervalon", u"Other", u"Beep", u"dflt"), u"dflt");
    EXPECT_EQ(mode(file()), 0600u);
    EXPECT_EQ(mode(file().parent_path()), 0700u);
}

TEST_F(SettingsFileStoreTest, AnAppNameCannotLeadOutOfTheConfigFolder) {
    // As a path below the config folder, the first two would name that folder itself, the next two
    // lead above it, and the last go two levels down.
    for (const Text name : {u"", u".", u"..", u"../x", u"a/b"}) {
        SCOPED_TRACE(toUtf8(name));
        EXPECT_FALSE(store.saveSetting(name, u"Options", u"Beep", u"1").ok());
        EXPECT_EQ(store.getSetting(name, u"Options", u"Beep", u"0"), u"0");
    }
    EXPECT_FALSE(fs::exists(config));
    EXPECT_FALSE(fs::exists(root / "x"));
}

}  // namespace
}  // namespace tervalon::linux_layer
