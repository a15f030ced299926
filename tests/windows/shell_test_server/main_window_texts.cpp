// Prints what the running Tervalon's main window shows, read from its
// controls: each shown label as "label <text>" and each line of each shown
// list box as "item <text>", in UTF-8, one a line. The window is the
// top-level one with the title given that has list boxes.
//   main_window_texts <title>
// Exit status 1 when there is no such window.

#include <windows.h>

#include <string>
#include <vector>

namespace {

struct Search {
    std::wstring title;
    HWND found = nullptr;
    std::wstring seen;  // the titles of the top-level windows looked at
};

bool HasClass(HWND window, const wchar_t* name) {
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, 64);
    return _wcsicmp(cls, name) == 0;
}

BOOL CALLBACK FindListBox(HWND child, LPARAM found) {
    if (!HasClass(child, L"ListBox")) return TRUE;
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
}

BOOL CALLBACK FindMainWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (title[0]) search->seen += L" \"" + std::wstring(title) + L"\"";
    if (search->title != title) return TRUE;
    bool lists = false;
    EnumChildWindows(window, FindListBox, reinterpret_cast<LPARAM>(&lists));
    if (!lists) return TRUE;
    search->found = window;
    return FALSE;
}

std::string Utf8(const std::wstring& text) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

BOOL CALLBACK PrintControl(HWND child, LPARAM out) {
    auto& lines = *reinterpret_cast<std::string*>(out);
    if (!(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE)) return TRUE;
    if (HasClass(child, L"Static")) {
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
        lines += "label " + Utf8(text) + "\n";
    } else if (HasClass(child, L"ListBox")) {
        const LRESULT count = SendMessageW(child, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            const LRESULT length = SendMessageW(child, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
            if (length < 0) continue;
            std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
            const LRESULT got =
                SendMessageW(child, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
            text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
            lines += "item " + Utf8(text) + "\n";
        }
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Search search;
    const std::string title = argv[1];
    search.title.assign(title.begin(), title.end());
    EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.found) {
        const std::string said = "no such window; there are:" + Utf8(search.seen) + "\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), said.data(), static_cast<DWORD>(said.size()), &written, nullptr);
        return 1;
    }
    std::string lines;
    EnumChildWindows(search.found, PrintControl, reinterpret_cast<LPARAM>(&lines));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
    return 0;
}
