/*
 * Keeps one instance of a named pipe waiting for the next client and turns each connected instance
 * into a channel for the callback given to listen(). That call makes the first instance and has
 * the loop watch one manual-reset event. When it signals, connected() detaches the instance, has
 * createInstance() put another in its place, checks the client's user and hands the pipe on. The
 * two flags that matter are instance_ and connecting_: the second says that the system still holds
 * connectOverlapped_. wait() stands apart: it blocks on channels' own events and drives their
 * writes without the loop.
 */
#include "platform/windows/companion/companion_pipe.h"

#include <cstdio>

#include "platform/windows/companion/pipe_channel.h"

namespace tervalon::windows_layer {

namespace {

constexpr DWORD kBufferSize = 64 * 1024;

void Warn(const std::string& line) {
    std::fprintf(stderr, "tervalon: companion: %s\n", line.c_str());
}

std::string Narrow(const std::wstring& s) {
    std::string out;
    for (wchar_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace

// Opens the pipe as a client would, and so briefly takes one of the server's instances when it
// succeeds. The identification level lets the server learn who probes but not act as that user.
bool PipeServed(const std::wstring& name) {
    const HANDLE probe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return true;
    }
    const DWORD error = GetLastError();
    // Both errors still prove that the name exists: busy means that its instances are all taken,
    // denied that its access rule keeps this process out.
    return error == ERROR_PIPE_BUSY || error == ERROR_ACCESS_DENIED;
}

CompanionPipe::CompanionPipe(LoopWaits& loop) : loop_(loop), user_(UserSid::Current()) {
    if (user_) name_ = CompanionPipeName(*user_);
}

CompanionPipe::CompanionPipe(LoopWaits& loop, std::wstring name)
    : loop_(loop), user_(UserSid::Current()), name_(std::move(name)) {}

CompanionPipe::~CompanionPipe() {
    *alive_ = false;
    // Comes before the event is closed, since a pending connect names that event and
    // closeInstance() waits for the connect to end.
    closeInstance();
    if (connectEvent_) CloseHandle(connectEvent_);
}

bool CompanionPipe::listen(std::function<void(std::unique_ptr<companion::Channel>)> accepted) {
    // A repeated call while an instance is waiting succeeds but keeps the callback of the first
    // call.
    if (instance_ != INVALID_HANDLE_VALUE) return true;
    if (!user_ || name_.empty()) {
        Warn("cannot tell which user this is; the companion is off");
        return false;
    }
    // Kept as a member because every later createInstance() passes its attributes again.
    security_ = std::make_unique<OwnerOnlySecurity>(*user_);
    if (!security_->valid()) {
        Warn("cannot make the pipe's access rule: " + ErrorText(GetLastError()) + "; the companion is off");
        return false;
    }
    // Asked first, as well as by the first instance's flag, since not every
    // system enforces that flag.
    if (PipeServed(name_)) {
        Warn("another process already serves " + Narrow(name_) + "; the companion is off");
        return false;
    }
    connectEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!connectEvent_) return false;
    accepted_ = std::move(accepted);
    if (!createInstance(true)) return false;
    // A host that connected before this watch began is not missed: the event is manual-reset and
    // stays signalled until connected() resets it.
    connectWatch_ = loop_.watch(connectEvent_, [this] { connected(); });
    return connectWatch_ != 0;
}

bool CompanionPipe::createInstance(bool first) {
    instance_ = CreateNamedPipeW(
        name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
        kBufferSize, kBufferSize, 0, security_->attributes());
    if (instance_ == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        Warn("cannot make the pipe " + Narrow(name_) + ": " + ErrorText(error) +
             (first && error == ERROR_ACCESS_DENIED ? " (another process holds that name)" : ""));
        return false;
    }
    // Each connect starts from a cleared OVERLAPPED, so nothing is left in it from the instance
    // before.
    connectOverlapped_ = OVERLAPPED{};
    connectOverlapped_.hEvent = connectEvent_;
    if (ConnectNamedPipe(instance_, &connectOverlapped_)) {
        SetEvent(connectEvent_);
        connecting_ = false;
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        connecting_ = true;
    } else if (error == ERROR_PIPE_CONNECTED) {
        // A host came between making the instance and waiting for one.
        connecting_ = false;
        // No connect is pending that would signal the event, so it is set by hand to make
        // connected() run.
        SetEvent(connectEvent_);
    } else {
        Warn("cannot wait for hosts: " + ErrorText(error));
        closeInstance();
        return false;
    }
    return true;
}

void CompanionPipe::closeInstance() {
    if (instance_ == INVALID_HANDLE_VALUE) return;
    if (connecting_) {
        CancelIoEx(instance_, &connectOverlapped_);
        DWORD n = 0;
        // Cancelling only asks. The wait (TRUE) lasts until the system has let go of
        // connectOverlapped_, which the next instance or the destructor would otherwise take from
        // under it.
        GetOverlappedResult(instance_, &connectOverlapped_, &n, TRUE);
        connecting_ = false;
    }
    CloseHandle(instance_);
    instance_ = INVALID_HANDLE_VALUE;
}

void CompanionPipe::connected() {
    // Reset before the next instance is made: createInstance() may set the event for a host that
    // is already there, and a reset after it would lose that host.
    ResetEvent(connectEvent_);
    if (instance_ == INVALID_HANDLE_VALUE) return;
    if (connecting_) {
        DWORD n = 0;
        if (!GetOverlappedResult(instance_, &connectOverlapped_, &n, FALSE)) {
            // Woken with the connect still pending; its completion will signal the event again.
            if (GetLastError() == ERROR_IO_INCOMPLETE) return;
            connecting_ = false;
            closeInstance();
            createInstance(false);
            return;
        }
        connecting_ = false;
    }
    HANDLE pipe = instance_;
    // From here the local handle owns the connection. Clearing the member lets createInstance()
    // store a new instance without touching this one.
    instance_ = INVALID_HANDLE_VALUE;
    // The next host has an instance waiting before this one is looked at.
    createInstance(false);

    // What a browser shows is the user's own business.
    ULONG client = 0;
    const bool known = GetNamedPipeClientProcessId(pipe, &client) && client != 0;
    const auto clientUser = known ? UserSid::OfProcessId(client) : std::nullopt;
    // user_ holds a value here, since listen() refuses to start without one. A client whose
    // process or user cannot be read is treated like a stranger.
    if (!clientUser || !(*clientUser == *user_)) {
        Warn("refused a connection from a process of another user, or one whose user cannot be told");
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        return;
    }
    accepted_(std::make_unique<PipeChannel>(pipe, client, &loop_));
}

void CompanionPipe::wait(const std::vector<companion::Channel*>& channels, companion::Clock::time_point deadline) {
    for (;;) {
        std::vector<HANDLE> handles;
        std::vector<PipeChannel*> writers;
        for (companion::Channel* channel : channels) {
            auto* pipe = static_cast<PipeChannel*>(channel);
            if (!pipe || !pipe->open()) return;  // gone: there is news at once
            handles.push_back(pipe->readEvent());
        }
        // Read events come first, so an index tells the kinds apart. With two channels of which
        // the second is writing, the handles are read 0, read 1, write 1; index 2 less 2 readers
        // gives writers[0].
        const std::size_t readers = handles.size();
        for (companion::Channel* channel : channels) {
            auto* pipe = static_cast<PipeChannel*>(channel);
            if (pipe->writing()) {
                handles.push_back(pipe->writeEvent());
                writers.push_back(pipe);
            }
        }
        // Rounded up, so that 0.4 ms left waits 1 ms instead of counting as a deadline already
        // passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - companion::Clock::now());
        if (left.count() <= 0 || handles.empty()) return;
        const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                   static_cast<DWORD>(left.count()));
        if (woken < WAIT_OBJECT_0 + readers) return;
        if (woken < WAIT_OBJECT_0 + handles.size()) {
            writers[woken - WAIT_OBJECT_0 - readers]->writeFinished();
            // A finished write is no news for the caller. The lists are built anew because the
            // channel may have started another write or failed, and the time left is counted from
            // the same deadline.
            continue;
        }
        return;  // the deadline, or a failed wait
    }
}

void CompanionPipe::later(std::function<void()> call) {
    // The lambda holds its own share of the flag, so the flag can be read even after this object
    // has gone.
    loop_.post([alive = alive_, call = std::move(call)] {
        if (*alive) call();
    });
}

long CompanionPipe::parentOf(long pid) {
    return pid > 0 ? static_cast<long>(BrowserParentOf(static_cast<DWORD>(pid))) : 0;
}

bool CompanionPipe::ended(long pid) {
    return pid > 0 && ProcessEnded(static_cast<DWORD>(pid));
}

}  // namespace tervalon::windows_layer
