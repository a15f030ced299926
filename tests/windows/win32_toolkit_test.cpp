// The Win32 renderer of the forms, on the windows Wine makes (with its null
// graphics driver: real windows, messages and timers, nothing on a screen).

#include "platform/windows/desktop/win32_toolkit.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/form.h"
#include "platform/shown_text.h"
#include "platform/windows/desktop/win32_input_box.h"
#include "platform/windows/desktop/win32_look.h"
#include "platform/windows/desktop/windows_application.h"

namespace tervalon::windows_layer {
namespace {

// Puts a sample form on real windows and checks both directions: changes to the form's models have
// to show in the windows, and messages to the windows have to reach the models and handlers.
// SampleForm counts the events, while PlaceInClient and WindowText ask Windows what it holds. Sent
// messages are handled before the call returns; posted ones and timer ticks need a running loop,
// from runUntil, run or a modal call. This limit bounds the waits for something that should
// happen.
constexpr DWORD kDeadlineMs = 20000;  // generous: the machine may be busy

// Members are built in the order they are declared, so Frame1 stands before chkOption, which is
// given its address as container. Places and sizes are in twips, and a control inside a frame
// counts from the frame's corner.
class SampleForm : public Form {
public:
    explicit SampleForm(Toolkit& toolkit, Text caption = u"Sample")
        : Form(toolkit, "Sample"),
          lblText(*this, {"lblText", {120, 60, 3000, 255}, u"A label"}, Alignment::Center),
          Frame1(*this, {"Frame1", {600, 360, 3000, 1200}, u"Options"}),
          chkOption(*this, {"chkOption", {240, 360, 2000, 195}, u"An option", -1, true, &Frame1}),
          cmdGo(*this, {"cmdGo", {120, 1680, 1095, 375}, u"Go"}),
          lstItems(*this, {"lstItems", {0, 2160, 4500, 1200}}),
          lstHidden(*this, {"lstHidden", {3000, 60, 600, 450}, {}, -1, false}),
          tmrTick(*this, "tmrTick", 20, false) {
        setDesign({.caption = std::move(caption), .clientWidth = 4500, .clientHeight = 3420}, Picture::EnabledIcon);
        // The handlers capture this, so a form has to stay where it was built.
        cmdGo.onClick = [this] { ++clicks; };
        lstItems.onDblClick = [this] { ++doubleClicks; };
        // The tick is counted before the test's handler runs, so a handler that waits for the
        // third tick sees it at once. The check is needed because calling an empty std::function
        // throws.
        tmrTick.onTimer = [this] {
            ++ticks;
            if (onTick) onTick();
        };
    }

