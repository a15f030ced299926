// A stand-in for a running browser with Tervalon's companion in it, for the
// tests of cleaning a running browser: it holds a profile's lock the way the
// browser does, shows the window by which the browser names what it runs on,
// and starts the companion's real native host as its child, with pipes on the
// host's standard input and output where it speaks native messaging as the
// extension does. Each part is optional, so that a test can leave out what
// ties the browser to its profile or to its host.
//
//   browser_stand_in [--lock <file> read|none] [--window chromium <user-data folder>]
//                    [--window firefox <profile name>] [--answer <kind> ok|refused|silent]...
//                    [--through-cmd] [--host <host> <argument>...]
//
// "read": the lock opened for writing, shared for reading only and deleted
// once closed (a Chromium-family browser's lockfile); "none": shared with
// nobody (Firefox's parent.lock). Each `clear` is answered `ok` unless --answer says otherwise
// for its kind. --through-cmd starts the host as some Chromium versions do,
// through `cmd.exe /d /c`.
//
// Says "ready" on its standard output once it holds what it was given and,
// with a host, once the host has reached Tervalon and the whole picture has
// been sent; then "clear <kind>" for each clear, before answering it. Ends
// when its standard input closes, and its host then ends too.

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../start_process.h"
#include "platform/companion/json_message.h"
#include "platform/companion/message_frames.h"

namespace {

using tervalon::companion::EncodeFrame;
using tervalon::companion::FrameOrder;
using tervalon::companion::FrameReader;
using tervalon::companion::Json;

LRESULT CALLBACK Quiet(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

HWND MakeWindow(const std::wstring& cls, const std::wstring& title, bool messageOnly) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Quiet;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls.c_str();
    RegisterClassW(&wc);
    return CreateWindowExW(0, cls.c_str(), title.c_str(), 0, 0, 0, 0, 0, messageOnly ? HWND_MESSAGE : nullptr, nullptr,
                           wc.hInstance, nullptr);
}

std::string Narrow(const std::wstring& s) {
    return std::string(s.begin(), s.end());
}

std::wstring Quoted(const std::wstring& s) {
    return L"\"" + s + L"\"";
}

// Written raw: text mode would end the lines with "\r\n".
void Say(const std::string& line) {
    const std::string text = line + "\n";
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

struct Options {
    std::wstring lock;
    bool shareRead = false;
    std::wstring windowFamily, windowName;
    std::map<std::string, std::string> answers;  // kind -> ok, refused or silent
    bool throughCmd = false;
    std::vector<std::wstring> host;  // the host and its arguments
};

bool Parse(int argc, wchar_t** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--lock" && i + 2 < argc) {
            o.lock = argv[++i];
            o.shareRead = std::wstring(argv[++i]) == L"read";
        } else if (a == L"--window" && i + 2 < argc) {
            o.windowFamily = argv[++i];
            o.windowName = argv[++i];
        } else if (a == L"--answer" && i + 2 < argc) {
            const std::string kind = Narrow(argv[++i]);
            o.answers[kind] = Narrow(argv[++i]);
        } else if (a == L"--through-cmd") {
            o.throughCmd = true;
        } else if (a == L"--host" && i + 1 < argc) {
            o.host.assign(argv + i + 1, argv + argc);
            return true;
        } else {
            return false;
        }
    }
    return true;
}

// The host's pipes, as a browser holds them. Its input is closed from
// another thread once the test lets go.
struct Host {
    std::mutex mutex;
    HANDLE toHost = nullptr;
    HANDLE fromHost = nullptr;
    HANDLE process = nullptr;

    void closeInput() {
        std::lock_guard hold(mutex);
        if (toHost) CloseHandle(toHost);
        toHost = nullptr;
    }
};

std::wstring CmdPath() {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) + L"\\cmd.exe";
}

