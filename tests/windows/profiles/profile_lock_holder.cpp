// A stand-in for a running browser, for the profile tests: holds a file open
// the way the browser holds its lock, and shows the window by which the
// browser tells which profile it runs on, until its standard input closes.
//
//   profile_lock_holder <file> read|none [chromium <user-data folder> | firefox <profile name>]
//
// "read": open for writing, shared for reading only (a Chromium-family
// browser's lockfile); "none": shared with nobody (Firefox's parent.lock).
// Prints "ready" once it holds them.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

LRESULT CALLBACK Quiet(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

HWND MakeWindow(const wchar_t* cls, const wchar_t* title, bool messageOnly) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Quiet;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls;
    RegisterClassW(&wc);
    return CreateWindowExW(0, cls, title, 0, 0, 0, 0, 0, messageOnly ? HWND_MESSAGE : nullptr, nullptr, wc.hInstance,
                           nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const bool shareRead = std::wstring(argv[2]) == L"read";
    HANDLE lock = CreateFileW(argv[1], shareRead ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE,
                              shareRead ? FILE_SHARE_READ : 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (lock == INVALID_HANDLE_VALUE) return 3;
    HWND window = nullptr;
    if (argc >= 5 && std::wstring(argv[3]) == L"chromium") window = MakeWindow(L"Chrome_MessageWindow", argv[4], true);
    if (argc >= 5 && std::wstring(argv[3]) == L"firefox") {
        const std::wstring cls = L"Mozilla_firefox_" + std::wstring(argv[4]) + L"_RemoteWindow";
        window = MakeWindow(cls.c_str(), L"", false);
    }
    if (argc >= 5 && window == nullptr) return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    char byte;
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &n, nullptr) && n > 0) {
    }
    if (window) DestroyWindow(window);
    CloseHandle(lock);
    return 0;
}
