// The renderers' contract through the Win32 toolkit, on the windows Wine
// makes with its null graphics driver.

#include <windows.h>

#include <map>

#include "platform/windows/ansi_text.h"
#include "platform/windows/desktop/win32_look.h"
#include "platform/windows/desktop/win32_toolkit.h"
#include "platform/windows/desktop/windows_application.h"
#include "renderer_contract.h"

namespace tervalon::renderer_contract {
namespace {

using windows_layer::FromWide;

// Runs the shared contract cases against real Win32 windows, which the driver reads and works with
// standard control messages. Delayed functions sit in one table keyed by timer id: RunLater adds
// them, and RunPending takes them out when the timer fires, unless a Win32Later or the driver is
// destroyed first. The timers belong to the thread, so a function also runs inside the loop of a
// message box or menu that is holding the case. Those boxes and menus are found by window class
// among the thread's visible windows.
constexpr UINT kGetMenuHandle = 0x01E1;  // MN_GETHMENU: the menu a pop-up menu's window shows

Text WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // One element more than the text, for the terminating null that GetWindowTextW writes. The
    // resize then keeps only the characters it reports as copied, which can be fewer than the
    // length asked for.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return Text(FromWide(text.data(), text.size()));
}

Rect RectOf(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    // The right and bottom edges lie just outside the window, so the differences are its size:
    // left 100 and right 420 give a width of 320.
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Functions run by thread timers, which every message loop dispatches, a
// message box's and a menu's included.
std::map<UINT_PTR, std::function<void()>>& Pending() {
    static std::map<UINT_PTR, std::function<void()>> pending;
    return pending;
}

void CALLBACK RunPending(HWND, UINT, UINT_PTR id, DWORD) {
    // A system timer repeats until it is killed. It goes first because fn may open a message box,
    // whose loop would let it fire again.
    KillTimer(nullptr, id);
    auto it = Pending().find(id);
    // Killing a timer does not remove a WM_TIMER already in the queue, so an id may arrive after
    // its entry was dropped.
    if (it == Pending().end()) return;
    // Moved out and erased before the call, since fn may itself queue functions or run a nested
    // loop that changes the table.
    std::function<void()> fn = std::move(it->second);
    Pending().erase(it);
    fn();
}

UINT_PTR RunLater(UINT ms, std::function<void()> fn) {
    // Without a window the system picks the id, so the entry can only be stored afterwards. The
    // timer cannot run in between, as no message is dispatched here.
    const UINT_PTR id = SetTimer(nullptr, 0, ms, &RunPending);
    Pending()[id] = std::move(fn);
    return id;
}

class Win32Later : public Later {
public:
    explicit Win32Later(UINT_PTR id) : id_(id) {}
    ~Win32Later() override {
        KillTimer(nullptr, id_);
        Pending().erase(id_);
    }

private:
    UINT_PTR id_;
};

struct ClassSearch {
    const wchar_t* windowClass;
    HWND found = nullptr;
};

BOOL CALLBACK MatchClass(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<ClassSearch*>(param);
    // Longer class names are cut to fit; the ones searched for here are far shorter.
    wchar_t name[32] = {};
    if (IsWindowVisible(window) && GetClassNameW(window, name, 32) > 0 && lstrcmpW(name, search->windowClass) == 0) {
        search->found = window;
        // FALSE ends the enumeration, so the first match is kept.
        return FALSE;
    }
    return TRUE;
}

// The open top-level window of a class that belongs to this thread.
HWND OpenWindowOfClass(const wchar_t* windowClass) {
    ClassSearch search{windowClass};
    EnumThreadWindows(GetCurrentThreadId(), &MatchClass, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

class Win32Driver {
public:
    // Functions a case left waiting may refer to its locals, so none may survive into the next
    // case's message loops.
    ~Win32Driver() {
        for (auto& [id, fn] : Pending()) KillTimer(nullptr, id);
        Pending().clear();
    }

    Toolkit& toolkit() { return toolkit_; }
    int px(Twips twips) { return toolkit_.look().px(twips); }
    void soon(std::function<void()> fn) { RunLater(1, std::move(fn)); }
    std::unique_ptr<Later> later(int ms, std::function<void()> fn) {
        return std::make_unique<Win32Later>(RunLater(static_cast<UINT>(ms), std::move(fn)));
    }

    // What the dialog manager's Tab key visits, from the first control on.
    std::vector<const Control*> tabOrder(Form& form) {
        HWND window = toolkit_.windowOf(form);
        std::vector<const Control*> order;
        const HWND first = GetNextDlgTabItem(window, nullptr, FALSE);
        // GetNextDlgTabItem wraps around, so the walk stops when the first control comes up again.
        // A null first, with no tab stop in the window, skips the loop.
        for (HWND at = first; at;) {
            for (const Control* control : form.controls()) {
                if (toolkit_.controlWindow(*control) == at) order.push_back(control);
            }
            at = GetNextDlgTabItem(window, at, FALSE);
            if (at == first) break;
        }
        return order;
    }

    // SendMessageW returns after the button has notified its parent, so a case can check the
    // result straight away.
    void click(Control& control) { SendMessageW(toolkit_.controlWindow(control), BM_CLICK, 0, 0); }
    int shownCheck(CheckBox& box) {
        switch (SendMessageW(toolkit_.controlWindow(box), BM_GETCHECK, 0, 0)) {
            case BST_CHECKED:
                return 1;
            case BST_INDETERMINATE:
                return 2;
            default:
                return 0;
        }
    }
    Text shownText(Control& control) { return WindowText(toolkit_.controlWindow(control)); }
    Text shownLine(ListBox& list, int line) {
        HWND window = toolkit_.controlWindow(list);
        const auto length = SendMessageW(window, LB_GETTEXTLEN, static_cast<WPARAM>(line), 0);
        // LB_GETTEXTLEN gives -1 for a line that does not exist; taken as 0, it leaves room for
        // the null alone and the result is empty.
        std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        SendMessageW(window, LB_GETTEXT, static_cast<WPARAM>(line), reinterpret_cast<LPARAM>(text.data()));
        return Text(FromWide(text.data(), static_cast<std::size_t>(std::max<LRESULT>(length, 0))));
    }
    int shownChoice(ListBox& list) {
        const LRESULT chosen = SendMessageW(toolkit_.controlWindow(list), LB_GETCURSEL, 0, 0);
        return chosen == LB_ERR ? -1 : static_cast<int>(chosen);
    }
    Text shownTitle(Form& form) { return WindowText(toolkit_.windowOf(form)); }

    // The messages the mouse makes, in the order the system sends them.
    void clickList(ListBox& model, int line, bool twice) {
        HWND list = toolkit_.controlWindow(model);
        const auto height = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
        const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
        const int y = line >= 0 ? line * height + height / 2 : (count + 1) * height + 2;
        const LPARAM at = MAKELPARAM(10, y);
        SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(list, WM_LBUTTONUP, 0, at);
        if (!twice) return;
        SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        SendMessageW(list, WM_LBUTTONUP, 0, at);
    }

    Rect frame(Form& form) { return RectOf(toolkit_.windowOf(form)); }
    Rect screen() { return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

    // The system sends no input to a disabled window.
    bool blocked(Form& form, CommandButton& button) {
        // A child window still reports itself enabled when its parent is disabled, so both are
        // asked.
        return !IsWindowEnabled(toolkit_.windowOf(form)) || !IsWindowEnabled(toolkit_.controlWindow(button));
    }
    bool boxBelongsTo(Form& form) {
        HWND box = OpenWindowOfClass(L"#32770");
        return box && GetWindow(box, GW_OWNER) == toolkit_.windowOf(form);
    }
    void closeBox() {
        // Posted, not sent: the box's own loop handles it after this call has returned.
        if (HWND box = OpenWindowOfClass(L"#32770")) PostMessageW(box, WM_COMMAND, IDOK, 0);
    }

    void minimise(Form& form) { ShowWindow(toolkit_.windowOf(form), SW_MINIMIZE); }
    bool minimised(Form& form) { return IsIconic(toolkit_.windowOf(form)); }

    std::vector<ShownLine> openMenu() {
        HWND menuWindow = OpenWindowOfClass(L"#32768");
        if (!menuWindow) return {};
        return Lines(reinterpret_cast<HMENU>(SendMessageW(menuWindow, kGetMenuHandle, 0, 0)));
    }
    // The keys a user presses: down to the line, and Enter. The menu's loop
    // reads every key of this thread; other programs may have the foreground.
    void chooseInMenu(int line) {
        HWND menuWindow = OpenWindowOfClass(L"#32768");
        if (!menuWindow) return;
        for (int i = 0; i <= line; ++i) PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
    }
    // Ends the menu of the calling thread, so it has to run from within that menu's loop, as a
    // timer function does.
    void closeMenu() { EndMenu(); }

private:
    static std::vector<ShownLine> Lines(HMENU menu) {
        std::vector<ShownLine> lines;
        const int count = GetMenuItemCount(menu);
        // Asked for by position, to compare with i below. Without a default line the result is -1
        // as a UINT, which equals no index.
        const UINT defaultLine = GetMenuDefaultItem(menu, TRUE, 0);
        for (int i = 0; i < count; ++i) {
            wchar_t caption[256] = {};
            // Made afresh for each line, because GetMenuItemInfoW overwrites cch with the
            // caption's length.
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_SUBMENU;
            info.dwTypeData = caption;
            info.cch = 255;
            GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
            const bool separator = (info.fType & MFT_SEPARATOR) != 0;
            lines.push_back({separator ? Text() : Text(FromWide(caption, wcslen(caption))), separator,
                             defaultLine == static_cast<UINT>(i),
                             info.hSubMenu ? Lines(info.hSubMenu) : std::vector<ShownLine>{}});
        }
        return lines;
    }

    // Declared before the toolkit, which is built on it and must be destroyed first.
    windows_layer::WindowsApplication app_;
    windows_layer::Win32Toolkit toolkit_{app_};
};

using Renderers = ::testing::Types<Win32Driver>;
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, RendererContract, Renderers);

}  // namespace
}  // namespace tervalon::renderer_contract