    Label lblText;
    Frame Frame1;
    CheckBox chkOption;
    CommandButton cmdGo;
    ListBox lstItems;
    ListBox lstHidden;
    Timer tmrTick;
    int clicks = 0;
    int doubleClicks = 0;
    int ticks = 0;
    std::function<void()> onTick;
};

// A control's place in its window's client area, in pixels.
RECT PlaceInClient(HWND control) {
    // The rectangle comes in screen coordinates and is mapped as its two corner points. The origin
    // is the parent window's client area, so the expected places hold for controls whose parent is
    // the form's window.
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

Text WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // One place more for the NUL that GetWindowTextW writes; its result does not count the NUL, so
    // the resize cuts it off again. An empty title gives an empty text.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return Text(text.begin(), text.end());
}

// The toolkit is built on app, so app is declared first and destroyed last.
class Win32ToolkitTest : public ::testing::Test {
protected:
    WindowsApplication app;
    Win32Toolkit toolkit{app};
};

TEST_F(Win32ToolkitTest, WindowsAreBuiltFromTheirDataInPixelsAtTheScreensDpi) {
    SampleForm form(toolkit);
    form.Load();
    HWND window = toolkit.windowOf(form);
    ASSERT_NE(window, nullptr);
    const Win32Look& look = toolkit.look();

    RECT client;
    GetClientRect(window, &client);
    // A client rectangle starts at 0,0, so right and bottom are the width and height.
    EXPECT_EQ(client.right, look.px(4500));
    EXPECT_EQ(client.bottom, look.px(3420));
    EXPECT_EQ(WindowText(window), u"Sample");

    // Each control where its twips say; a frame's children relative to it.
    const struct {
        const Control* control;
        Twips left, top, width, height;
        const wchar_t* windowClass;
    } placed[] = {
        {&form.lblText, 120, 60, 3000, 255, L"Static"},
        {&form.Frame1, 600, 360, 3000, 1200, L"Button"},
        {&form.chkOption, 600 + 240, 360 + 360, 2000, 195, L"Button"},
        {&form.cmdGo, 120, 1680, 1095, 375, L"Button"},
        {&form.lstItems, 0, 2160, 4500, 1200, L"ListBox"},
    };
    for (const auto& p : placed) {
        HWND control = toolkit.controlWindow(*p.control);
        ASSERT_NE(control, nullptr) << p.control->name();
        const RECT r = PlaceInClient(control);
        EXPECT_EQ(r.left, look.px(p.left)) << p.control->name();
        EXPECT_EQ(r.top, look.px(p.top)) << p.control->name();
        // The edge is converted as one sum, since rounding left and width apart could be a pixel
        // off. At 96 DPI, with 15 twips to a pixel, the right edge of cmdGo is 120 + 1095 = 1215
        // twips, or 81 pixels.
        EXPECT_EQ(r.right, look.px(p.left + p.width)) << p.control->name();
        EXPECT_EQ(r.bottom, look.px(p.top + p.height)) << p.control->name();
        wchar_t name[32] = {};
        GetClassNameW(control, name, 32);
        // Window class names do not depend on case, so neither does the comparison.
        EXPECT_EQ(lstrcmpiW(name, p.windowClass), 0) << p.control->name();
    }
    EXPECT_FALSE(IsWindowVisible(toolkit.controlWindow(form.lstHidden)));
    EXPECT_EQ(WindowText(toolkit.controlWindow(form.chkOption)), u"An option");

    // A height set by a handler is the outer height; the width stays.
    RECT before;
    GetWindowRect(window, &before);
    form.setHeight(2400);
    RECT after;
    GetWindowRect(window, &after);
    EXPECT_EQ(after.bottom - after.top, look.px(2400));
    EXPECT_EQ(after.right - after.left, before.right - before.left);
}

TEST_F(Win32ToolkitTest, UserActionsReachTheModelsAndHandlers) {
    SampleForm form(toolkit);
    form.Load();
    form.Show();

    // Sent, not posted: the handler has run by the next line and no loop is needed.
    SendMessageW(toolkit.controlWindow(form.cmdGo), BM_CLICK, 0, 0);
    EXPECT_EQ(form.clicks, 1);

    // A click takes a box between clear and set; a greyed box becomes clear.
    HWND box = toolkit.controlWindow(form.chkOption);
    for (auto [from, to] : {std::pair<int, int>{0, 1}, {1, 0}, {2, 0}}) {
        form.chkOption.setValue(static_cast<std::int16_t>(from));
        SendMessageW(box, BM_CLICK, 0, 0);
        EXPECT_EQ(form.chkOption.value(), to) << "from " << from;
        // The model and the button's own check mark are separate states and have to agree after
        // each click.
        EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), to == 1 ? BST_CHECKED : BST_UNCHECKED);
    }

    // Enter presses the focused button, through the message loop.
    HWND button = toolkit.controlWindow(form.cmdGo);
    // Posted, because Enter becomes a press in the message loop, which a sent message would pass
    // by. One click is already counted, so the wait is for the second.
    PostMessageW(button, WM_KEYDOWN, VK_RETURN, 1);
    EXPECT_TRUE(toolkit.runUntil([&] { return form.clicks == 2; }, kDeadlineMs));
}

TEST_F(Win32ToolkitTest, ListFollowsItsModelAndAClickBelowTheLinesKeepsTheChoice) {
    SampleForm form(toolkit);
    form.Load();
    form.Show();
    HWND list = toolkit.controlWindow(form.lstItems);
    form.lstItems.addItem(u"first");
    form.lstItems.addItem(u"second");
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 2);

    // A click on a line chooses it.
    const LRESULT lineHeight = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
    // Two pixels into the second line, which is index 1, while the list is scrolled to its top.
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, lineHeight + 2));
    SendMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(5, lineHeight + 2));
    EXPECT_EQ(form.lstItems.listIndex(), 1);
    // The other direction, from model to window. It also moves the choice off the last line, so
    // that a wrong change by the clicks below would be noticed.
    form.lstItems.setListIndex(0);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);

    // Below the lines: the choice stays, a double click is still one.
    const LPARAM below = MAKELPARAM(5, 3 * lineHeight + 5);
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, below);
    SendMessageW(list, WM_LBUTTONUP, 0, below);
    EXPECT_EQ(form.lstItems.listIndex(), 0);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, below);
    EXPECT_EQ(form.doubleClicks, 1);
    EXPECT_EQ(form.lstItems.listIndex(), 0);

    form.lstItems.removeItem(0);
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 1);
    form.lstItems.clear();
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);
}

TEST_F(Win32ToolkitTest, AVeryLongTextIsShownCutWhileTheModelKeepsItWhole) {
    SampleForm form(toolkit);
    form.Load();
    // About a million characters, far more than a label or a line of a list could usefully show.
    const Text address = u"http://example.org/" + Text(1 << 20, u'a');
    form.lblText.setCaption(address);
    form.lstItems.addItem(address);
    EXPECT_EQ(form.lblText.caption(), address);
    EXPECT_EQ(form.lstItems.list(0), address);

    const Text shown = WindowText(toolkit.controlWindow(form.lblText));
    // The one character above the limit is the ellipsis that marks the cut.
    ASSERT_EQ(shown.size(), kMostCharactersShown + 1);
    EXPECT_EQ(shown.back(), u'\u2026');
    // LB_GETTEXTLEN leaves the NUL out, so the list is held to the same length as the label.
    EXPECT_EQ(SendMessageW(toolkit.controlWindow(form.lstItems), LB_GETTEXTLEN, 0, 0),
              static_cast<LRESULT>(kMostCharactersShown + 1));
}

