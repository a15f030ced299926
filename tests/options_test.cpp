// The remembered options and the start-up entry.

#include <gtest/gtest.h>

#include "app/tervalon.h"
#include "settings/options.h"
#include "support/fake_ports.h"

namespace tervalon {
namespace {

using fake::FakePorts;

TEST(Options, StoredValuesOutside0To2LoadAsUnchecked) {
    struct Case {
        const char16_t* stored;
        std::int16_t state;
    };
    // Leading space is accepted, so a blank followed by 1 gives 1. Empty, non-numeric and negative
    // text, numbers above 2 and one too long for an integer give 0 instead of an error.
    for (Case c : {Case{u"0", 0}, Case{u"1", 1}, Case{u"2", 2}, Case{u"3", 0}, Case{u"-1", 0}, Case{u"", 0},
                   Case{u"abc", 0}, Case{u" 1", 1}, Case{u"99999999999999999999", 0}}) {
        EXPECT_EQ(OptionState(c.stored), c.state) << toUtf8(c.stored);
    }
}

TEST(Options, LoadedInOrderAndWrittenBackAtEveryExit) {
    FakePorts f;
    f.settings.values[{u"Tervalon", u"Options", u"Beep"}] = u"1";
    f.settings.values[{u"Tervalon", u"Options", u"StartUp"}] = u"junk";
    f.settings.values[{u"Tervalon", u"Options", u"HideOnStart"}] = u"2";
    Tervalon w(f.ports);
    w.Start();
    EXPECT_EQ(w.chkBeep.value(), 1);
    EXPECT_EQ(w.chkStartUp.value(), 0);
    EXPECT_EQ(w.chkHideOnStart.value(), 2);
    w.Unload();
    // The unusable StartUp text was loaded as unchecked, so the exit replaces it with a proper 0.
    // The value 2 passes through unchanged.
    EXPECT_EQ(f.log.matching("settings.save"),
              (std::vector<std::string>{"settings.save Options Beep=1", "settings.save Options StartUp=0",
                                        "settings.save Options HideOnStart=2"}));
}

TEST(Options, RunAtStartupWritesTheExecutablePathAndUncheckedRemovesIt) {
    FakePorts f;
    // The key has to exist beforehand: the save puts a value into it but does not create it, as
    // the last test shows.
    f.registry.keys[kRunKeyPath] = {};
    Tervalon w(f.ports);
    w.Start();
    w.chkStartUp.setValue(1);
    w.Unload();
    ASSERT_EQ(f.registry.keys[kRunKeyPath].size(), 1u);
    const auto& v = f.registry.keys[kRunKeyPath][0];
    EXPECT_EQ(v.name, u"Tervalon");
    EXPECT_EQ(v.type, kRegSz);
    const std::string path = "/opt/tervalon/tervalon";
    // The stored data includes the terminating null character: 22 characters of path make 23
    // bytes.
    EXPECT_EQ(std::string(v.data.begin(), v.data.end()), path + '\0');
    EXPECT_TRUE(f.registry.open.empty()) << "the key is closed";

    // The first run removes the entry, and the second finds the key already empty.
    for (int run = 0; run < 2; ++run) {  // unchecking twice is no error
        Tervalon again(f.ports);
        again.Start();
        again.chkStartUp.setValue(0);
        again.Unload();
        EXPECT_TRUE(f.registry.keys[kRunKeyPath].empty());
    }
}

TEST(Options, AMissingRunKeyLeavesEverythingAsItWas) {
    FakePorts f;
    Tervalon w(f.ports);
    w.Start();
    w.chkStartUp.setValue(1);
    w.Unload();
    EXPECT_TRUE(f.registry.keys.empty());
    EXPECT_TRUE(f.log.matching("registry.set").empty());
    // Opening failed, so there is no handle that would need closing.
    EXPECT_TRUE(f.log.matching("registry.close").empty());
}

}  // namespace
}  // namespace tervalon
