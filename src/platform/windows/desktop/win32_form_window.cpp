#include "platform/windows/desktop/win32_form_window.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "platform/windows/ansi_text.h"

namespace tervalon::windows_layer {

namespace {

constexpr wchar_t kFormClass[] = L"TervalonForm";
// Control identifiers start above the dialog manager's own (IDOK, IDCANCEL),
// which Enter and Escape send to a window that has no default button.
constexpr WORD kFirstControlId = 100;
constexpr UINT_PTR kListSubclassId = 1;

void SetText(HWND window, const Text& text) {
    const Text shown = ShownText(text);
    SetWindowTextW(window, Wide(shown));
}

int CheckState(std::int16_t value) {
    switch (value) {
        case 1:
            return BST_CHECKED;
        case 2:
            return BST_INDETERMINATE;
        default:
            return BST_UNCHECKED;
    }
}

int SortKey(const Control* control) {
    return control->tabIndex() < 0 ? 1 << 30 : control->tabIndex();
}

}  // namespace

Win32FormWindow::Win32FormWindow(Form& form, Win32Look& look, HWND owner, Observer observer)
    : form_(&form), look_(look), observer_(std::move(observer)) {
    static const ATOM formClass = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = &Win32FormWindow::WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.lpszClassName = kFormClass;
        return RegisterClassExW(&wc);
    }();
    const Form::Design& design = form.design();
    // No WS_CLIPCHILDREN: a frame draws only its edge, the window paints under it.
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    DWORD exStyle = WS_EX_CONTROLPARENT;
    exStyle |= design.border == BorderStyle::FixedToolWindow ? WS_EX_TOOLWINDOW : WS_EX_DLGMODALFRAME;
    if (design.showInTaskbar) exStyle |= WS_EX_APPWINDOW;
    RECT outer{0, 0, look_.px(design.clientWidth), look_.px(design.clientHeight)};
    AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    CreateWindowExW(exStyle, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(formClass)), L"", style, 0, 0,
                    outer.right - outer.left, outer.bottom - outer.top, owner, nullptr, GetModuleHandleW(nullptr),
                    this);
    if (!hwnd_) return;
    build();
    form.attachView(this);
}

Win32FormWindow::~Win32FormWindow() {
    destroy();
}

