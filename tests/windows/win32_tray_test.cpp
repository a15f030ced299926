// The tray icon's record, the window hook on a real window, the application
// window of the single-instance guard, and the main window's life through
// them: tray callbacks and the end of the session.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>

#include "app/module1.h"
#include "app/tervalon.h"
#include "platform/windows/desktop/instance_guard.h"
#include "platform/windows/desktop/shell_notify_icon.h"
#include "platform/windows/desktop/win32_look.h"
#include "platform/windows/desktop/win32_toolkit.h"
#include "platform/windows/desktop/win32_window_lookup.h"
#include "platform/windows/desktop/win32_window_procedures.h"
#include "platform/windows/desktop/windows_application.h"
#include "support/fake_ports.h"
#include "tray/tray_icon.h"
#include "windows_test_support.h"

namespace tervalon::windows_layer {
namespace {

// Tests the tray pieces one by one and then together. The icon's record and its return after a
// taskbar restart are checked first, the latter with a recording function in place of the shell's.
// The window hook and the single-instance guard follow on real windows. MainWindowOnWin32 then
// joins them under the program's main window, where messages are sent as the tray or the system
// would send them, and the window, the saved options and the saved procedure show the result.
TEST(ShellNotifyIconRecord, IsTheFirstFormOfTheSystemsRecordWithTheProgramsFields) {
    NotifyIconData data;
    data.hWnd = 0x1234;
    data.uFlags = kNifMessage | kNifIcon | kNifTip;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = 0x5678;
    data.szTip = TrayTip("Disabled");
    const NOTIFYICONDATAA record = ShellNotifyIcon::SystemRecord(data);
    // 88 bytes on 32-bit Windows; the same fields with wider handles here.
    EXPECT_EQ(record.cbSize, offsetof(NOTIFYICONDATAA, szTip) + 64);
    // On 32-bit the six fields before the tip take four bytes each: 24 + 64 = 88.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(record.cbSize, 88u);
    }
    EXPECT_EQ(FromHwnd(record.hWnd), 0x1234u);
    EXPECT_EQ(record.uID, 0u);
    // Message, icon and tip are the bits 1, 2 and 4.
    EXPECT_EQ(record.uFlags, 7u);
    EXPECT_EQ(record.uCallbackMessage, 1400u);
    EXPECT_EQ(FromHicon(record.hIcon), 0x5678u);
    EXPECT_STREQ(record.szTip, "Disabled");
    // "Disabled" fills the places 0 to 7 and its NUL is at 8, so 9 is the first place behind it.
    EXPECT_EQ(record.szTip[9], ' ');  // blanks after the NUL, as the program fills it
}

TEST(ShellNotifyIcon, ARestartedTaskbarGetsBackTheIconsThatAreThereAndNoOther) {
    std::vector<std::pair<DWORD, NOTIFYICONDATAA>> calls;
    // The record is copied, as the pointer need not stay valid after the call. TRUE tells the icon
    // code that the shell accepted the change.
    ShellNotifyIcon icons([&calls](DWORD message, NOTIFYICONDATAA* record) {
        calls.emplace_back(message, *record);
        return TRUE;
    });
    NotifyIconData data;
    data.hWnd = 0x1234;
    data.uFlags = kNifMessage | kNifIcon | kNifTip;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.szTip = TrayTip("Enabled");
    ASSERT_TRUE(icons.shellNotifyIcon(kNimAdd, data));
    // The restored icon has to carry this later tip, so the icon code must remember changes and
    // not just the first record.
    data.szTip = TrayTip("Disabled");
    ASSERT_TRUE(icons.shellNotifyIcon(kNimModify, data));
    // A second icon, told apart by its number, is added and deleted again; it must not come back.
    NotifyIconData gone = data;
    gone.uID = 1;
    ASSERT_TRUE(icons.shellNotifyIcon(kNimAdd, gone));
    ASSERT_TRUE(icons.shellNotifyIcon(kNimDelete, gone));
    // Forgets the calls made so far, so that what is counted below comes from windowMessage.
    calls.clear();

    icons.windowMessage(WM_TIMER);
    EXPECT_TRUE(calls.empty()) << "other messages change nothing";
    // The number of this message is given out at run time, the same for each program that
    // registers the name, so it is asked for and not written as a constant.
    icons.windowMessage(RegisterWindowMessageW(L"TaskbarCreated"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(calls[0].second.uID, 0u);
    EXPECT_STREQ(calls[0].second.szTip, "Disabled") << "as last changed";
}

// A plain window of the system's own with a procedure that counts.
int ownProcCalls = 0;
// Counts the tray message alone, because creating and destroying a window sends others.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTrayCallbackMessage) ++ownProcCalls;
    return DefWindowProcW(window, message, wParam, lParam);
}

// A window procedure is a plain function and cannot capture anything, so the hook finds its
// counter, the saved procedure and the object to call through in these globals.
int programProcCalls = 0;
WindowProc savedForTest = nullptr;
WindowProcedures* procsForTest = nullptr;
// Counts before passing on. Both globals have to be set before a message arrives, and without the
// call the window's own procedure would see nothing.
LResult ProgramProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) {
    if (message == kTrayCallbackMessage) ++programProcCalls;
    return procsForTest->callWindowProc(savedForTest, window, message, wParam, lParam);
}

TEST(Win32WindowProcedures, TheHookSeesEachMessageFirstAndPassesItOnUntilItIsRemoved) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CountingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TervalonHookTest";
    RegisterClassExW(&wc);
    HWND window = CreateWindowExW(0, L"TervalonHookTest", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    Win32WindowProcedures procs;
    procsForTest = &procs;
    // The globals outlive a test, so a repeated run would otherwise start with old counts.
    ownProcCalls = programProcCalls = 0;

    savedForTest = procs.setWindowProc(FromHwnd(window), &ProgramProc);
    ASSERT_NE(savedForTest, nullptr);
    SendMessageW(window, kTrayCallbackMessage, 0, kWmRButtonUp);
    EXPECT_EQ(programProcCalls, 1);
    EXPECT_EQ(ownProcCalls, 1) << "passed on through CallWindowProcA";

    // Written back, the saved procedure is the window's own again.
    EXPECT_EQ(procs.setWindowProc(FromHwnd(window), savedForTest), &ProgramProc);
    SendMessageW(window, kTrayCallbackMessage, 0, kWmRButtonUp);
    EXPECT_EQ(programProcCalls, 1);
    EXPECT_EQ(ownProcCalls, 2);
    // Asked from Windows itself: whatever form the saved value had, writing it back has to end at
    // CountingProc.
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&CountingProc));

    // No window, no hook: nothing is saved.
    DestroyWindow(window);
    // The handle is stale after DestroyWindow, so this is the failing case.
    EXPECT_EQ(procs.setWindowProc(FromHwnd(window), &ProgramProc), nullptr);
}

