// The companion's native host on Windows. The browser starts it with pipes
// on its standard input and output (it is a GUI-subsystem program, so no
// console window shows); it relays to the running tervalon.exe over the
// user's named pipe. The browser's pipes are read and written raw by a
// thread each, so that no text-mode translation ever touches a message;
// the main thread waits on events only.
//
//   tervalon-companion-host.exe <origin or manifest> [<add-on id>]
//   tervalon-companion-host.exe --register | --unregister

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/companion/host_relay.h"
#include "platform/windows/ansi_text.h"
#include "platform/windows/companion/host_registration.h"
#include "platform/windows/companion/pipe_channel.h"
#include "platform/windows/companion/process_facts.h"

namespace {

using namespace tervalon::companion;
using namespace tervalon::windows_layer;

constexpr const char* kName = "tervalon-companion-host";
constexpr std::size_t kReadChunk = 64 * 1024;
// Bytes taken from Tervalon in one go before the browser side is looked at.
constexpr std::size_t kTervalonTurn = 256 * 1024;

void WriteLine(DWORD which, const std::string& line) {
    HANDLE out = GetStdHandle(which);
    if (!out || out == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void Log(const std::string& line) {
    WriteLine(STD_ERROR_HANDLE, std::string(kName) + ": " + line);
}

// The browser's standard input, read by a thread of its own.
class BrowserInput {
public:
    // The thread may be blocked in a read when the host ends: the host never
    // destroys this, it ends the process.
    BrowserInput() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::thread([this] { run(); });
        thread_.detach();
    }
    HANDLE event() const { return event_; }
    // What has come, and whether the input has ended (and how).
    struct Taken {
        std::string bytes;
        bool ended = false;
        std::string error;
    };
    Taken take() {
        std::lock_guard lock(mutex_);
        Taken taken{std::move(bytes_), ended_, error_};
        bytes_.clear();
        if (!ended_) ResetEvent(event_);
        taken_.notify_one();
        return taken;
    }

private:
    void run() {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        std::vector<char> chunk(kReadChunk);
        for (;;) {
            DWORD n = 0;
            const BOOL ok = in && in != INVALID_HANDLE_VALUE &&
                            ReadFile(in, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr);
            // Taken before the lock, which may change the thread's last error.
            const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
            std::unique_lock lock(mutex_);
            if (!ok || n == 0) {
                ended_ = true;
                if (!ok && error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF && error != ERROR_OPERATION_ABORTED)
                    error_ = ErrorText(error);
                SetEvent(event_);
                return;
            }
            bytes_.append(chunk.data(), n);
            SetEvent(event_);
            // Read on only once the main thread has taken most of it.
            taken_.wait(lock, [this] { return bytes_.size() < 4 * kReadChunk; });
        }
    }

    HANDLE event_;
    std::mutex mutex_;
    std::condition_variable taken_;
    std::string bytes_;
    bool ended_ = false;
    std::string error_;
    std::thread thread_;
};

// The browser's standard output, written by a thread of its own.
class BrowserOutput {
public:
    // Like the input, never destroyed: the host ends the process.
    BrowserOutput() : drained_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::thread([this] { run(); });
        thread_.detach();
    }
    HANDLE drained() const { return drained_; }
    // Whether at least `limit` bytes wait to be written; the drained event
    // is then reset, and set again once a write has finished.
    bool backedUp(std::size_t limit) {
        std::lock_guard lock(mutex_);
        ResetEvent(drained_);
        return queue_.size() + inFlight_ >= limit;
    }
    void add(std::string_view bytes) {
        {
            std::lock_guard lock(mutex_);
            queue_.append(bytes);
            ResetEvent(drained_);
        }
        more_.notify_one();
    }
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return queue_.size() + inFlight_;
    }
    bool broken() {
        std::lock_guard lock(mutex_);
        return broken_;
    }

private:
    void run() {
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        std::unique_lock lock(mutex_);
        for (;;) {
            more_.wait(lock, [this] { return !queue_.empty(); });
            std::string chunk;
            chunk.swap(queue_);
            inFlight_ = chunk.size();
            lock.unlock();
            std::size_t done = 0;
            bool ok = out && out != INVALID_HANDLE_VALUE;
            while (ok && done < chunk.size()) {
                DWORD n = 0;
                ok = WriteFile(out, chunk.data() + done, static_cast<DWORD>(chunk.size() - done), &n, nullptr) && n > 0;
                done += n;
            }
            lock.lock();
            inFlight_ = 0;
            if (!ok) broken_ = true;
            SetEvent(drained_);
            if (broken_) return;
        }
    }