Win32FormWindow* Win32FormWindow::Of(HWND window) {
    wchar_t name[32] = {};
    if (!window || GetClassNameW(window, name, 32) == 0 || lstrcmpW(name, kFormClass) != 0) return nullptr;
    return reinterpret_cast<Win32FormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

HWND Win32FormWindow::controlWindow(const Control& control) const {
    auto it = controls_.find(&control);
    return it == controls_.end() ? nullptr : it->second;
}

void Win32FormWindow::destroy() {
    if (form_ && form_->view() == this) form_->attachView(nullptr);
    form_ = nullptr;
    if (!hwnd_) return;
    for (auto& [id, timer] : timers_) KillTimer(hwnd_, id);
    timers_.clear();
    HWND window = hwnd_;
    hwnd_ = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}

LRESULT CALLBACK Win32FormWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Win32FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32FormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || self->hwnd_ != window) return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT Win32FormWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    if (observer_ && form_) observer_(*this, message, wParam, lParam);
    if (!hwnd_) return 0;  // the observer unloaded the form
    switch (message) {
        case WM_COMMAND:
            if (lParam != 0) command(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_TIMER: {
            auto it = timers_.find(wParam);
            if (it != timers_.end()) tick(*it->second);
            return 0;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            return reinterpret_cast<LRESULT>(colors(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
        case WM_ERASEBKGND: {
            if (!form_) break;
            RECT client;
            GetClientRect(hwnd_, &client);
            FillRect(reinterpret_cast<HDC>(wParam), &client, look_.brush(form_->design().backColor));
            return 1;
        }
        case WM_CLOSE:
            // The form decides: its unload destroys this window, or a cancel
            // keeps it (the form may hide itself instead).
            if (form_) form_->Unload(UnloadReason::FormControlMenu);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_MOVE:
            if (IsWindowVisible(hwnd_)) reportPosition();
            break;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
            } else {
                restoreFocus();
                return 0;
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void Win32FormWindow::build() {
    SetText(hwnd_, form_->caption());
    formChanged(*form_, Change::Picture);

    // Creation order is the tab order (the tab index where the design gives
    // one); frames come last, below the controls they hold.
    std::vector<Control*> order;
    for (Control* control : form_->controls()) {
        if (control->kind() != ControlKind::Frame) order.push_back(control);
    }
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return SortKey(a) < SortKey(b); });
    for (Control* control : form_->controls()) {
        if (control->kind() == ControlKind::Frame) order.push_back(control);
    }
    for (Control* control : order) buildControl(*control);

    bool anyTip = false;
    for (Control* control : form_->controls()) anyTip = anyTip || !control->toolTip().empty();
    if (anyTip) {
        tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        for (Control* control : form_->controls()) {
            HWND window = controlWindow(*control);
            if (control->toolTip().empty() || !window || !tips_) continue;
            Text text = ShownText(control->toolTip());
            TTTOOLINFOW tool{};
            tool.cbSize = TTTOOLINFOW_V2_SIZE;
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            tool.hwnd = hwnd_;
            tool.uId = reinterpret_cast<UINT_PTR>(window);
            tool.lpszText = reinterpret_cast<wchar_t*>(text.data());
            SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }
    applySize();
}

POINT Win32FormWindow::origin(const Control& control) const {
    POINT at{0, 0};
    for (const Control* c = control.container(); c; c = c->container()) {
        at.x += c->bounds().left;
        at.y += c->bounds().top;
    }
    return at;
}

void Win32FormWindow::buildControl(Control& control) {
    if (control.kind() == ControlKind::Timer) {
        auto& timer = static_cast<Timer&>(control);
        const UINT_PTR id = kFirstControlId + byId_.size() + timers_.size();
        timers_[id] = &timer;
        if (timer.timerEnabled() && timer.interval() > 0)
            SetTimer(hwnd_, id, static_cast<UINT>(timer.interval()), nullptr);
        return;
    }
    const wchar_t* windowClass = L"STATIC";
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
    DWORD exStyle = 0;
    switch (control.kind()) {
        case ControlKind::Label: {
            const auto& label = static_cast<const Label&>(control);
            // Outside text (an address) is never read for "&" shortcuts.
            style |= SS_NOPREFIX;
            switch (label.alignment()) {
                case Alignment::Center:
                    style |= SS_CENTER;
                    break;
                case Alignment::Right:
                    style |= SS_RIGHT;
                    break;
                case Alignment::Left:
                    style |= label.wordWrap() ? SS_LEFT : SS_LEFTNOWORDWRAP;
                    break;
            }
            break;
        }
        case ControlKind::Frame:
            windowClass = L"BUTTON";
            style |= BS_GROUPBOX;
            break;
        case ControlKind::CheckBox:
            windowClass = L"BUTTON";
            style |= BS_3STATE | WS_TABSTOP;
            break;
        case ControlKind::CommandButton:
            windowClass = L"BUTTON";
            style |= BS_PUSHBUTTON | WS_TABSTOP;
            break;
        case ControlKind::OptionButton:
            windowClass = L"BUTTON";
            style |= BS_RADIOBUTTON | WS_TABSTOP;
            break;
        case ControlKind::ListBox:
            windowClass = L"LISTBOX";
            style |= LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP;
            exStyle |= WS_EX_CLIENTEDGE;
            break;
        case ControlKind::Image:
            style |= SS_ICON;
            break;
        case ControlKind::Timer:
            return;
    }
    if (control.visible()) style |= WS_VISIBLE;
    if (!control.enabled()) style |= WS_DISABLED;
    const POINT at = origin(control);
    const Bounds& b = control.bounds();
    const int left = look_.px(at.x + b.left);
    const int top = look_.px(at.y + b.top);
    const WORD id = static_cast<WORD>(kFirstControlId + byId_.size() + timers_.size());
    const Text caption = control.kind() == ControlKind::ListBox || control.kind() == ControlKind::Image
                             ? Text()
                             : ShownText(control.caption());
    HWND window =
        CreateWindowExW(exStyle, windowClass, Wide(caption), style, left, top, look_.px(at.x + b.left + b.width) - left,
                        look_.px(at.y + b.top + b.height) - top, hwnd_,
                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!window) return;
    controls_[&control] = window;
    byId_[id] = &control;
    const Font& font = control.font() != Font{} ? control.font() : form_->design().font;
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(look_.font(font)), FALSE);
    switch (control.kind()) {
        case ControlKind::CheckBox:
            SendMessageW(window, BM_SETCHECK, CheckState(static_cast<CheckBox&>(control).value()), 0);
            break;
        case ControlKind::OptionButton:
            SendMessageW(window, BM_SETCHECK, static_cast<OptionButton&>(control).value() ? BST_CHECKED : 0, 0);
            break;
        case ControlKind::ListBox: {
            auto& list = static_cast<ListBox&>(control);
            for (const Text& item : list.items())
                SendMessageW(window, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(ShownText(item))));
            syncList(list);
            SetWindowSubclass(window, &Win32FormWindow::ListProc, kListSubclassId, reinterpret_cast<DWORD_PTR>(this));
            break;
        }
        case ControlKind::Image:
            SendMessageW(window, STM_SETICON,
                         reinterpret_cast<WPARAM>(look_.icon(static_cast<Image&>(control).picture())), 0);
            break;
        default:
            break;
    }
}

// A list box as users know it: a click on the empty area below the lines
// keeps the chosen line (the system's list would choose the last one), and
// a double click there is still a double click on the list.
LRESULT CALLBACK Win32FormWindow::ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                           DWORD_PTR selfValue) {
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
        const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
        const LRESULT top = SendMessageW(list, LB_GETTOPINDEX, 0, 0);
        const LRESULT height = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
        const int y = static_cast<short>(HIWORD(lParam));
        if (count >= 0 && height > 0 && y >= (count - top) * height) {
            SetFocus(list);
            auto* self = reinterpret_cast<Win32FormWindow*>(selfValue);
            if (message == WM_LBUTTONDBLCLK && self->form_) {
                for (auto& [control, window] : self->controls_) {
                    if (window == list) static_cast<ListBox*>(const_cast<Control*>(control))->dblClick();
                }
            }
            return 0;
        }
    }
    if (message == WM_NCDESTROY) RemoveWindowSubclass(list, &Win32FormWindow::ListProc, kListSubclassId);
    return DefSubclassProc(list, message, wParam, lParam);
}