TEST_F(Win32ToolkitTest, TimersTickThroughTheMessageLoopWhileEnabled) {
    SampleForm form(toolkit);
    form.Load();
    form.tmrTick.setTimerEnabled(true);
    // At least three, since further ticks may arrive before the condition is looked at.
    EXPECT_TRUE(toolkit.runUntil([&] { return form.ticks >= 3; }, kDeadlineMs));
    form.tmrTick.setTimerEnabled(false);
    // Ticks already queued may still arrive; none after they are handled.
    toolkit.runUntil([] { return false; }, 100);
    const int stopped = form.ticks;
    // A condition that stays false lets the loop run its full time, so a timer still going would
    // show itself.
    toolkit.runUntil([] { return false; }, 200);
    EXPECT_EQ(form.ticks, stopped);
}

// The modal Show does not return while the dialog is open, so the owner's tick handler does the
// checking and ends it. That this handler runs at all shows that the modal loop delivers the
// owner's timer.
TEST_F(Win32ToolkitTest, AModalDialogDisablesItsOwnerAndTheOwnersTicksGoOn) {
    SampleForm owner(toolkit, u"Owner");
    SampleForm dialog(toolkit, u"Dialog");
    owner.Load();
    owner.Show();
    HWND ownerWindow = toolkit.windowOf(owner);
    bool ownerDisabledMeanwhile = false;
    owner.onTick = [&] {
        // Ticks that come before the dialog is up prove nothing and are passed over.
        if (!dialog.visible()) return;
        ownerDisabledMeanwhile = !IsWindowEnabled(ownerWindow);
        if (owner.ticks >= 3) dialog.Unload();
    };
    // Has to come before Show, after which this function cannot act until the dialog is gone.
    owner.tmrTick.setTimerEnabled(true);
    dialog.Show(ShowMode::Modal, &owner);  // returns once the dialog is unloaded
    EXPECT_GE(owner.ticks, 3);
    EXPECT_TRUE(ownerDisabledMeanwhile);
    EXPECT_FALSE(dialog.loaded());
    EXPECT_TRUE(IsWindowEnabled(ownerWindow));
}

TEST_F(Win32ToolkitTest, TheInputBoxAnswersTheTypedTextOnOkAndNothingOnCancel) {
    SampleForm owner(toolkit);
    owner.Load();
    owner.Show();
    for (const bool ok : {true, false}) {
        // The owner's timer plays the user: it types and answers the box.
        owner.onTick = [&] {
            // The box is looked up on each tick, as the first ticks may come before it exists.
            HWND box = FindWindowW(kInputBoxClass, L"Safe List");
            if (!box) return;
            SetWindowTextW(FindWindowExW(box, nullptr, L"Edit", nullptr), L"http://typed.example/");
            // Posted so that the timer handler can return before the box acts on the answer.
            PostMessageW(box, WM_COMMAND, ok ? IDOK : IDCANCEL, 0);
        };
        owner.tmrTick.setTimerEnabled(true);
        const Text answer = toolkit.inputBox(u"Insert a website URL", u"Safe List", u"http://");
        // Stopped before the next round puts another handler in place.
        owner.tmrTick.setTimerEnabled(false);
        // The text is typed in both rounds, so the empty answer shows that Cancel drops it.
        EXPECT_EQ(answer, ok ? u"http://typed.example/" : u"") << ok;
        EXPECT_TRUE(IsWindowEnabled(toolkit.windowOf(owner)));
    }
}

TEST_F(Win32ToolkitTest, AMinimisedWindowIsShownRestoredAndAHiddenOneStaysHidden) {
    SampleForm form(toolkit);
    form.Load();
    form.Show();
    HWND window = toolkit.windowOf(form);
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window));
    // The form counts as shown already, yet Show has to do more than nothing here: it restores the
    // window.
    form.Show();
    EXPECT_FALSE(IsIconic(window));
    EXPECT_TRUE(IsWindowVisible(window));

    form.Hide();
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(IsWindow(window)) << "hidden, not gone: its timers run";
}

TEST_F(Win32ToolkitTest, UnloadingTheLastFormEndsTheMessageLoop) {
    SampleForm form(toolkit);
    form.Load();
    form.Show();
    // The form is unloaded from inside its own timer handler, which both the form and the loop
    // have to survive.
    form.onTick = [&] { form.Unload(); };
    form.tmrTick.setTimerEnabled(true);
    // With no form left the loop returns by itself, here with 0; otherwise this call would not
    // come back.
    EXPECT_EQ(toolkit.run(), 0);
    EXPECT_FALSE(form.loaded());
}

}  // namespace
}  // namespace tervalon::windows_layer