TEST(InstanceGuard, ASecondGuardOfTheSameTitleSeesTheFirstAndItsApplicationWindow) {
    const Text title = windows_test::UniqueName(u"TervalonGuard");
    InstanceGuard first(title);
    EXPECT_FALSE(first.anotherRuns());
    InstanceGuard second(title);
    EXPECT_TRUE(second.anotherRuns());

    // Found the way a later instance looks: by class and title.
    Win32WindowLookup lookup;
    Result<WindowHandle> found = lookup.findWindow(u"ThunderRT6Main", title);
    ASSERT_TRUE(found);
    // Both guards have a window of this class and title, and which one the search meets first is
    // not fixed.
    EXPECT_TRUE(*found == FromHwnd(first.applicationWindow()) || *found == FromHwnd(second.applicationWindow()));
    EXPECT_FALSE(IsWindowVisible(first.applicationWindow()));
    Result<WindowHandle> none = lookup.findWindow(u"ThunderRTMain", title);
    ASSERT_TRUE(none) << "none found is no failure";
    EXPECT_EQ(*none, kNoWindow);

    // The title moves with the application title.
    ASSERT_TRUE(second.setTitle(u"unwanted instance"));
    // The second window has another title now, so the answer has to be the first one's.
    found = lookup.findWindow(u"ThunderRT6Main", title);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, FromHwnd(first.applicationWindow()));
    // A title with a backslash may not share a mutex with a shorter one, or two different programs
    // would take each other for a second instance.
    EXPECT_NE(InstanceGuard::MutexName(u"a\\b", u"me"), InstanceGuard::MutexName(u"a", u"me"));
    // Windows allows a backslash in such a name just after its namespace prefix. The last one is
    // at index 5, so the title's own backslash is not in the name as it was.
    EXPECT_EQ(InstanceGuard::MutexName(u"a\\b", u"me").rfind(u'\\'), 5u) << "one namespace only";

    // The shell's broadcasts reach it while it is hidden.
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    UINT heard = 0;
    first.setListener([&heard](UINT message, WPARAM, LPARAM) { heard = message; });
    // A broadcast goes to top-level windows and not to message-only ones, so the application
    // window has to be a real, hidden one. The time limit keeps a hanging window of another
    // program from holding up the test.
    SendMessageTimeoutW(HWND_BROADCAST, taskbarCreated, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    EXPECT_EQ(heard, taskbarCreated);
}