void Win32FormWindow::command(WORD id, WORD code) {
    auto it = byId_.find(id);
    if (it == byId_.end() || !form_) return;
    Control& control = *it->second;
    switch (control.kind()) {
        case ControlKind::CommandButton:
            if (code == BN_CLICKED) static_cast<CommandButton&>(control).click();
            break;
        case ControlKind::CheckBox:
            // A user's click takes a box between clear and set; a greyed box
            // becomes clear. Greyed is only ever set by the program.
            if (code == BN_CLICKED) {
                auto& box = static_cast<CheckBox&>(control);
                box.setValue(box.value() == 0 ? 1 : 0);
            }
            break;
        case ControlKind::OptionButton:
            if (code == BN_CLICKED) static_cast<OptionButton&>(control).setValue(true);
            break;
        case ControlKind::ListBox: {
            auto& list = static_cast<ListBox&>(control);
            if (code == LBN_SELCHANGE) {
                const LRESULT index = SendMessageW(controlWindow(control), LB_GETCURSEL, 0, 0);
                list.setListIndex(index == LB_ERR ? -1 : static_cast<int>(index));
            } else if (code == LBN_DBLCLK) {
                list.dblClick();
            }
            break;
        }
        default:
            break;
    }
}

HBRUSH Win32FormWindow::colors(HDC dc, HWND window) {
    std::uint32_t back = form_ ? form_->design().backColor : kColorButtonFace;
    for (auto& [control, w] : controls_) {
        if (w != window) continue;
        const bool transparent =
            control->kind() == ControlKind::Label && static_cast<const Label*>(control)->transparent();
        if (!transparent) back = control->backColor();
        if (transparent) SetBkMode(dc, TRANSPARENT);
        break;
    }
    SetBkColor(dc, Win32Look::colorRef(back));
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    return look_.brush(back);
}

void Win32FormWindow::tick(Timer& timer) {
    // A tick whose handler is still running (a box it shows turns the
    // message loop) is not started again.
    if (!form_ || ticking_) return;
    ticking_ = true;
    timer.tick();
    ticking_ = false;
}

void Win32FormWindow::syncList(ListBox& list) {
    HWND window = controlWindow(list);
    if (window) SendMessageW(window, LB_SETCURSEL, static_cast<WPARAM>(list.listIndex()), 0);
}