    HANDLE drained_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::string queue_;
    std::size_t inFlight_ = 0;
    bool broken_ = false;
    std::thread thread_;
};

class Host {
public:
    explicit Host(HostCaller caller)
        : relay_(std::move(caller), HostRelay::Events{Log, [this] { closePipe(); }}),
          user_(UserSid::Current()),
          browserPid_(BrowserParentOf(GetCurrentProcessId())) {
        if (browserPid_ == 0)
            Log("the browser is not a process of this system; its data cannot be cleared through the companion");
    }

    int run() {
        connect();
        for (;;) {
            std::vector<HANDLE> handles{input_.event()};
            // The drained event stays set after a write: waited on only
            // while Tervalon's side is held back for the browser to catch up.
            if (pipe_ && relay_.readTervalon() && output_.backedUp(HostRelay::kMaxQueuedToBrowser)) {
                handles.push_back(output_.drained());
            } else if (pipe_ && readTervalonNow()) {
                handles.push_back(pipe_->readEvent());
            }
            if (pipe_ && pipe_->writing()) handles.push_back(pipe_->writeEvent());
            DWORD timeout = INFINITE;
            if (!pipe_) {
                const auto wait =
                    std::chrono::ceil<std::chrono::milliseconds>(nextAttempt_ - std::chrono::steady_clock::now());
                timeout = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
            }
            const DWORD woken =
                WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
            if (woken == WAIT_FAILED) {
                Log("waiting failed: " + ErrorText(GetLastError()));
                return 1;
            }
            if (auto status = readBrowser()) return *status;
            if (output_.broken()) return 0;  // the browser went
            if (pipe_) {
                if (pipe_->writing() && WaitForSingleObject(pipe_->writeEvent(), 0) == WAIT_OBJECT_0)
                    pipe_->writeFinished();
                if (readTervalonNow()) readTervalon();
            }
            passOn();
            if (!pipe_ && std::chrono::steady_clock::now() >= nextAttempt_) connect();
        }
    }

private:
    // Tervalon is read only while the browser takes what it was sent.
    bool readTervalonNow() { return relay_.readTervalon() && output_.pending() < HostRelay::kMaxQueuedToBrowser; }

    std::optional<int> readBrowser() {
        BrowserInput::Taken taken = input_.take();
        if (!taken.bytes.empty()) {
            if (auto status = relay_.fromBrowser(taken.bytes)) return status;
        }
        if (!taken.error.empty()) {
            Log("reading from the browser failed: " + taken.error);
            return 1;
        }
        if (taken.ended) return relay_.browserEnded();
        return std::nullopt;
    }

    void readTervalon() {
        char chunk[16 * 1024];
        std::size_t done = 0;
        while (pipe_ && done < kTervalonTurn && readTervalonNow()) {
            const Channel::Received got = pipe_->receive(chunk, sizeof chunk);
            if (!got.error.empty()) {
                disconnect(got.error + " (Tervalon)");
                return;
            }
            if (got.ended) {
                disconnect("Tervalon closed the connection");
                return;
            }
            if (got.bytes == 0) return;
            done += got.bytes;
            relay_.fromTervalon(std::string_view(chunk, got.bytes));
            passOn();
        }
    }

    // What the relay has for either side goes on its way.
    void passOn() {
        Outbox& toBrowser = relay_.toBrowser();
        if (toBrowser.pending() > 0) {
            output_.add(std::string_view(toBrowser.data(), toBrowser.pending()));
            toBrowser.clear();
        }
        Outbox& toTervalon = relay_.toTervalon();
        if (pipe_ && toTervalon.pending() > 0) {
            std::string error;
            const bool sent = pipe_->send(std::string_view(toTervalon.data(), toTervalon.pending()), error);
            toTervalon.clear();
            if (!sent) disconnect("the connection to Tervalon broke: " + error);
        }
    }

