// A second instance brings the first one forward and ends.

#include <gtest/gtest.h>

#include "app/module1.h"
#include "support/fake_ports.h"

namespace tervalon {
namespace {

using fake::FakePorts;

// Keeps the calls that belong to the guard, in their order, so that other toolkit calls do not
// disturb the exact comparison.
std::vector<std::string> GuardCalls(const fake::CallLog& log) {
    std::vector<std::string> out;
    for (const auto& c : log.calls) {
        if (c.rfind("app.", 0) == 0 || c.rfind("windows.", 0) == 0 || c.rfind("toolkit.msgBox", 0) == 0)
            out.push_back(c);
    }
    return out;
}

// The title has to be read before it is changed, since the search uses the old one. The second
// class matches, so the third is not searched although a window is registered for it. Window 71,
// found from 70, is the one restored and activated.
TEST(SingleInstance, SearchesTheThreeClassesInOrderAndActivatesTheWindowAboveTheFirstFound) {
    FakePorts f;
    f.windowLookup.windows[{u"ThunderRT5Main", u"Tervalon"}] = 70;
    f.windowLookup.windows[{u"ThunderRT6Main", u"Tervalon"}] = 80;
    f.windowLookup.above[70] = 71;
    Module1::BringPreviousInstanceForward(f.ports);
    EXPECT_EQ(GuardCalls(f.log),
              (std::vector<std::string>{"app.title", "app.setTitle unwanted instance",
                                        "windows.find ThunderRTMain Tervalon", "windows.find ThunderRT5Main Tervalon",
                                        "windows.get 70 3", "windows.openIcon 71", "windows.setForeground 71",
                                        "app.end"}));
}

// All three classes are tried before giving up, and a search without a result does not count as an
// error.
TEST(SingleInstance, NothingFoundEndsWithoutAMessage) {
    FakePorts f;
    Module1::BringPreviousInstanceForward(f.ports);
    EXPECT_TRUE(f.app.ended);
    EXPECT_TRUE(f.toolkit.msgBoxes.empty());
    EXPECT_EQ(f.log.matching("windows.find").size(), 3u);
}

TEST(SingleInstance, AnyFailureShowsTheErrorBoxThenEnds) {
    for (const char* failing : {"app.title", "app.setTitle", "windows.find", "windows.get"}) {
        FakePorts f;
        // The first class already matches, so the run gets as far as "windows.get" when that is
        // the failing call.
        f.windowLookup.windows[{u"ThunderRTMain", u"Tervalon"}] = 70;
        // Both fakes get the same name, and only the one that makes a call of that name fails.
        f.app.failing = {failing};
        f.windowLookup.failing = {failing};
        Module1::BringPreviousInstanceForward(f.ports);
        ASSERT_EQ(f.toolkit.msgBoxes.size(), 1u) << failing;
        EXPECT_EQ(f.toolkit.msgBoxes[0].prompt, u"error in ActivatePrecInstance");
        EXPECT_EQ(f.toolkit.msgBoxes[0].title, u"") << "the box shows the title current then";
        EXPECT_TRUE(f.app.ended);
        EXPECT_EQ(f.log.calls.back(), "app.end");
    }
}

// The guard does not restore the title after a failure. The box is given an empty title, so its
// caption comes from the application title in force at that moment.
TEST(SingleInstance, TheTitleStaysChangedSoTheBoxIsCaptionedUnwantedInstance) {
    FakePorts f;
    f.windowLookup.failing = {"windows.find"};
    Module1::BringPreviousInstanceForward(f.ports);
    EXPECT_EQ(f.app.currentTitle, u"unwanted instance");
}

}  // namespace
}  // namespace tervalon
