// For the end-to-end scripts: prints the texts a message box shows (the
// box found by its caption), one line each, in UTF-8; status 1 when no such
// box is open.
//
//   message_box_text <caption>

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

BOOL CALLBACK PrintText(HWND child, LPARAM) {
    wchar_t cls[64] = {};
    GetClassNameW(child, cls, 63);
    if (std::wstring(cls) != L"Static") return TRUE;
    wchar_t text[8192] = {};
    const int n = GetWindowTextW(child, text, 8191);
    if (n <= 0) return TRUE;
    char utf8[32768] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, n, utf8, sizeof utf8 - 1, nullptr, nullptr);
    std::printf("%s\n", utf8);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    HWND box = FindWindowW(L"#32770", argv[1]);
    if (box == nullptr) return 1;
    EnumChildWindows(box, PrintText, 0);
    return 0;
}
