/*
 * Plays the companion's peers for the tests: a host connecting to the pipe, a server of it, and a
 * child process with its three standard streams in the test's hands. The frame helpers build the
 * messages a host sends. PipeClient writes from a thread of its own and reads when asked;
 * PipeServer keeps one instance listening ahead and moves it into a channel when a connection is
 * accepted. The reading sides collect bytes until a whole message or the wanted size is there, and
 * keep the rest for the next call. Waits for an answer carry a time limit, so a silent peer
 * becomes a failed expectation instead of a hung test.
 */
#include "companion_test_peers.h"

#include <atomic>

#include "start_process.h"

namespace tervalon::windows_test {

using companion::EncodeFrame;
using companion::FrameOrder;
using companion::Json;
using Clock = std::chrono::steady_clock;

std::wstring TestPipeName(const wchar_t* what) {
    // The process id keeps test programs running side by side apart, the counter the pipes within
    // one: the first "pipe" of process 812 is \\.\pipe\tervalon-test-pipe-812-1.
    static std::atomic<int> serial{0};
    return std::wstring(L"\\\\.\\pipe\\tervalon-test-") + what + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++serial);
}

std::string HostFrame(const Json& message) {
    return EncodeFrame(companion::Serialize(message), FrameOrder::LittleEndian);
}

std::string HelloFrame(std::int64_t browserPid) {
    return HostFrame({{"type", "hello"},
                      {"protocol", 1},
                      {"browser", "chromium"},
                      {"extension", "chrome-extension://ffdnekliahinfognjkighfcfgjkbfhag/"},
                      {"browserPid", browserPid}});
}

std::string WindowFrame(std::int64_t id, const char* kind) {
    return HostFrame({{"type", "window"}, {"id", id}, {"kind", kind}});
}

std::string TabFrame(std::int64_t id, std::int64_t windowId, const std::string& url, std::int64_t opener,
                     const char* contentType) {
    Json tab{{"type", "tab"}, {"id", id}, {"windowId", windowId}, {"url", url}, {"opener", nullptr}};
    // An opener of 0 means none and stays null, so a tab with id 0 cannot be named as one. Without
    // a content type the tab has no "document" at all, as before its page is known.
    if (opener) tab["opener"] = opener;
    if (contentType) tab["document"] = {{"url", url}, {"contentType", contentType}, {"menubar", false}};
    return HostFrame(tab);
}

// --- PipeClient --------------------------------------------------------------

PipeClient::PipeClient(const std::wstring& name) {
    const auto deadline = Clock::now() + kPatient;
    for (;;) {
        // Overlapped, because the writer thread and the reading test use this handle at the same
        // time; on a synchronous handle one would wait for the other. Identification level lets
        // the server see who connects but not act as that user.
        pipe_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        // Only a busy pipe is tried again. A name nobody serves fails at once and leaves the
        // handle invalid.
        if (pipe_ != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY || Clock::now() > deadline) break;
        // A free instance may be taken by another client before this one opens it, hence the loop
        // around the wait.
        WaitNamedPipeW(name.c_str(), 100);
    }
    // Started last, since the thread reads pipe_ without the lock. It runs even without a
    // connection, so the destructor can join it either way.
    writer_ = std::thread([this] { write(); });
}

PipeClient::~PipeClient() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // A write the other end does not read would hold up the writer, and the join with it;
    // cancelling makes it fail. The handle is closed only after the join, when no thread uses it
    // any more. Messages still queued are dropped.
    if (pipe_ != INVALID_HANDLE_VALUE) CancelIoEx(pipe_, nullptr);
    writer_.join();
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
}

// Returns at once. The caller may be the very thread whose loop has to read the other end, and a
// full pipe would then block both.
void PipeClient::send(std::string bytes) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(bytes));
    }
    changed_.notify_all();
}

void PipeClient::waitWritten() {
    std::unique_lock lock(mutex_);
    // The queue is empty as soon as the last message is taken off it, so busy_ covers the time
    // until that one is written. A message whose write failed counts as done too.
    changed_.wait(lock, [this] { return stopping_ || (queue_.empty() && !busy_); });
}

void PipeClient::write() {
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
        std::string bytes;
        {
            std::unique_lock lock(mutex_);
            // Cleared at the top of each round, when the message before is finished, and told to
            // anyone in waitWritten.
            busy_ = false;
            changed_.notify_all();
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) break;
            bytes = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        std::size_t written = 0;
        // Without a connection the message is taken and dropped, so the queue still empties.
        while (pipe_ != INVALID_HANDLE_VALUE && written < bytes.size()) {
            OVERLAPPED o{};
            o.hEvent = done;
            DWORD n = 0;
            // Either done at once or pending, and then waited for; the OVERLAPPED is on the stack
            // and must not go before the write does. Any other error gives up the rest of this
            // message.
            if (!WriteFile(pipe_, bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &n, &o) &&
                (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(pipe_, &o, &n, TRUE)))
                break;
            written += n;
        }
    }
    CloseHandle(done);
}

