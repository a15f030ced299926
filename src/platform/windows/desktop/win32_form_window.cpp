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

}  // namespace

Win32FormWindow::Win32FormWindow(Form& form, Win32Look& look, HWND owner, Observer observer)
    : FormRenderer(form), look_(look), observer_(std::move(observer)) {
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
    detach();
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
    if (observer_ && form()) observer_(*this, message, wParam, lParam);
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
            if (!form()) break;
            RECT client;
            GetClientRect(hwnd_, &client);
            FillRect(reinterpret_cast<HDC>(wParam), &client, look_.brush(form()->design().backColor));
            return 1;
        }
        case WM_CLOSE:
            // The form decides: its unload destroys this window, or a cancel
            // keeps it (the form may hide itself instead).
            if (form()) form()->Unload(UnloadReason::FormControlMenu);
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
    showTitle(ShownText(form()->caption()));
    showIcon(form()->icon());

    // Creation order is the tab order; frames come last, below the controls
    // they hold.
    std::vector<Control*> order;
    for (Control* control : form()->controls()) {
        if (control->kind() != ControlKind::Frame) order.push_back(control);
    }
    order = InTabOrder(std::move(order));
    for (Control* control : form()->controls()) {
        if (control->kind() == ControlKind::Frame) order.push_back(control);
    }
    for (Control* control : order) buildControl(*control);

    bool anyTip = false;
    for (Control* control : form()->controls()) anyTip = anyTip || !control->toolTip().empty();
    if (anyTip) {
        tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        for (Control* control : form()->controls()) {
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
    placement_.formMoved(*form());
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
        showModels(timer);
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
    const POINT at = origin(control);
    const Bounds& b = control.bounds();
    const int left = look_.px(at.x + b.left);
    const int top = look_.px(at.y + b.top);
    const WORD id = static_cast<WORD>(kFirstControlId + byId_.size() + timers_.size());
    HWND window =
        CreateWindowExW(exStyle, windowClass, L"", style, left, top, look_.px(at.x + b.left + b.width) - left,
                        look_.px(at.y + b.top + b.height) - top, hwnd_,
                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!window) return;
    controls_[&control] = window;
    byId_[id] = &control;
    const Font& font = control.font() != Font{} ? control.font() : form()->design().font;
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(look_.font(font)), FALSE);
    if (control.kind() == ControlKind::ListBox) {
        SetWindowSubclass(window, &Win32FormWindow::ListProc, kListSubclassId, reinterpret_cast<DWORD_PTR>(this));
    }
    showModels(control);
}

