// A stand-in for tervalon.exe, built under that name in a test folder of its
// own: it serves this user's companion pipe as the program does, and relays
// each host's connection to the test's own pipe (named on its command
// line), where the test plays Tervalon. Says "ready" once it serves.

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/windows/companion/pipe_channel.h"
#include "platform/windows/companion/process_facts.h"

namespace {

using tervalon::windows_layer::PipeChannel;

// Moves what has come from one end to the other; false once `from` ended.
bool Pass(PipeChannel& from, PipeChannel& to) {
    char chunk[65536];
    for (;;) {
        const auto got = from.receive(chunk, sizeof chunk);
        if (got.ended || !got.error.empty()) return false;
        if (got.bytes == 0) return true;
        std::string error;
        if (!to.send(std::string_view(chunk, got.bytes), error)) return false;
    }
}

void Flush(PipeChannel& channel) {
    while (channel.writing() && WaitForSingleObject(channel.writeEvent(), 10000) == WAIT_OBJECT_0)
        channel.writeFinished();
}

void Relay(HANDLE host, std::wstring control) {
    HANDLE test = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 100 && test == INVALID_HANDLE_VALUE; ++tries) {
        test = CreateFileW(control.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        if (test == INVALID_HANDLE_VALUE) WaitNamedPipeW(control.c_str(), 100);
    }
    if (test == INVALID_HANDLE_VALUE) {
        CloseHandle(host);
        return;
    }
    PipeChannel a(host, 0, nullptr), b(test, 0, nullptr);
    for (;;) {
        std::vector<HANDLE> handles{a.readEvent(), b.readEvent()};
        if (a.writing()) handles.push_back(a.writeEvent());
        if (b.writing()) handles.push_back(b.writeEvent());
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
        if (a.writing() && WaitForSingleObject(a.writeEvent(), 0) == WAIT_OBJECT_0) a.writeFinished();
        if (b.writing() && WaitForSingleObject(b.writeEvent(), 0) == WAIT_OBJECT_0) b.writeFinished();
        if (!Pass(a, b) || !Pass(b, a)) break;
    }
    Flush(a);
    Flush(b);
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv || count != 2) return 2;
    const std::wstring control = argv[1];
    const auto user = tervalon::windows_layer::UserSid::Current();
    if (!user) return 3;
    const std::wstring name = tervalon::windows_layer::CompanionPipeName(*user);
    const HANDLE connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (bool first = true;; first = false) {
        const HANDLE instance = CreateNamedPipeW(
            name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
            65536, 65536, 0, nullptr);
        if (instance == INVALID_HANDLE_VALUE) return 4;
        if (first) {
            DWORD n = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &n, nullptr);
        }
        OVERLAPPED o{};
        o.hEvent = connected;
        ResetEvent(connected);
        if (!ConnectNamedPipe(instance, &o)) {
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                DWORD n = 0;
                if (!GetOverlappedResult(instance, &o, &n, TRUE)) {
                    CloseHandle(instance);
                    continue;
                }
            } else if (error != ERROR_PIPE_CONNECTED) {
                CloseHandle(instance);
                continue;
            }
        }
        std::thread(Relay, instance, control).detach();
    }
}
