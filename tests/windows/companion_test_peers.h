#pragma once
// Stand-ins for the companion's peers on Windows: a pipe client that writes
// what the test says from a thread of its own (so that the test's thread can
// turn the message loop that reads it), a pipe server the test plays
// Tervalon or an impostor on, and processes started with their standard
// handles on pipes the test holds.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/companion/json_message.h"
#include "platform/companion/message_frames.h"
#include "platform/windows/companion/pipe_channel.h"

namespace tervalon::windows_test {

using std::chrono::milliseconds;
// Generous: the machine running the tests may be busy.
inline constexpr milliseconds kPatient{15000};

// A name no other test process uses.
std::wstring TestPipeName(const wchar_t* what);

// The messages a native host sends, as frames for Tervalon's side.
std::string HostFrame(const companion::Json& message);
std::string HelloFrame(std::int64_t browserPid);
std::string WindowFrame(std::int64_t id, const char* kind);
// A tab; `opener` 0 for none; its document comes with it when contentType is given.
std::string TabFrame(std::int64_t id, std::int64_t windowId, const std::string& url, std::int64_t opener = 0,
                     const char* contentType = nullptr);

// A client of a pipe, opened as the native host opens Tervalon's.
class PipeClient {
public:
    explicit PipeClient(const std::wstring& name);
    ~PipeClient();
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    bool connected() const { return pipe_ != INVALID_HANDLE_VALUE; }
    // Written in order by the writer thread.
    void send(std::string bytes);
    void waitWritten();
    // Whether the other end closed the connection within `wait`; what came
    // meanwhile is kept.
    bool endedWithin(milliseconds wait);
    // Frames (little-endian) the other end has sent so far.
    std::vector<std::string> received();

private:
    void write();
    bool readSome();  // false once the connection ended

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread writer_;
    companion::FrameReader reader_{companion::FrameOrder::LittleEndian};
    std::vector<std::string> frames_;
};

// The server end of a pipe the test serves: one connection at a time, read
// and written with the program's own channel.
class PipeServer {
public:
    // `first` makes the instance with FILE_FLAG_FIRST_PIPE_INSTANCE.
    explicit PipeServer(std::wstring name, bool first = false);
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    bool serving() const { return instance_ != INVALID_HANDLE_VALUE || channel_; }
    // Waits for the next client; the one before is hung up on.
    bool accept(milliseconds wait = kPatient);
    // The next frame from the client (little-endian), or nothing at the
    // deadline or when it ended (then `ended` is set).
    std::optional<std::string> receive(milliseconds wait = kPatient, bool* ended = nullptr);
    std::optional<companion::Json> receiveMessage(milliseconds wait = kPatient);
    // Whether the client closed the connection with no further message.
    bool endedWithNothingMore(milliseconds wait = kPatient);
    void send(const std::string& bytes);
    void hangUp();

private:
    bool makeInstance(bool first);

    std::wstring name_;
    HANDLE instance_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    OVERLAPPED overlapped_{};
    std::unique_ptr<windows_layer::PipeChannel> channel_;
    companion::FrameReader reader_{companion::FrameOrder::LittleEndian};
};

// A process whose standard input, output and error are pipes the test holds.
class ChildProcess {
public:
    // `commandLine` as CreateProcess takes it, the program's path first.
    explicit ChildProcess(const std::wstring& commandLine);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD pid() const { return pid_; }
    void write(const std::string& bytes);
    void closeInput();
    // Bytes of its standard output: at least `size` of them, or what came by
    // the deadline.
    std::string readOutput(std::size_t size, milliseconds wait = kPatient);
    // Everything it wrote to its standard error so far.
    std::string errors();
    // Waits until it has said `text` on its standard error.
    bool says(const std::string& text, milliseconds wait = kPatient);
    std::optional<DWORD> exitCode(milliseconds wait = kPatient);
    bool running() { return !exitCode(milliseconds(0)); }
    void kill();

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    HANDLE stdin_ = nullptr;
    HANDLE stdout_ = nullptr;
    HANDLE stderr_ = nullptr;
    std::string output_;
    std::string errors_;
};

// A path beside this test's executable.
std::wstring BesideTest(const std::wstring& relative);
std::wstring Quoted(const std::wstring& argument);

}  // namespace tervalon::windows_test
