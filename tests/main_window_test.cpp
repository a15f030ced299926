// The main window's start and save sequences, its commands and the blocking
// switch, observed through the in-memory ports.

#include <gtest/gtest.h>

#include "app/module1.h"
#include "app/tervalon.h"
#include "support/fake_ports.h"
#include "tray/tray_icon.h"

namespace tervalon {
namespace {

using fake::FakePorts;

const Text kIni = u"/opt/tervalon/tervalon.ini";

// The window is built on the ports of fake, so fake has to be declared first. It is built but not
// started: each test calls Start itself and can prepare the ports before that.
struct MainWindowTest : ::testing::Test {
    FakePorts fake;
    Tervalon window{fake.ports};

    // The calls that mark each step of a sequence, in the order made.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& c : fake.log.calls) {
            for (const char* p : {"app.previousInstance", "tray.notify", "windowProcs.set", "settings.get",
                                  "settings.save", "ini.getSection", "ini.commitUpdate", "toolkit.hide", "toolkit.show",
                                  "registry.open", "toolkit.unload"}) {
                // A search that may match only at position 0 is a test for a prefix. No prefix in
                // the list is the beginning of another, so a call is taken at most once.
                if (c.rfind(p, 0) == 0) out.push_back(c);
            }
        }
        return out;
    }
};

TEST_F(MainWindowTest, FirstStartRunsTheStartSequenceInOrderAndShowsTheWindow) {
    window.Start();
    // HideOnStart is read twice: once with the other options to fill its check box, and again
    // after the safe sites are loaded, directly before the window is shown.
    EXPECT_EQ(steps(), (std::vector<std::string>{"app.previousInstance", "tray.notify 0", "windowProcs.set",
                                                 "settings.get Options Beep", "settings.get Options StartUp",
                                                 "settings.get Options HideOnStart",
                                                 "ini.getSection SafeSites /opt/tervalon/tervalon.ini",
                                                 "settings.get Options HideOnStart", "toolkit.show Tervalon"}));
    EXPECT_EQ(window.caption(), u"Tervalon  v2.1");
    EXPECT_EQ(window.lblCount.caption(), u"0 popup ads have been blocked during this session.");
    EXPECT_EQ(window.chkBeep.value(), 0);
    EXPECT_EQ(window.chkStartUp.value(), 0);
    EXPECT_EQ(window.chkHideOnStart.value(), 0);
    EXPECT_EQ(window.height(), 5490);
    EXPECT_TRUE(window.blocking());
    EXPECT_TRUE(window.Timer1.timerEnabled());
    EXPECT_EQ(window.cmd_Enable.caption(), u"Disable");
    EXPECT_TRUE(window.visible());
}

TEST_F(MainWindowTest, StoredHideOnStartDecidesWhetherTheWindowShows) {
    struct Case {
        const char16_t* stored;
        bool hidden;
        std::int16_t box;
    };
    // Only 1 hides the window. The value 2 is a valid check box state and stays in the box, but
    // the window shows. 7 and yes are no valid states, so the box gets 0.
    for (Case c : {Case{u"1", true, 1}, Case{u"2", false, 2}, Case{u"0", false, 0}, Case{u"7", false, 0},
                   Case{u"yes", false, 0}}) {
        FakePorts f;
        // Stored before Start, which is where the value is read. Each case has its own ports, so
        // no setting or logged call carries over.
        f.settings.values[{u"Tervalon", u"Options", u"HideOnStart"}] = c.stored;
        Tervalon w(f.ports);
        w.Start();
        EXPECT_EQ(w.visible(), !c.hidden) << toUtf8(c.stored);
        EXPECT_EQ(w.chkHideOnStart.value(), c.box) << toUtf8(c.stored);
        EXPECT_EQ(f.log.contains("toolkit.show Tervalon"), !c.hidden);
        // Blocking runs whether or not the window was shown.
        EXPECT_TRUE(w.Timer1.timerEnabled());
    }
}

TEST_F(MainWindowTest, CloseBoxOnlyHidesAndSavesNothing) {
    window.Start();
    // Forgets the calls made by Start, so the steps checked below come from the close alone.
    fake.log.clear();
    // False means that the window refused to unload: it stays loaded and is merely hidden.
    EXPECT_FALSE(window.Unload(UnloadReason::FormControlMenu));
    EXPECT_TRUE(window.loaded());
    EXPECT_FALSE(window.visible());
    EXPECT_EQ(steps(), (std::vector<std::string>{"toolkit.hide Tervalon"}));
    EXPECT_TRUE(fake.ini.files.empty());
}