// The main window on the real toolkit, tray icon, hook and lookup; the
// program's other ports in memory.
class MainWindowOnWin32 : public ::testing::Test {
protected:
    MainWindowOnWin32() {
        // Runs after all members are built, so guard may be used here although it is declared
        // after app.
        app.setTitleWindow([this](const Text& text) { return guard.setTitle(text); });
    }

    fake::FakePorts fakes;
    WindowsApplication app;
    InstanceGuard guard{windows_test::UniqueName(u"TervalonMain")};
    // Takes app and the guard's window, so both have to be declared above it.
    Win32Toolkit toolkit{app, guard.applicationWindow()};
    ShellNotifyIcon notifyIcon;
    Win32WindowProcedures windowProcs;
    Win32WindowLookup windowLookup;
    // Filled by position, so the order has to match the fields of Ports. It stands last because it
    // names the members above.
    Ports ports{app,         toolkit,      fakes.browser,  fakes.sound,    fakes.ini,      fakes.shell,  notifyIcon,
                windowProcs, windowLookup, fakes.settings, fakes.registry, fakes.urlCache, fakes.memory, fakes.history};
};

TEST_F(MainWindowOnWin32, TrayCallbacksReachTheWindowThroughTheHookAndTheWindowStaysAboveItsApplicationWindow) {
    Tervalon main(ports);
    main.Start();
    HWND window = toolkit.windowOf(main);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(Module1::savedWindowProc, nullptr) << "the hook is installed";
    // GW_HWNDPREV is the next window up in the stacking order, so the main window lies directly
    // above the application window.
    EXPECT_EQ(GetWindow(guard.applicationWindow(), GW_HWNDPREV), window);

    main.cmd_Hide.click();
    EXPECT_FALSE(IsWindowVisible(window));
    // A single left click does nothing; a double click shows the window.
    SendMessageW(window, kTrayCallbackMessage, 0, WM_LBUTTONUP);
    EXPECT_FALSE(IsWindowVisible(window));
    SendMessageW(window, kTrayCallbackMessage, 0, kWmLButtonDblClk);
    EXPECT_TRUE(IsWindowVisible(window));
    // Hiding and showing again must not break the order checked at the start.
    EXPECT_EQ(GetWindow(guard.applicationWindow(), GW_HWNDPREV), window);

    // The window's own procedure still gets every message.
    SetWindowTextW(window, L"renamed");
    wchar_t text[16] = {};
    GetWindowTextW(window, text, 16);
    EXPECT_STREQ(text, L"renamed");

    // Quitting takes the hook off as well as unloading the form, as the two checks below show.
    main.cmd_Quit.click();
    EXPECT_FALSE(main.loaded());
    EXPECT_EQ(Module1::savedWindowProc, nullptr) << "the saved procedure was written back";
}

TEST_F(MainWindowOnWin32, TheEndOfTheSessionUnloadsTheMainWindowWhichSavesEverything) {
    Tervalon main(ports);
    main.Start();
    HWND window = toolkit.windowOf(main);
    ASSERT_NE(window, nullptr);
    main.chkBeep.setValue(1);
    main.Hide();  // hidden in the tray, as it mostly is

    // TRUE agrees to the end of the session; another program may still refuse, so nothing may be
    // unloaded yet.
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_TRUE(main.loaded()) << "asking is not ending";
    // TRUE means that the session really ends. Windows may stop the process once this message is
    // answered, so saving has to be finished when the call returns.
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_FALSE(main.loaded());
    EXPECT_EQ((fakes.settings.values[{u"Tervalon", u"Options", u"Beep"}]), u"1");
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(MainWindowOnWin32, AnEndOfSessionThatIsCancelledChangesNothing) {
    Tervalon main(ports);
    main.Start();
    HWND window = toolkit.windowOf(main);
    // FALSE is what a window gets when the session goes on after all.
    SendMessageW(window, WM_ENDSESSION, FALSE, 0);
    EXPECT_TRUE(main.loaded());
    // Empty settings show that neither the start nor the message has saved anything.
    EXPECT_TRUE(fakes.settings.values.empty());
    // Ends the program in the regular way, which also takes the hook off the window.
    main.cmd_Quit.click();
}

}  // namespace
}  // namespace tervalon::windows_layer