void Win32FormWindow::controlChanged(Control& control, Change change, int index) {
    if (control.kind() == ControlKind::Timer) {
        for (auto& [id, timer] : timers_) {
            if (timer != &control) continue;
            if (timer->timerEnabled() && timer->interval() > 0) {
                SetTimer(hwnd_, id, static_cast<UINT>(timer->interval()), nullptr);
            } else {
                KillTimer(hwnd_, id);
            }
        }
        return;
    }
    HWND window = controlWindow(control);
    if (!window) return;
    switch (change) {
        case Change::Caption:
            if (control.kind() != ControlKind::ListBox && control.kind() != ControlKind::Image) {
                SetText(window, control.caption());
            }
            break;
        case Change::Value:
            if (control.kind() == ControlKind::CheckBox) {
                SendMessageW(window, BM_SETCHECK, CheckState(static_cast<CheckBox&>(control).value()), 0);
            } else if (control.kind() == ControlKind::OptionButton) {
                SendMessageW(window, BM_SETCHECK, static_cast<OptionButton&>(control).value() ? BST_CHECKED : 0, 0);
            }
            break;
        case Change::ItemAdded:
        case Change::ItemRemoved:
        case Change::ItemsCleared:
        case Change::Selection: {
            if (control.kind() != ControlKind::ListBox) break;
            auto& list = static_cast<ListBox&>(control);
            if (change == Change::ItemAdded && index >= 0 && index < list.listCount()) {
                SendMessageW(window, LB_INSERTSTRING, static_cast<WPARAM>(index),
                             reinterpret_cast<LPARAM>(Wide(ShownText(list.list(index)))));
            } else if (change == Change::ItemRemoved && index >= 0) {
                SendMessageW(window, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
            } else if (change == Change::ItemsCleared) {
                SendMessageW(window, LB_RESETCONTENT, 0, 0);
            }
            syncList(list);
            break;
        }
        case Change::Enabled:
            EnableWindow(window, control.enabled());
            break;
        case Change::Visible:
            ShowWindow(window, control.visible() ? SW_SHOWNA : SW_HIDE);
            break;
        case Change::Picture:
            if (control.kind() == ControlKind::Image) {
                SendMessageW(window, STM_SETICON,
                             reinterpret_cast<WPARAM>(look_.icon(static_cast<Image&>(control).picture())), 0);
            }
            break;
        case Change::Timer:
        case Change::Position:
            break;
    }
}

void Win32FormWindow::formChanged(Form& form, Change change) {
    switch (change) {
        case Change::Caption:
            SetText(hwnd_, form.caption());
            break;
        case Change::Picture:
            SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(look_.icon(form.icon())));
            SendMessageW(hwnd_, WM_SETICON, ICON_SMALL,
                         reinterpret_cast<LPARAM>(look_.icon(form.icon(), GetSystemMetrics(SM_CXSMICON))));
            break;
        case Change::Position:
            applySize();
            if (form.left() != reportedLeft_ || form.top() != reportedTop_) {
                positionRequested_ = true;
                if (placed_) {
                    SetWindowPos(hwnd_, nullptr, look_.px(form.left()), look_.px(form.top()), 0, 0,
                                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                    reportPosition();
                }
            }
            break;
        default:
            break;
    }
}

void Win32FormWindow::menuChanged(MenuItem& /*item*/) {
    // Menus are built afresh each time one pops up; no menu bar is shown.
}

void Win32FormWindow::applySize() {
    // Resizing a minimised window would restore it: the size waits.
    if (!form_ || !hwnd_ || IsIconic(hwnd_)) return;
    const Form::Design& design = form_->design();
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    RECT outer{0, 0, look_.px(design.clientWidth), look_.px(design.clientHeight)};
    AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    const int width = outer.right - outer.left;
    // A height set by a handler is the outer height; the width stays.
    const int height = form_->height() != 0 ? look_.px(form_->height()) : outer.bottom - outer.top;
    SetWindowPos(hwnd_, nullptr, 0, 0, width, std::max(height, 0), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32FormWindow::placeForShow(HWND owner) {
    if (placed_ || !form_) return;
    placed_ = true;
    RECT frame;
    GetWindowRect(hwnd_, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int x = 0, y = 0;
    if (positionRequested_ || form_->design().startPosition == StartPosition::Manual) {
        x = look_.px(form_->left());
        y = look_.px(form_->top());
    } else {
        RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (form_->design().startPosition == StartPosition::CenterOwner && owner && IsWindowVisible(owner)) {
            GetWindowRect(owner, &area);
        }
        x = area.left + (area.right - area.left - width) / 2;
        y = area.top + (area.bottom - area.top - height) / 2;
    }
    SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32FormWindow::reportPosition() {
    if (!form_ || !hwnd_) return;
    RECT frame;
    GetWindowRect(hwnd_, &frame);
    reportedLeft_ = look_.twips(frame.left);
    reportedTop_ = look_.twips(frame.top);
    positionRequested_ = false;
    form_->placedAt(reportedLeft_, reportedTop_);
}

void Win32FormWindow::restoreFocus() {
    if (!hwnd_) return;
    HWND target = lastFocus_;
    if (!target || !IsWindow(target) || !IsWindowVisible(target) || !IsWindowEnabled(target)) {
        target = GetNextDlgTabItem(hwnd_, nullptr, FALSE);
    }
    if (target) SetFocus(target);
}

}  // namespace tervalon::windows_layer
