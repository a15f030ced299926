/*
 * Starts Unix programs from a Windows test process under Wine and learns how they ended through
 * the file system. The command is wrapped in a script that writes its exit status to a mark file;
 * Wine's path mapping gives the script the mark's Unix name, quoted for the shell, while the test
 * polls the same file by its Windows name. Where Wine's export is absent no path can be mapped, so
 * nothing is started.
 */
#include "unix_programs.h"

#include <windows.h>

#include <fstream>
#include <sstream>

#include "../start_process.h"
#include "platform/profiles/path_text.h"

namespace tervalon::profiles::testing {

namespace fs = std::filesystem;

namespace {

std::wstring Wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

}  // namespace

std::optional<std::string> UnixPath(const fs::path& path) {
    using ToUnix = char*(CDECL*)(const WCHAR*);
    // Wine's own export; through void* as the function's real type is not FARPROC's.
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return std::nullopt;
    char* unix = toUnix(fs::absolute(path).c_str());
    if (unix == nullptr) return std::nullopt;
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes them, adds an escaped
    // quote and opens them again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::optional<int> RunUnixShell(const std::string& command, int seconds) {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    // With the process id this gives each run its own mark, so a program that outlives its wait
    // cannot answer for a later run.
    static int runs = 0;
    const fs::path mark =
        fs::path(temp) / (L"tervalon-unix-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++runs));
    const auto unixMark = UnixPath(mark);
    if (!unixMark) return std::nullopt;
    // Windows' rules split the command line; the shell gets the script whole.
    std::string script = command + "; echo $? > " + ShellQuoted(*unixMark) + ".part; mv " +
                         ShellQuoted(*unixMark + ".part") + " " + ShellQuoted(*unixMark);
    std::string escaped;
    for (char c : script) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    std::wstring line = Wide("/bin/sh -c \"" + escaped + "\"");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!windows_test::StartProcess(L"Z:\\bin\\sh", line.data(), FALSE, 0, &si, &pi)) return std::nullopt;
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    for (int waited = 0; waited < seconds * 10; ++waited) {
        std::ifstream in(mark);
        int status = -1;
        // A missing mark just fails the read. The script writes to a .part file and renames it
        // when finished, so a status is not read half written.
        if (in >> status) {
            in.close();
            DeleteFileW(mark.c_str());
            return status;
        }
        Sleep(100);
    }
    return std::nullopt;
}

}  // namespace tervalon::profiles::testing