// Looks first and reads no more than is there, so it does not wait for the peer. Nothing waiting
// is still true; false means the pipe ended or failed. Part of a message stays in reader_ until a
// later call completes it.
bool PipeClient::readSome() {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    std::string chunk(available, '\0');
    OVERLAPPED o{};
    o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    const bool ok = ReadFile(pipe_, chunk.data(), available, &n, &o) ||
                    (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(pipe_, &o, &n, TRUE));
    CloseHandle(o.hEvent);
    if (!ok) return false;
    reader_.append(chunk.data(), n);
    while (auto frame = reader_.next()) frames_.push_back(*frame);
    return true;
}

// A client that never connected counts as ended. Even with a wait of 0 the pipe is looked at once.
// Messages that come meanwhile are kept for received().
bool PipeClient::endedWithin(milliseconds wait) {
    if (pipe_ == INVALID_HANDLE_VALUE) return true;
    const auto deadline = Clock::now() + wait;
    while (readSome()) {
        if (Clock::now() > deadline) return false;
        Sleep(10);
    }
    return true;
}

// All messages since the start, not just the new ones, so a caller may ask again and again and
// search from the beginning.
std::vector<std::string> PipeClient::received() {
    if (pipe_ != INVALID_HANDLE_VALUE) readSome();
    return frames_;
}

// --- PipeServer --------------------------------------------------------------

PipeServer::PipeServer(std::wstring name, bool first)
    : name_(std::move(name)), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    makeInstance(first);
}

PipeServer::~PipeServer() {
    hangUp();
    if (instance_ != INVALID_HANDLE_VALUE) {
        // The pending connect writes into overlapped_, a member, so it is cancelled and its end
        // waited for before the object goes.
        CancelIoEx(instance_, &overlapped_);
        DWORD n = 0;
        GetOverlappedResult(instance_, &overlapped_, &n, TRUE);
        CloseHandle(instance_);
    }
    CloseHandle(event_);
}

bool PipeServer::makeInstance(bool first) {
    instance_ = CreateNamedPipeW(
        name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
    if (instance_ == INVALID_HANDLE_VALUE) return false;
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    ResetEvent(event_);
    // An overlapped connect normally returns false with ERROR_IO_PENDING and signals the event
    // later. A client that came between creating the instance and this call gives
    // ERROR_PIPE_CONNECTED instead, and nothing would signal then, so the event is set by hand.
    if (!ConnectNamedPipe(instance_, &overlapped_)) {
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED)
            SetEvent(event_);
        else if (error != ERROR_IO_PENDING)
            return false;
    } else {
        SetEvent(event_);
    }
    return true;
}

bool PipeServer::accept(milliseconds wait) {
    if (instance_ == INVALID_HANDLE_VALUE && !makeInstance(false)) return false;
    if (WaitForSingleObject(event_, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) return false;
    // One connection at a time: the one before is let go only once the next is there.
    hangUp();
    DWORD n = 0;
    GetOverlappedResult(instance_, &overlapped_, &n, FALSE);
    ULONG client = 0;
    GetNamedPipeClientProcessId(instance_, &client);
    channel_ = std::make_unique<windows_layer::PipeChannel>(instance_, client, nullptr);
    // The handle now belongs to the channel; the destructor must not cancel or close it as the
    // listening instance.
    instance_ = INVALID_HANDLE_VALUE;
    // A fresh reader, so half a message of the last connection is not joined to the first of this
    // one.
    reader_ = companion::FrameReader(FrameOrder::LittleEndian);
    // The next instance is up before anyone asks for it, so a host that connects again finds a
    // pipe to open. If this fails, the next accept tries once more.
    makeInstance(false);
    return true;
}

// A message, or nullopt with *ended set when the connection is over, or nullopt with *ended left
// alone when the time is up. Messages already read are handed out first, even after the connection
// has gone.
std::optional<std::string> PipeServer::receive(milliseconds wait, bool* ended) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (auto frame = reader_.next()) return frame;
        if (!channel_) {
            if (ended) *ended = true;
            return std::nullopt;
        }
        char chunk[65536];
        const auto got = channel_->receive(chunk, sizeof chunk);
        if (got.ended || !got.error.empty()) {
            if (ended) *ended = true;
            return std::nullopt;
        }
        if (got.bytes > 0) {
            reader_.append(chunk, got.bytes);
            continue;
        }
        // Rounded up, so a remainder of 0.4 ms is waited as 1 ms and not taken for the end of the
        // time.
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        std::vector<HANDLE> handles{channel_->readEvent()};
        // The write event, when there is one, is second in the list, which is why WAIT_OBJECT_0 +
        // 1 below means a finished write. Tending it here keeps a send going while the test waits
        // for an answer.
        if (channel_->writing()) handles.push_back(channel_->writeEvent());
        const DWORD woken =
            WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, static_cast<DWORD>(left));
        if (woken == WAIT_OBJECT_0 + 1) channel_->writeFinished();
    }
}

