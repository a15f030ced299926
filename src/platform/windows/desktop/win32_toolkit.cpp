#include "platform/windows/desktop/win32_toolkit.h"

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/windows/ansi_text.h"
#include "platform/windows/desktop/win32_form_window.h"
#include "platform/windows/desktop/win32_input_box.h"
#include "platform/windows/desktop/win32_look.h"

namespace tervalon::windows_layer {

namespace {

bool HasClass(HWND window, const wchar_t* name) {
    wchar_t found[32] = {};
    return window && GetClassNameW(window, found, 32) > 0 && lstrcmpiW(found, name) == 0;
}

// Enter presses the focused push button, as Space does: the way buttons
// answer the keyboard in these windows.
bool PressFocusedButton(const MSG& msg) {
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_RETURN || !HasClass(msg.hwnd, L"Button")) return false;
    if (msg.lParam & (1 << 30)) return true;  // held down: one press only
    const LONG_PTR type = GetWindowLongPtrW(msg.hwnd, GWL_STYLE) & BS_TYPEMASK;
    if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) return false;
    SendMessageW(msg.hwnd, BM_CLICK, 0, 0);
    return true;
}

constexpr UINT kFirstMenuId = 1;

}  // namespace

struct Win32Toolkit::Impl {
    Application& app;
    HWND appWindow;
    Win32Look look;
    struct Entry {
        std::unique_ptr<Win32FormWindow> window;
        std::uint64_t order;
    };
    std::map<const Form*, Entry> forms;
    std::uint64_t nextOrder = 0;
    const Form* startup = nullptr;
    // Windows of unloaded forms, deleted once no handler of theirs can be
    // running (the outermost loop turns again).
    std::vector<std::unique_ptr<Win32FormWindow>> retired;
    int depth = 0;
    // The open modal windows, forms and boxes, the latest last.
    std::vector<HWND> modals;
    bool placingApplicationWindow = false;
    bool quit = false;
    int exitCode = 0;

    Impl(Application& a, HWND w) : app(a), appWindow(w) {}
    LoopWaits* waits = nullptr;

    Win32FormWindow* window(const Form& form) const {
        auto it = forms.find(&form);
        return it == forms.end() ? nullptr : it->second.window.get();
    }

    // The window a box or a modal window without a given owner belongs to:
    // the latest open modal one, else the shown form loaded last.
    HWND currentWindow(HWND except) const {
        for (auto it = modals.rbegin(); it != modals.rend(); ++it) {
            if (*it != except && IsWindow(*it) && IsWindowVisible(*it)) return *it;
        }
        HWND latest = nullptr;
        std::uint64_t latestOrder = 0;
        for (const auto& [form, entry] : forms) {
            HWND w = entry.window->hwnd();
            if (w && w != except && IsWindowVisible(w) && (!latest || entry.order > latestOrder)) {
                latest = w;
                latestOrder = entry.order;
            }
        }
        return latest;
    }