bool StartHost(const Options& o, Host& host) {
    std::wstring line = Quoted(o.host[0]);
    for (std::size_t i = 1; i < o.host.size(); ++i)
        line += L" " + (o.host[i].find(L' ') == std::wstring::npos ? o.host[i] : Quoted(o.host[i]));
    std::wstring program = o.host[0];
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE hostIn = nullptr, hostOut = nullptr;
    if (o.throughCmd) {
        // As Chromium does it: the shell gives the host named pipes of the
        // browser's for its input and output.
        const std::wstring id = std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(GetTickCount64());
        const std::wstring in = L"\\\\.\\pipe\\chrome.nativeMessaging.in." + id;
        const std::wstring out = L"\\\\.\\pipe\\chrome.nativeMessaging.out." + id;
        host.toHost =
            CreateNamedPipeW(in.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
        host.fromHost =
            CreateNamedPipeW(out.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
        if (host.toHost == INVALID_HANDLE_VALUE || host.fromHost == INVALID_HANDLE_VALUE) return false;
        program = CmdPath();
        line = Quoted(program) + L" /d /c " + line + L" < " + in + L" > " + out;
    } else {
        if (!CreatePipe(&hostIn, &host.toHost, &inherit, 0) || !CreatePipe(&host.fromHost, &hostOut, &inherit, 0))
            return false;
        SetHandleInformation(host.toHost, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(host.fromHost, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hostIn;
    si.hStdOutput = hostOut;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const BOOL started =
        tervalon::windows_test::StartProcess(program.c_str(), line.data(), TRUE, CREATE_NO_WINDOW, &si, &info);
    if (hostIn) CloseHandle(hostIn);
    if (hostOut) CloseHandle(hostOut);
    if (!started) return false;
    CloseHandle(info.hThread);
    host.process = info.hProcess;
    if (o.throughCmd) {
        for (const HANDLE pipe : {host.toHost, host.fromHost}) {
            if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return false;
        }
    }
    return true;
}

bool Send(Host& host, const Json& message) {
    const std::string frame = EncodeFrame(tervalon::companion::Serialize(message), FrameOrder::Native);
    std::lock_guard hold(host.mutex);
    DWORD n = 0;
    return host.toHost && WriteFile(host.toHost, frame.data(), static_cast<DWORD>(frame.size()), &n, nullptr) &&
           n == frame.size();
}

// The extension's side: the whole picture when asked for it, and the
// answers to clears, until the host's output ends.
void Converse(const Options& o, Host& host) {
    FrameReader reader(FrameOrder::Native);
    char chunk[64 * 1024];
    DWORD n = 0;
    bool ready = false;
    while (ReadFile(host.fromHost, chunk, sizeof chunk, &n, nullptr) && n > 0) {
        reader.append(chunk, n);
        while (auto payload = reader.next()) {
            const auto message = tervalon::companion::ParseMessage(*payload);
            if (!message) continue;
            const std::string type = message->value("type", "");
            if (type == "resync") {
                Send(host, {{"type", "reset"}});
                Send(host, {{"type", "window"}, {"id", 1}, {"kind", "normal"}});
                Send(host, {{"type", "tab"}, {"id", 1}, {"windowId", 1}, {"url", "http://news.example/"}});
                Send(host, {{"type", "synced"}});
                if (!ready) Say("ready");
                ready = true;
            } else if (type == "clear") {
                const Json* kinds = tervalon::companion::Field(*message, "kinds");
                std::string kind;
                if (kinds && kinds->is_array() && kinds->size() == 1 && (*kinds)[0].is_string())
                    kind = (*kinds)[0].get<std::string>();
                Say("clear " + kind);
                const auto answer = o.answers.find(kind);
                const std::string how = answer == o.answers.end() ? "ok" : answer->second;
                if (how == "silent") continue;
                Json cleared{{"type", "cleared"}, {"id", message->value("id", 0)}, {"ok", how == "ok"}};
                if (how != "ok") cleared["error"] = "not deleted";
                Send(host, cleared);
            }
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options o;
    if (!Parse(argc, argv, o)) return 2;
    HANDLE lock = INVALID_HANDLE_VALUE;
    if (!o.lock.empty()) {
        // As the browsers open them: Chromium's lockfile goes when it is
        // closed, Firefox's parent.lock stays.
        lock = CreateFileW(o.lock.c_str(), o.shareRead ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE,
                           o.shareRead ? FILE_SHARE_READ : 0, nullptr, CREATE_ALWAYS,
                           o.shareRead ? FILE_FLAG_DELETE_ON_CLOSE : 0, nullptr);
        if (lock == INVALID_HANDLE_VALUE) return 3;
    }
    HWND window = nullptr;
    if (o.windowFamily == L"chromium") window = MakeWindow(L"Chrome_MessageWindow", o.windowName, true);
    if (o.windowFamily == L"firefox")
        window = MakeWindow(L"Mozilla_firefox_" + o.windowName + L"_RemoteWindow", L"", false);
    if (!o.windowFamily.empty() && window == nullptr) return 4;

    // The test's end of things: once our standard input closes, the host's
    // closes too, and the host ends.
    Host host;
    if (!o.host.empty() && !StartHost(o, host)) return 5;
    std::thread watch([&host] {
        char byte;
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &n, nullptr) && n > 0) {
        }
        host.closeInput();
    });
    if (host.process) {
        Converse(o, host);
        WaitForSingleObject(host.process, 10000);
    } else {
        Say("ready");
    }
    watch.join();
    if (window) DestroyWindow(window);
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    return 0;
}
