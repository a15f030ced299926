// Tells what a window of another program shows, for the end-to-end tests:
//   window_text.exe "<window title>"
// One line per child control, tab-separated, in UTF-8: its class, whether
// it is shown, its top in the window's client area (pixels) and its text;
// then, for a list box, one "item" line per entry. Exits 1 when no window
// has that title.

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string out;

std::wstring TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

BOOL CALLBACK Child(HWND child, LPARAM top) {
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, reinterpret_cast<HWND>(top), reinterpret_cast<POINT*>(&r), 2);
    const std::string prefix =
        Utf8(name) + "\t" + (IsWindowVisible(child) ? "shown" : "hidden") + "\t" + std::to_string(r.top);
    out += prefix + "\t" + Utf8(TextOf(child)) + "\n";
    if (lstrcmpiW(name, L"LISTBOX") == 0) {
        const LRESULT count = SendMessageW(child, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            const LRESULT length = SendMessageW(child, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
            if (length < 0) continue;
            std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
            SendMessageW(child, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
            item.resize(static_cast<std::size_t>(length));
            out += "item\t" + std::to_string(r.top) + "\t" + Utf8(item) + "\n";
        }
    }
    return TRUE;
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv || count != 2) return 2;
    const HWND window = FindWindowW(nullptr, argv[1]);
    if (!window) return 1;
    EnumChildWindows(window, Child, reinterpret_cast<LPARAM>(window));
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
    return 0;
}
