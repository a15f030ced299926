#include "platform/windows/desktop/instance_guard.h"

#include "platform/windows/ansi_text.h"

namespace tervalon::windows_layer {

namespace {

Text UserName() {
    wchar_t name[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(name, &size)) return u"user";
    return Text(FromWide(name, wcsnlen(name, 256)));
}

}  // namespace

Text InstanceGuard::MutexName(const Text& title, const Text& user) {
    // In this session's namespace; a backslash would name another namespace.
    Text name = u"Local\\" + title + u".instance." + user;
    for (std::size_t i = 6; i < name.size(); ++i) {
        if (name[i] == u'\\') name[i] = u'_';
    }
    return name;
}

InstanceGuard::InstanceGuard(const Text& title) {
    mutex_ = CreateMutexW(nullptr, FALSE, Wide(MutexName(title, UserName())));
    anotherRuns_ = mutex_ && GetLastError() == ERROR_ALREADY_EXISTS;

    static const ATOM windowClass = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &InstanceGuard::WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kApplicationWindowClass;
        return RegisterClassExW(&wc);
    }();
    // Hidden and never shown; it owns the forms' windows.
    window_ = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(windowClass)), Wide(title),
                              WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

LRESULT CALLBACK InstanceGuard::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* guard = reinterpret_cast<InstanceGuard*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (guard && guard->listener_) guard->listener_(message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

InstanceGuard::~InstanceGuard() {
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (mutex_) CloseHandle(mutex_);
}

bool InstanceGuard::setTitle(const Text& title) {
    return window_ && SetWindowTextW(window_, Wide(title));
}

}  // namespace tervalon::windows_layer
