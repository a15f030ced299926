#include "platform/windows/desktop/shell_execute.h"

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

std::optional<Text> OwnPagePath(TextView name, TextView programFolder) {
    constexpr std::size_t kLongestName = 200;
    if (programFolder.empty() || name.empty() || name.size() > kLongestName) return std::nullopt;
    const auto plain = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
               c == u'_' || c == u'.';
    };
    Text path(programFolder);
    if (path.back() != u'\\') path += u'\\';
    // Each part a plain name: no drive, root, share or stream can be named,
    // and "." or ".." would climb.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of(u"/\\", start);
        if (end == TextView::npos) end = name.size();
        const TextView part = name.substr(start, end - start);
        if (part.empty() || part == u"." || part == u".." || !std::all_of(part.begin(), part.end(), plain))
            return std::nullopt;
        path += part;
        if (end < name.size()) path += u'\\';
        start = end + 1;
    }
    return path;
}

std::int32_t ShellExecuteShell::execute(WindowHandle owner, const Text& verb, const Text& file, int showCommand) {
    // A window handle is a 32-bit value that Windows sign-extends where
    // pointers are wider.
    const HWND window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<std::int32_t>(owner)));
    if (!IsOpenableAddress(file)) {
        const auto page = OwnPagePath(file, programFolder_);
        if (!page) return SE_ERR_ACCESSDENIED;
        const DWORD attributes = GetFileAttributesW(Wide(*page));
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return SE_ERR_FNF;
        // The folder may have any name, so the wide call.
        const HINSTANCE result = ShellExecuteW(window, Wide(verb), Wide(*page), nullptr, nullptr, showCommand);
        return static_cast<std::int32_t>(reinterpret_cast<INT_PTR>(result));
    }
    const std::string ansiVerb = ToAnsi(verb);
    const std::string ansiFile = ToAnsi(file);
    const HINSTANCE result = ShellExecuteA(window, ansiVerb.c_str(), ansiFile.c_str(), nullptr, nullptr, showCommand);
    return static_cast<std::int32_t>(reinterpret_cast<INT_PTR>(result));
}

}  // namespace tervalon::windows_layer
