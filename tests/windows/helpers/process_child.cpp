// A child for the tests of process facts: says its process id and waits
// until its standard input ends; with --spawn, starts another of itself on
// the same standard handles and ends at once, leaving that one without its
// parent.

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "../start_process.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--spawn") == 0) {
        wchar_t self[MAX_PATH * 4];
        GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info{};
        if (!tervalon::windows_test::StartProcess(self, nullptr, TRUE, 0, &startup, &info)) return 1;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return 0;
    }
    std::printf("%lu\n", GetCurrentProcessId());
    std::fflush(stdout);
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    return 0;
}
