#pragma once
// CreateProcessW for the programs the tests start. Now and then Wine fails
// to start a new process on a busy machine (about once in a few thousand
// starts: the new process dies while it sets itself up), and CreateProcessW
// then fails with ERROR_INTERNAL_ERROR, which Windows itself does not give
// for a program that exists. Such a start is tried again; any other failure
// is the caller's.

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