std::optional<Json> PipeServer::receiveMessage(milliseconds wait) {
    const auto frame = receive(wait);
    if (!frame) return std::nullopt;
    return companion::ParseMessage(*frame);
}

bool PipeServer::endedWithNothingMore(milliseconds wait) {
    bool ended = false;
    const auto frame = receive(wait, &ended);
    // Three bytes of a length and then the end would give no message but leave the reader in the
    // middle of one, and that is not "nothing".
    return ended && !frame && !reader_.midMessage();
}

void PipeServer::send(const std::string& bytes) {
    if (!channel_) return;
    std::string error;
    channel_->send(bytes, error);
    // Written out before the test goes on.
    while (channel_->writing()) {
        // The limit is for each wait, not for the whole send.
        if (WaitForSingleObject(channel_->writeEvent(), static_cast<DWORD>(kPatient.count())) != WAIT_OBJECT_0) break;
        channel_->writeFinished();
    }
}

void PipeServer::hangUp() {
    if (!channel_) return;
    channel_->close();
    channel_.reset();
}

// --- ChildProcess ------------------------------------------------------------

ChildProcess::ChildProcess(const std::wstring& commandLine) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, outWrite = nullptr, errWrite = nullptr;
    if (!CreatePipe(&inRead, &stdin_, &inherit, 1 << 20) || !CreatePipe(&stdout_, &outWrite, &inherit, 1 << 20) ||
        !CreatePipe(&stderr_, &errWrite, &inherit, 1 << 16))
        return;
    // Only the child's ends are inherited.
    SetHandleInformation(stdin_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(stdout_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(stderr_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info{};
    // The call wants a buffer it may write to, so it gets a copy.
    std::wstring line = commandLine;
    if (StartProcess(nullptr, line.data(), TRUE, CREATE_NO_WINDOW, &startup, &info)) {
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
        CloseHandle(info.hThread);
    }
    // The child has its own copies. Were ours kept open, its output would not end when it exits,
    // and reads would run to their time limit.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
}

ChildProcess::~ChildProcess() {
    kill();
    for (HANDLE h : {stdin_, stdout_, stderr_})
        if (h) CloseHandle(h);
    if (process_) CloseHandle(process_);
}

void ChildProcess::kill() {
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 255);
        // TerminateProcess returns before the process is gone; what it held, such as a pipe's
        // name, is free only afterwards.
        WaitForSingleObject(process_, 10000);
    }
}

void ChildProcess::write(const std::string& bytes) {
    std::size_t done = 0;
    while (stdin_ && done < bytes.size()) {
        DWORD n = 0;
        // An error is not reported: a child that ends before it has read everything is a case the
        // tests provoke, and its exit code tells.
        if (!WriteFile(stdin_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) || n == 0)
            return;
        done += n;
    }
}

void ChildProcess::closeInput() {
    if (stdin_) CloseHandle(stdin_);
    // Keeps the destructor from closing it twice and makes a later write do nothing.
    stdin_ = nullptr;
}

namespace {
// Takes what is waiting in a pipe without blocking; false once it ended.
bool Drain(HANDLE pipe, std::string& into) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    std::string chunk(available, '\0');
    DWORD n = 0;
    if (!ReadFile(pipe, chunk.data(), available, &n, nullptr)) return false;
    into.append(chunk.data(), n);
    return true;
}
}  // namespace

// Returns less than asked for when the time is up or the output ended. What came beyond it stays
// for the next call: asked for 4 with 14 bytes waiting, it returns 4 and keeps 10.
std::string ChildProcess::readOutput(std::size_t size, milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (output_.size() < size && Drain(stdout_, output_) && Clock::now() < deadline) {
        if (output_.size() < size) Sleep(5);
    }
    const std::size_t n = std::min(size, output_.size());
    std::string out = output_.substr(0, n);
    output_.erase(0, n);
    return out;
}

// Everything said so far, since the text is added to and not taken away; says() therefore also
// finds what was said before it was called.
std::string ChildProcess::errors() {
    Drain(stderr_, errors_);
    return errors_;
}

bool ChildProcess::says(const std::string& text, milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (errors().find(text) == std::string::npos) {
        if (Clock::now() > deadline) return false;
        Sleep(10);
    }
    return true;
}

std::optional<DWORD> ChildProcess::exitCode(milliseconds wait) {
    // nullopt for a process that did not start or is still running after the wait. The code is
    // read only once it has ended, so "still active" is not mistaken for one.
    if (!process_ || WaitForSingleObject(process_, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

std::wstring BesideTest(const std::wstring& relative) {
    std::wstring path(MAX_PATH * 4, L'\0');
    // Cut to the length returned, then kept up to and including the last separator: C:\t\tests.exe
    // with "a\\b.exe" gives C:\t\a\b.exe.
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/") + 1) + relative;
}

std::wstring Quoted(const std::wstring& argument) {
    return L"\"" + argument + L"\"";
}

}  // namespace tervalon::windows_test
