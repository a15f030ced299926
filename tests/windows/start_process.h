#pragma once
// CreateProcessW for the programs the tests start. With address
// randomization on, about once in a few thousand starts a new Wine process
// finds its Linux heap where Windows' shared page must go and dies while it
// sets itself up; CreateProcessW then fails with ERROR_INTERNAL_ERROR, which
// Windows itself does not give for a program that exists. The tests' runner
// (wine-run.sh) turns randomization off for Wine and all it starts; for a
// test program run by hand with wine64, such a start is tried again. Any
// other failure is the caller's.

#include <windows.h>

namespace tervalon::windows_test {

inline BOOL StartProcess(const wchar_t* program, wchar_t* commandLine, BOOL inheritHandles, DWORD flags,
                         STARTUPINFOW* startup, PROCESS_INFORMATION* info) {
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(program, commandLine, nullptr, nullptr, inheritHandles, flags, nullptr, nullptr, startup,
                           info))
            return TRUE;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5) return FALSE;
        Sleep(100);
    }
}

}  // namespace tervalon::windows_test