TEST_F(MainWindowTest, EveryOtherEndRunsTheSaveSequenceInOrder) {
    for (UnloadReason reason : {UnloadReason::FormCode, UnloadReason::AppWindows, UnloadReason::TaskManager}) {
        FakePorts f;
        Tervalon w(f.ports);
        w.Start();
        w.List2.addItem(u"http://a.example");
        w.chkBeep.setValue(1);
        f.log.clear();
        EXPECT_TRUE(w.Unload(reason));
        std::vector<std::string> order;
        for (const auto& c : f.log.calls) {
            // The whole ini prefix is used here, wider than in steps(), so an extra or misplaced
            // write to the file would show up as well.
            for (const char* p :
                 {"ini.", "settings.save", "registry.open", "tray.notify", "windowProcs.set", "toolkit.unload"}) {
                if (c.rfind(p, 0) == 0) order.push_back(c);
            }
        }
        // The section is written as null before its numbered entries, and both happen between the
        // begin and the commit of one update. The Run key is opened even though StartUp is 0,
        // because an unchecked box has to remove its entry. The icon and the window procedure go
        // only after everything has been saved.
        EXPECT_EQ(order, (std::vector<std::string>{
                             "ini.beginUpdate /opt/tervalon/tervalon.ini", "ini.writeSection SafeSites null",
                             "ini.writeString SafeSites 0=http://a.example",
                             "ini.commitUpdate /opt/tervalon/tervalon.ini", "settings.save Options Beep=1",
                             "settings.save Options StartUp=0", "settings.save Options HideOnStart=0",
                             "registry.open Software\\Microsoft\\Windows\\CurrentVersion\\Run 131078", "tray.notify 2",
                             "windowProcs.set", "toolkit.unload Tervalon"}));
        EXPECT_FALSE(w.loaded());
    }
}

TEST_F(MainWindowTest, ExitWhileADialogIsOpenClosesItFirstSoThatWhatItHoldsIsSaved) {
    // The notification icon's menu works while a dialog is open; its "Exit"
    // (or the end of the session) must not leave that dialog behind, and the
    // editor's copy of the list is what its closing writes back.
    for (UnloadReason reason : {UnloadReason::FormCode, UnloadReason::AppWindows}) {
        FakePorts f;
        Tervalon w(f.ports);
        w.Start();
        w.List2.addItem(u"http://old.example");
        // Starts as true, so the check below also fails if the handler never ran.
        bool dialogLoadedAfterExit = true;
        // Runs inside the click on Command1 while the dialog is open, and plays the part of the
        // user: it adds an address to the editor's list and then ends the program.
        f.toolkit.onModal = [&](Form& dialog) {
            // Looking up by name gives a base pointer. The cast is right only as long as List1 is
            // a list box.
            auto* list = static_cast<ListBox*>(dialog.find("List1"));
            ASSERT_NE(list, nullptr);
            list->addItem(u"http://new.example");
            // The two ways to end: the menu item for an exit by the program itself, and a direct
            // unload for the end of the session.
            if (reason == UnloadReason::FormCode) {
                w.mnuExit.click();
            } else {
                w.Unload(reason);
            }
            // Read inside the handler, straight after the exit, so the dialog must already be
            // closed when the exit call returns.
            dialogLoadedAfterExit = dialog.loaded();
        };
        w.Command1.click();  // "Safe Sites"
        EXPECT_FALSE(dialogLoadedAfterExit);
        EXPECT_FALSE(w.loaded());
        EXPECT_EQ(f.log.matching("toolkit.unload"),
                  (std::vector<std::string>{"toolkit.unload frmUnBlockList", "toolkit.unload Tervalon"}));
        // The old address holds entry 0, so the new one is entry 1. It can be in the file only if
        // the closing dialog gave its list back before the main window saved.
        EXPECT_TRUE(f.log.contains("ini.writeString SafeSites 1=http://new.example"));
    }
}

TEST_F(MainWindowTest, ContinueAndExitProgram) {
    window.Start();
    // Hiding keeps the window loaded, so the menu can bring it back. Quitting unloads it and also
    // takes the notification icon away.
    window.cmd_Hide.click();
    EXPECT_FALSE(window.visible());
    EXPECT_TRUE(window.loaded());
    window.mnuShow.click();
    EXPECT_TRUE(window.visible());
    window.cmd_Quit.click();
    EXPECT_FALSE(window.loaded());
    EXPECT_FALSE(fake.notifyIcon.iconShown);
}

