#include "platform/windows/desktop/win32_input_box.h"

#include "platform/shown_text.h"
#include "platform/windows/ansi_text.h"
#include "platform/windows/desktop/win32_look.h"

namespace tervalon::windows_layer {

namespace {

// The box's layout in twips, as the classic input box has it.
struct Spot {
    Twips left, top, width, height;
};
constexpr Twips kClientWidth = 6030;
constexpr Twips kClientHeight = 1995;
constexpr Spot kPrompt{120, 120, 4455, 1215};
constexpr Spot kOk{4695, 120, 1215, 375};
constexpr Spot kCancel{4695, 600, 1215, 375};
constexpr Spot kEdit{120, 1560, 5775, 315};

}  // namespace

Win32InputBox::Win32InputBox(Win32Look& look, HWND owner, const Text& prompt, const Text& title, const Text& text) {
    static const ATOM boxClass = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Win32InputBox::WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = kInputBoxClass;
        return RegisterClassExW(&wc);
    }();
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    RECT outer{0, 0, look.px(kClientWidth), look.px(kClientHeight)};
    AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner && IsWindowVisible(owner)) GetWindowRect(owner, &area);
    const Text caption = ShownText(title);
    CreateWindowExW(exStyle, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(boxClass)), Wide(caption), style,
                    area.left + (area.right - area.left - width) / 2, area.top + (area.bottom - area.top - height) / 2,
                    width, height, owner, nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd_) {
        done_ = true;
        return;
    }
    HFONT font = look.font(Font{});
    auto add = [&](const wchar_t* cls, const Text& label, DWORD controlStyle, DWORD controlExStyle, int id,
                   const Spot& at) {
        HWND control =
            CreateWindowExW(controlExStyle, cls, Wide(label), WS_CHILD | WS_VISIBLE | controlStyle, look.px(at.left),
                            look.px(at.top), look.px(at.width), look.px(at.height), hwnd_,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return control;
    };
    edit_ = add(L"EDIT", ShownText(text), ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, 100, kEdit);
    add(L"STATIC", ShownText(prompt), SS_LEFT | SS_NOPREFIX, 0, -1, kPrompt);
    add(L"BUTTON", u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, IDOK, kOk);
    add(L"BUTTON", u"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, IDCANCEL, kCancel);
    SendMessageW(edit_, EM_SETSEL, 0, -1);
}

Win32InputBox::~Win32InputBox() {
    if (hwnd_) DestroyWindow(hwnd_);
}

LRESULT CALLBACK Win32InputBox::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Win32InputBox*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32InputBox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT Win32InputBox::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                const int length = GetWindowTextLengthW(edit_);
                Text typed(static_cast<std::size_t>(length) + 1, u'\0');
                const int got = GetWindowTextW(edit_, reinterpret_cast<wchar_t*>(typed.data()), length + 1);
                typed.resize(static_cast<std::size_t>(got > 0 ? got : 0));
                text_ = std::move(typed);
                accepted_ = true;
                done_ = true;
            } else if (LOWORD(wParam) == IDCANCEL) {
                done_ = true;
            }
            return 0;
        case WM_CLOSE:
            done_ = true;
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE) {
                SetFocus(edit_);
                return 0;
            }
            break;
        case WM_CTLCOLORSTATIC:
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        case WM_NCDESTROY:
            // Destroyed with the window that owns it: the box was cancelled.
            {
                HWND window = hwnd_;
                done_ = true;
                hwnd_ = nullptr;
                SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                return DefWindowProcW(window, message, wParam, lParam);
            }
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

}  // namespace tervalon::windows_layer