    void connect() {
        nextAttempt_ = std::chrono::steady_clock::now() + HostRelay::kRetryPeriod;
        if (!user_) return;
        const std::wstring name = CompanionPipeName(*user_);
        // Identification only: the server may learn who we are, and act as
        // us on nothing.
        const HANDLE pipe =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) return;  // not running, or busy: tried again later
        // What the browser shows goes only to tervalon.exe of this user.
        ULONG server = 0;
        const bool known = GetNamedPipeServerProcessId(pipe, &server) && server != 0;
        const auto serverUser = known ? UserSid::OfProcessId(server) : std::nullopt;
        const std::wstring image = known ? ProcessImageName(server) : std::wstring();
        if (!serverUser || !(*serverUser == *user_) || image != L"tervalon.exe") {
            if (!refusedOnce_)
                Log("the companion's pipe is served by " +
                    (image.empty() ? std::string("an unknown process") : Utf8(image)) +
                    (serverUser && *serverUser == *user_ ? "" : " of another user") + ", not Tervalon; not using it");
            refusedOnce_ = true;
            CloseHandle(pipe);
            return;
        }
        pipe_ = std::make_unique<PipeChannel>(pipe, server, nullptr);
        relay_.connected(static_cast<long>(browserPid_));
        passOn();
    }

    void disconnect(const std::string& why) {
        relay_.disconnected(why);
        closePipe();
    }

    void closePipe() {
        if (pipe_) pipe_->close();
        pipe_.reset();
        nextAttempt_ = std::chrono::steady_clock::now() + HostRelay::kRetryPeriod;
    }

    HostRelay relay_;
    std::optional<UserSid> user_;
    DWORD browserPid_;
    BrowserInput input_;
    BrowserOutput output_;
    std::unique_ptr<PipeChannel> pipe_;
    std::chrono::steady_clock::time_point nextAttempt_{};
    bool refusedOnce_ = false;
};

std::vector<std::wstring> WideArguments() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; argv && i < count; ++i) arguments.emplace_back(argv[i]);
    if (argv) LocalFree(argv);
    return arguments;
}

std::wstring OwnPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Said where the one who asked sees it: a console the host was started
// from, or whatever its standard output was pointed at.
void Say(DWORD which, const std::string& line) {
    HANDLE out = GetStdHandle(which);
    if ((!out || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        SetStdHandle(which, out);
    }
    WriteLine(which, line);
}

int Register(bool remove) {
    HostRegistration registration{OwnPath(), TERVALON_COMPANION_CHROMIUM_ORIGIN, TERVALON_COMPANION_FIREFOX_ID};
    std::string said, error;
    const bool ok = remove ? UnregisterHost(registration, said, error) : RegisterHost(registration, said, error);
    if (!ok) {
        Say(STD_ERROR_HANDLE, std::string(kName) + ": " + error);
        return 1;
    }
    Say(STD_OUTPUT_HANDLE, std::string(kName) + ": " + said);
    return 0;
}

}  // namespace

int main() {
    const std::vector<std::wstring> wide = WideArguments();
    if (wide.size() == 1 && (wide[0] == L"--register" || wide[0] == L"--unregister"))
        return Register(wide[0] != L"--register");
    std::vector<std::string> arguments;
    for (const std::wstring& a : wide) arguments.push_back(Utf8(a));
    const auto caller = IdentifyCaller(arguments, TERVALON_COMPANION_CHROMIUM_ORIGIN, TERVALON_COMPANION_FIREFOX_ID);
    if (!caller) {
        Log("not started by the Tervalon companion extension (caller: " + DescribeArguments(arguments) + "); exiting");
        return 2;
    }
    // Ended with the process, not destroyed: its threads may be in a read.
    auto* host = new Host(*caller);
    ExitProcess(static_cast<UINT>(host->run()));
}