TEST_F(MainWindowTest, ASecondInstanceEndsInsideTheLoadStepWithoutAnyWrite) {
    fake.app.anotherInstance = true;
    fake.windowLookup.windows[{u"ThunderRT6Main", u"Tervalon"}] = 0x500;
    // The log prints handles in decimal, and 0x510 is 1296. So the window above the one found is
    // opened and brought to the front, not 0x500 (1280) itself.
    fake.windowLookup.above[0x500] = 0x510;
    window.Start();
    EXPECT_TRUE(fake.app.ended);
    EXPECT_TRUE(fake.log.contains("windows.openIcon 1296"));
    EXPECT_TRUE(fake.log.contains("windows.setForeground 1296"));
    // None of the steps that follow the instance check may leave a trace, since a second process
    // would otherwise disturb the settings and files of the first.
    for (const char* none : {"tray.", "windowProcs.", "settings.", "ini.", "registry.", "toolkit.show"}) {
        EXPECT_TRUE(fake.log.matching(none).empty()) << none;
    }
    // Start adds the version to the caption, so the bare name shows that it stopped before that
    // step.
    EXPECT_EQ(window.caption(), u"Tervalon");
}

TEST_F(MainWindowTest, HelpOpensTheProductPageMaximised) {
    window.Start();
    window.mnuHelp.click();
    ASSERT_EQ(fake.shell.executed.size(), 1u);
    EXPECT_EQ(fake.shell.executed[0].verb, u"Open");
    EXPECT_EQ(fake.shell.executed[0].show, 3);
    EXPECT_EQ(fake.shell.executed[0].owner, fake.toolkit.hwnd(window));
    EXPECT_FALSE(fake.shell.executed[0].file.empty());
}

TEST_F(MainWindowTest, TheTimerRunsOneScanPerTick) {
    window.Start();
    fake.browser.addPopup(u"http://ads.example/1");
    // The tick runs the scan before it returns, so the results can be checked at once without
    // waiting.
    window.Timer1.tick();
    EXPECT_EQ(window.blockedCount(), 1);
    EXPECT_EQ(window.List1.items(), std::vector<Text>{u"http://ads.example/1"});
    EXPECT_EQ(window.lblCount.caption(), u"1 popup ads have been blocked during this session.");
}

TEST_F(MainWindowTest, APageReadyBetweenTicksIsScannedAtOnceOnlyWhileBlockingIsOn) {
    window.Start();
    // Start installs this callback. Without the assertion, a missing one would be called two lines
    // below.
    ASSERT_TRUE(fake.browser.pageReady);
    fake.browser.addPopup(u"http://ads.example/1");
    fake.browser.pageReady();
    EXPECT_EQ(window.blockedCount(), 1);
    window.cmd_Enable.click();
    fake.browser.addPopup(u"http://ads.example/2");
    // The callback is still called while blocking is off, and the count must not move. The first
    // pop-up is still in the fake browser too, so a scan here would raise the count from 1 to 3.
    fake.browser.pageReady();
    EXPECT_EQ(window.blockedCount(), 1) << "blocking is off";
    window.cmd_Quit.click();
    EXPECT_FALSE(fake.browser.pageReady) << "the layer no longer calls into an unloaded window";
}

TEST_F(MainWindowTest, ToggleTwiceGivesBackTheStartStateExactly) {
    window.Start();
    // The button switches off and the menu item switches on again, so both are shown to act on the
    // same state. Each caption names what the next click will do.
    window.cmd_Enable.click();
    EXPECT_FALSE(window.blocking());
    EXPECT_EQ(window.cmd_Enable.caption(), u"Enable");
    EXPECT_EQ(window.mnuEnable.caption(), u"Enable");
    EXPECT_EQ(window.icon(), Picture::DisabledIcon);
    EXPECT_FALSE(window.Timer1.timerEnabled());
    // Refers to the record in place, so it is checked before the next toggle adds another. The
    // last check asks for the newest record afresh.
    const auto& off = fake.notifyIcon.records.back();
    EXPECT_EQ(off.first, kNimModify);
    EXPECT_STREQ(off.second.szTip.data(), "Disabled");

    window.mnuEnable.click();
    EXPECT_TRUE(window.blocking());
    EXPECT_EQ(window.cmd_Enable.caption(), u"Disable");
    EXPECT_EQ(window.mnuEnable.caption(), u"Disable");
    EXPECT_EQ(window.icon(), Picture::EnabledIcon);
    EXPECT_TRUE(window.Timer1.timerEnabled());
    EXPECT_STREQ(fake.notifyIcon.records.back().second.szTip.data(), "Enabled");
}

}  // namespace
}  // namespace tervalon