    // The application window lies directly below the start-up window, so
    // that a later instance reaches that window from it.
    void keepApplicationWindowBelow(HWND main) {
        if (!appWindow || placingApplicationWindow || GetWindow(appWindow, GW_HWNDPREV) == main) return;
        placingApplicationWindow = true;
        SetWindowPos(appWindow, main, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        placingApplicationWindow = false;
    }

    void observe(Win32FormWindow& window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (!window.form() || window.form() != startup) return;
        if (message == WM_WINDOWPOSCHANGED && !(reinterpret_cast<const WINDOWPOS*>(lParam)->flags & SWP_NOZORDER)) {
            keepApplicationWindowBelow(window.hwnd());
        } else if (message == WM_ENDSESSION && wParam) {
            // Logging off or shutting down unloads the start-up window, which
            // saves everything; the process may be ended once this returns.
            window.form()->Unload(UnloadReason::AppWindows);
        }
    }

    // Enables the owner of a modal window again, before the window goes:
    // the activation then returns to the owner.
    static void endModal(Win32FormWindow& window) {
        if (!window.modal) return;
        if (window.modalOwner && IsWindow(window.modalOwner)) EnableWindow(window.modalOwner, TRUE);
        window.modal = false;
        window.modalOwner = nullptr;
    }

    // A window shown again while modal ones are open goes behind them.
    void bringModalsForward(HWND shown) {
        HWND top = nullptr;
        for (HWND modal : modals) {
            if (modal == shown || !IsWindow(modal) || !IsWindowVisible(modal)) continue;
            if (IsIconic(modal)) ShowWindow(modal, SW_RESTORE);
            SetWindowPos(modal, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            top = modal;
        }
        if (top) SetForegroundWindow(top);
    }

    void dispatch(MSG& msg) {
        if (PressFocusedButton(msg)) return;
        HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root && (Win32FormWindow::Of(root) || HasClass(root, kInputBoxClass)) && IsDialogMessageW(root, &msg)) {
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    bool runUntil(const std::function<bool()>& done, DWORD timeoutMs) {
        const DWORD start = GetTickCount();
        MSG msg;
        while (!done()) {
            if (quit) return false;
            // What the other waits have to say goes on beside the messages,
            // one turn each: a handle that is signalled again and again (a
            // peer that keeps writing) must not hold the window's messages up.
            const bool ran = waits && waits->runReady();
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (ran) continue;
                DWORD wait = INFINITE;
                if (timeoutMs != INFINITE) {
                    const DWORD spent = GetTickCount() - start;
                    if (spent >= timeoutMs) return done();
                    wait = timeoutMs - spent;
                }
                const std::vector<HANDLE> none;
                const std::vector<HANDLE>& handles = waits ? waits->handles() : none;
                const DWORD woken = MsgWaitForMultipleObjectsEx(static_cast<DWORD>(handles.size()), handles.data(),
                                                                wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
                if (woken < WAIT_OBJECT_0 + handles.size()) waits->dispatch(woken - WAIT_OBJECT_0);
                continue;
            }
            if (msg.message == WM_QUIT) {
                quit = true;
                exitCode = static_cast<int>(msg.wParam);
                return done();
            }
            ++depth;
            dispatch(msg);
            --depth;
            if (depth == 0) retired.clear();
        }
        return true;
    }

    // Runs a modal window's loop with its owner disabled and the window
    // counted as open.
    void runModal(HWND window, HWND owner, const std::function<bool()>& done) {
        if (owner) EnableWindow(owner, FALSE);
        modals.push_back(window);
        runUntil(done, INFINITE);
        std::erase(modals, window);
    }

    Text titleOr(const Text& title) const {
        if (!title.empty()) return title;
        Result<Text> appTitle = app.title();
        return appTitle ? *appTitle : Text();
    }

    void addItems(HMENU target, const MenuItem& menu, MenuItem* defaultItem, std::vector<MenuItem*>& ids,
                  UINT& defaultId) {
        for (MenuItem* item : menu.items()) {
            if (!item->visible()) continue;
            if (item->isSeparator()) {
                AppendMenuW(target, MF_SEPARATOR, 0, nullptr);
            } else if (!item->items().empty()) {
                HMENU sub = CreatePopupMenu();
                addItems(sub, *item, defaultItem, ids, defaultId);
                AppendMenuW(target, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub),
                            Wide(ShownText(item->caption())));
            } else {
                // "&&" shows one "&", as the menu's own shortcut rules have it.
                ids.push_back(item);
                const UINT id = kFirstMenuId + static_cast<UINT>(ids.size() - 1);
                AppendMenuW(target, MF_STRING, id, Wide(ShownText(item->caption())));
                if (item == defaultItem) defaultId = id;
            }
        }
    }
};

Win32Toolkit::Win32Toolkit(Application& app, HWND applicationWindow)
    : impl_(std::make_unique<Impl>(app, applicationWindow)) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
}

Win32Toolkit::~Win32Toolkit() {
    for (auto& [form, entry] : impl_->forms) entry.window->destroy();
    impl_->forms.clear();
    impl_->retired.clear();
    // The end of the loop that the last unload asked for is moot now.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

void Win32Toolkit::waitAlso(LoopWaits& waits) {
    impl_->waits = &waits;
}

int Win32Toolkit::run() {
    impl_->runUntil([] { return false; }, INFINITE);
    return impl_->exitCode;
}

bool Win32Toolkit::runUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    return impl_->runUntil(done, timeoutMs);
}

HWND Win32Toolkit::windowOf(const Form& form) const {
    Win32FormWindow* window = impl_->window(form);
    return window ? window->hwnd() : nullptr;
}

HWND Win32Toolkit::controlWindow(const Control& control) const {
    Win32FormWindow* window = impl_->window(control.form());
    return window ? window->controlWindow(control) : nullptr;
}

Win32Look& Win32Toolkit::look() {
    return impl_->look;
}

void Win32Toolkit::load(Form& form) {
    if (impl_->forms.count(&form)) return;
    auto window = std::make_unique<Win32FormWindow>(
        form, impl_->look, impl_->appWindow,
        [impl = impl_.get()](Win32FormWindow& w, UINT message, WPARAM wParam, LPARAM lParam) {
            impl->observe(w, message, wParam, lParam);
        });
    HWND hwnd = window->hwnd();
    impl_->forms[&form] = {std::move(window), impl_->nextOrder++};
    if (!impl_->startup) {
        impl_->startup = &form;
        if (hwnd) impl_->keepApplicationWindowBelow(hwnd);
    }
}

void Win32Toolkit::show(Form& form, ShowMode mode, Form* owner) {
    Win32FormWindow* window = impl_->window(form);
    if (!window || !window->hwnd()) return;
    const HWND hwnd = window->hwnd();
    HWND ownerWindow = owner ? windowOf(*owner) : nullptr;
    if (mode == ShowMode::Modal && !ownerWindow) ownerWindow = impl_->currentWindow(hwnd);
    window->placeForShow(ownerWindow);
    const bool startModal = mode == ShowMode::Modal && !window->modal;
    if (startModal) {
        // Owned by the window it blocks, so that it stays above it.
        if (ownerWindow) SetWindowLongPtrW(hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(ownerWindow));
        window->modal = true;
        window->modalOwner = ownerWindow;
    }
    // A minimised window is shown restored.
    ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd);
    window->reportPosition();
    if (mode != ShowMode::Modal) {
        impl_->bringModalsForward(hwnd);
        return;
    }
    if (!startModal) return;  // already running its loop further up

