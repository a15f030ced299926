#include "platform/windows/desktop/shell_execute_shell.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include "platform/windows/ansi_text.h"

namespace tervalon::windows_layer {

std::optional<Text> OwnPagePath(TextView name, TextView programFolder) {
    const ShellTarget target = ShellTargetOf(name);
    if (programFolder.empty() || target.kind != ShellTarget::Kind::OwnPage) return std::nullopt;
    Text path(programFolder);
    if (path.back() != u'\\') path += u'\\';
    for (const Text& part : target.pageParts) path += part + u'\\';
    path.pop_back();
    return path;
}

std::int32_t ShellExecuteShell::execute(WindowHandle owner, const Text& verb, const Text& file, int showCommand) {
    // A window handle is a 32-bit value that Windows sign-extends where
    // pointers are wider.
    const HWND window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<std::int32_t>(owner)));
    const ShellTarget target = ShellTargetOf(file);
    if (target.kind == ShellTarget::Kind::Refused) return target.refusal;
    if (target.kind == ShellTarget::Kind::OwnPage) {
        const auto page = OwnPagePath(file, programFolder_);
        if (!page) return SE_ERR_ACCESSDENIED;  // no folder, no own pages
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