// A list box as users know it (FormRenderer::ClickOnList).
LRESULT CALLBACK Win32FormWindow::ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                           DWORD_PTR selfValue) {
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
        const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
        const auto top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
        const auto height = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
        const int y = static_cast<short>(HIWORD(lParam));
        const ListClick click = ClickOnList(!BelowTheLines(y, top, height, count), message == WM_LBUTTONDBLCLK);
        if (click != ListClick::ChoosesTheLine) {
            SetFocus(list);
            auto* self = reinterpret_cast<Win32FormWindow*>(selfValue);
            if (click == ListClick::DoubleClicksTheList && self->form()) {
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
    if (it == byId_.end() || !form()) return;
    Control& control = *it->second;
    switch (control.kind()) {
        case ControlKind::CommandButton:
            if (code == BN_CLICKED) static_cast<CommandButton&>(control).click();
            break;
        case ControlKind::CheckBox:
            if (code == BN_CLICKED) static_cast<CheckBox&>(control).click();
            break;
        case ControlKind::OptionButton:
            if (code == BN_CLICKED) static_cast<OptionButton&>(control).click();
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
    std::uint32_t back = form() ? form()->design().backColor : kColorButtonFace;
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

UINT_PTR Win32FormWindow::timerId(const Timer& timer) const {
    for (const auto& [id, t] : timers_) {
        if (t == &timer) return id;
    }
    return 0;
}

bool Win32FormWindow::built(const Control& control) const {
    if (control.kind() == ControlKind::Timer) return timerId(static_cast<const Timer&>(control)) != 0;
    return controlWindow(control) != nullptr;
}

void Win32FormWindow::showCaption(Control& control, const Text& shown) {
    SetWindowTextW(controlWindow(control), Wide(shown));
}

void Win32FormWindow::showCheck(CheckBox& box) {
    SendMessageW(controlWindow(box), BM_SETCHECK, CheckState(box.value()), 0);
}

void Win32FormWindow::showOption(OptionButton& option) {
    SendMessageW(controlWindow(option), BM_SETCHECK, option.value() ? BST_CHECKED : 0, 0);
}

void Win32FormWindow::insertLine(ListBox& list, int index, const Text& shown) {
    SendMessageW(controlWindow(list), LB_INSERTSTRING, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(Wide(shown)));
}

void Win32FormWindow::removeLine(ListBox& list, int index) {
    SendMessageW(controlWindow(list), LB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

void Win32FormWindow::clearLines(ListBox& list) {
    SendMessageW(controlWindow(list), LB_RESETCONTENT, 0, 0);
}

void Win32FormWindow::showChoice(ListBox& list) {
    SendMessageW(controlWindow(list), LB_SETCURSEL, static_cast<WPARAM>(list.listIndex()), 0);
}

void Win32FormWindow::showEnabled(Control& control) {
    EnableWindow(controlWindow(control), control.enabled());
}

void Win32FormWindow::showVisible(Control& control) {
    ShowWindow(controlWindow(control), control.visible() ? SW_SHOWNA : SW_HIDE);
}

void Win32FormWindow::showPicture(Image& image) {
    SendMessageW(controlWindow(image), STM_SETICON, reinterpret_cast<WPARAM>(look_.icon(image.picture())), 0);
}

void Win32FormWindow::runTimer(Timer& timer, bool runs) {
    const UINT_PTR id = timerId(timer);
    if (runs) {
        SetTimer(hwnd_, id, static_cast<UINT>(timer.interval()), nullptr);
    } else {
        KillTimer(hwnd_, id);
    }
}

void Win32FormWindow::showTitle(const Text& shown) {
    SetWindowTextW(hwnd_, Wide(shown));
}

void Win32FormWindow::showIcon(Picture icon) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(look_.icon(icon)));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(look_.icon(icon, GetSystemMetrics(SM_CXSMICON))));
}

void Win32FormWindow::formMoved() {
    applySize();
    if (!placement_.formMoved(*form()) || !placement_.placed()) return;
    SetWindowPos(hwnd_, nullptr, look_.px(form()->left()), look_.px(form()->top()), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    reportPosition();
}

void Win32FormWindow::applySize() {
    // Resizing a minimised window would restore it: the size waits.
    if (!form() || !hwnd_ || IsIconic(hwnd_)) return;
    const Form::Design& design = form()->design();
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    RECT outer{0, 0, look_.px(design.clientWidth), look_.px(design.clientHeight)};
    AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    const int width = outer.right - outer.left;
    // A height set by a handler is the outer height; the width stays.
    const int height = form()->height() != 0 ? look_.px(form()->height()) : outer.bottom - outer.top;
    SetWindowPos(hwnd_, nullptr, 0, 0, width, std::max(height, 0), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32FormWindow::placeForShow(HWND owner) {
    if (!form()) return;
    RECT frame;
    GetWindowRect(hwnd_, &frame);
    std::optional<WindowPlacement::Rect> ownerFrame;
    if (owner && IsWindowVisible(owner)) {
        RECT r;
        GetWindowRect(owner, &r);
        ownerFrame = WindowPlacement::Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
    }
    const auto at = placement_.placeForShow(*form(), {look_.px(form()->left()), look_.px(form()->top())},
                                            {frame.right - frame.left, frame.bottom - frame.top}, ownerFrame,
                                            {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    if (at) SetWindowPos(hwnd_, nullptr, at->x, at->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32FormWindow::reportPosition() {
    if (!form() || !hwnd_) return;
    RECT frame;
    GetWindowRect(hwnd_, &frame);
    placement_.reported(*form(), look_.twips(frame.left), look_.twips(frame.top));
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