    // The modal show lasts until the form is unloaded or hidden; timers and
    // the other windows' messages keep running in this loop.
    impl_->runModal(hwnd, ownerWindow, [this, &form, hwnd] {
        Win32FormWindow* w = impl_->window(form);
        return !w || w->hwnd() != hwnd || !IsWindowVisible(hwnd);
    });
    if (Win32FormWindow* w = impl_->window(form)) {
        Impl::endModal(*w);
        if (impl_->appWindow) SetWindowLongPtrW(hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(impl_->appWindow));
    }
}

void Win32Toolkit::hide(Form& form) {
    // Built even though hidden: a hidden window's timers run.
    Win32FormWindow* window = impl_->window(form);
    if (!window || !window->hwnd()) return;
    Impl::endModal(*window);
    ShowWindow(window->hwnd(), SW_HIDE);
}

void Win32Toolkit::unload(Form& form) {
    auto it = impl_->forms.find(&form);
    if (it == impl_->forms.end()) return;
    std::unique_ptr<Win32FormWindow> window = std::move(it->second.window);
    impl_->forms.erase(it);
    if (impl_->startup == &form) impl_->startup = nullptr;
    Impl::endModal(*window);
    window->destroy();
    // A handler of this window may be running: it goes once the loop turns.
    impl_->retired.push_back(std::move(window));
    if (impl_->forms.empty()) PostQuitMessage(0);
}

