#include "platform/windows/desktop/win32_window_lookup.h"

#include <windows.h>

#include "platform/windows/ansi_text.h"
#include "platform/windows/desktop/win32_look.h"

namespace tervalon::windows_layer {

namespace {

Failure LastError() {
    const DWORD error = GetLastError();
    return Failure{error == 0 ? -1 : static_cast<std::int32_t>(HRESULT_FROM_WIN32(error))};
}

}  // namespace

Result<WindowHandle> Win32WindowLookup::findWindow(const Text& className, const Text& title) {
    const std::string ansiClass = ToAnsi(className);
    const std::string ansiTitle = ToAnsi(title);
    // A window that is not there is an answer, not a failure: the call has
    // no other way to fail with the texts it is given.
    HWND found = FindWindowA(ansiClass.c_str(), ansiTitle.c_str());
    return FromHwnd(found);
}

Result<WindowHandle> Win32WindowLookup::getWindow(WindowHandle window, std::uint32_t relation) {
    SetLastError(0);
    HWND related = GetWindow(ToHwnd(window), relation);
    if (!related && GetLastError() != 0) return LastError();
    return FromHwnd(related);
}

Status Win32WindowLookup::openIcon(WindowHandle window) {
    if (!OpenIcon(ToHwnd(window))) return LastError();
    return Status::success();
}

Status Win32WindowLookup::setForegroundWindow(WindowHandle window) {
    if (!SetForegroundWindow(ToHwnd(window))) return LastError();
    return Status::success();
}

}  // namespace tervalon::windows_layer
