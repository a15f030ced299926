#include "platform/windows/shell_execute.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <algorithm>

#include "platform/windows/ansi_text.h"

namespace tervalon::windows_layer {

bool IsOpenableAddress(TextView address) {
    const bool web = StartsWithNoCase(address, u"http://") || StartsWithNoCase(address, u"https://");
    return web &&
           std::all_of(address.begin(), address.end(), [](char16_t c) { return c > u' ' && c < 0x7F && c != u'"'; });
}

std::int32_t ShellExecuteShell::execute(WindowHandle owner, const Text& verb, const Text& file, int showCommand) {
    if (!IsOpenableAddress(file)) return SE_ERR_ACCESSDENIED;
    const std::string ansiVerb = ToAnsi(verb);
    const std::string ansiFile = ToAnsi(file);
    // A window handle is a 32-bit value that Windows sign-extends where
    // pointers are wider.
    const HWND window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<std::int32_t>(owner)));
    const HINSTANCE result = ShellExecuteA(window, ansiVerb.c_str(), ansiFile.c_str(), nullptr, nullptr, showCommand);
    return static_cast<std::int32_t>(reinterpret_cast<INT_PTR>(result));
}

}  // namespace tervalon::windows_layer