void Win32Toolkit::refresh(Control& control) {
    if (HWND window = controlWindow(control))
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void Win32Toolkit::popupMenu(Form& form, MenuItem& menu, MenuItem* defaultItem) {
    HWND owner = windowOf(form);
    // A window disabled by a modal one cannot own the menu: the application
    // window does then.
    if (owner && !IsWindowEnabled(owner) && impl_->appWindow) owner = impl_->appWindow;
    if (!owner) return;
    HMENU popup = CreatePopupMenu();
    if (!popup) return;
    std::vector<MenuItem*> ids;
    UINT defaultId = 0;
    impl_->addItems(popup, menu, defaultItem, ids, defaultId);
    if (defaultId) SetMenuDefaultItem(popup, defaultId, FALSE);
    UINT chosen = 0;
    if (!ids.empty()) {
        POINT at{};
        GetCursorPos(&at);
        // The menu closes when the user clicks elsewhere only if its owner is
        // the foreground window; the message after it lets it close at once.
        SetForegroundWindow(owner);
        chosen = static_cast<UINT>(
            TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, owner, nullptr));
        PostMessageW(owner, WM_NULL, 0, 0);
    }
    DestroyMenu(popup);
    if (chosen >= kFirstMenuId && chosen - kFirstMenuId < ids.size()) ids[chosen - kFirstMenuId]->click();
}

MsgBoxResult Win32Toolkit::msgBox(const Text& prompt, MsgBoxStyle style, MsgBoxIcon icon, const Text& title) {
    UINT type = style == MsgBoxStyle::OkCancel ? MB_OKCANCEL : style == MsgBoxStyle::YesNo ? MB_YESNO : MB_OK;
    switch (icon) {
        case MsgBoxIcon::Information:
            type |= MB_ICONINFORMATION;
            break;
        case MsgBoxIcon::Exclamation:
            type |= MB_ICONEXCLAMATION;
            break;
        case MsgBoxIcon::Critical:
            type |= MB_ICONERROR;
            break;
        case MsgBoxIcon::None:
            break;
    }
    HWND owner = impl_->currentWindow(nullptr);
    const Text shown = ShownText(prompt);
    const Text caption = impl_->titleOr(title);
    const int answer = MessageBoxW(owner, Wide(shown), Wide(caption), type | MB_SETFOREGROUND);
    switch (answer) {
        case IDOK:
            return MsgBoxResult::Ok;
        case IDCANCEL:
            return MsgBoxResult::Cancel;
        case IDYES:
            return MsgBoxResult::Yes;
        case IDNO:
            return MsgBoxResult::No;
        default:
            break;
    }
    // Closed with the window it belongs to: its way out.
    return MsgBoxWayOut(style);
}

WindowHandle Win32Toolkit::hwnd(Form& form) {
    return FromHwnd(windowOf(form));
}

IconHandle Win32Toolkit::iconHandle(Picture picture) {
    return FromHicon(impl_->look.icon(picture));
}

Text Win32Toolkit::inputBox(const Text& prompt, const Text& title, const Text& defaultText) {
    HWND owner = impl_->currentWindow(nullptr);
    Win32InputBox box(impl_->look, owner, prompt, impl_->titleOr(title), defaultText);
    if (!box.hwnd()) return {};
    ShowWindow(box.hwnd(), SW_SHOW);
    SetForegroundWindow(box.hwnd());
    impl_->runModal(box.hwnd(), owner, [&box] { return box.done(); });
    // The owner is enabled again before the box goes, so that it becomes the
    // active window.
    if (owner && IsWindow(owner)) EnableWindow(owner, TRUE);
    return box.accepted() ? box.text() : Text();
}

}  // namespace tervalon::windows_layer
