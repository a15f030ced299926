#pragma once
// One end of a connected companion pipe, read and written with overlapped
// I/O: what arrives waits in a buffer of its own, what is sent waits in a
// queue, and two manual-reset events tell when either has moved on. The
// read event stays signalled while there is something to take (or the
// connection ended), so a loop that waits on it is woken again until then.

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/companion/companion_transport.h"
#include "platform/windows/desktop/loop_waits.h"

namespace tervalon::windows_layer {

class PipeChannel : public companion::Channel {
public:
    // Takes over a connected pipe opened for overlapped I/O. With `loop`,
    // the events are watched there and the handler runs from it; without,
    // the owner waits on the events itself.
    PipeChannel(HANDLE pipe, DWORD peerPid, LoopWaits* loop);
    ~PipeChannel() override;
    PipeChannel(const PipeChannel&) = delete;
    PipeChannel& operator=(const PipeChannel&) = delete;

    Received receive(char* buffer, std::size_t size) override;
    bool send(std::string_view bytes, std::string& error) override;
    std::size_t queued() const override { return outbox_.size() - written_; }
    void onReadable(std::function<void()> handler) override { readable_ = std::move(handler); }
    void close() override;
    long peerPid() const override { return static_cast<long>(peerPid_); }

    bool open() const { return pipe_ != INVALID_HANDLE_VALUE; }
    HANDLE readEvent() const { return readEvent_; }
    HANDLE writeEvent() const { return writeEvent_; }
    bool writing() const { return writing_; }
    // Takes the result of a write that has finished and starts the next.
    void writeFinished();

private:
    void startRead();
    void checkRead();
    void startWrite();
    void fail(const std::string& what, DWORD error);

    HANDLE pipe_;
    DWORD peerPid_;
    LoopWaits* loop_;
    HANDLE readEvent_;
    HANDLE writeEvent_;
    OVERLAPPED readOverlapped_{};
    OVERLAPPED writeOverlapped_{};
    LoopWaits::Id readWatch_ = 0;
    LoopWaits::Id writeWatch_ = 0;
    std::function<void()> readable_;

    std::vector<char> inbox_;
    std::size_t have_ = 0;   // bytes read into inbox_
    std::size_t taken_ = 0;  // of those, handed out
    bool reading_ = false;   // a read is under way
    bool ended_ = false;
    std::string broken_;

    std::string outbox_;
    std::size_t written_ = 0;
    std::size_t inFlight_ = 0;  // bytes of the write under way
    bool writing_ = false;
};

// The text of a Win32 error, for a log line.
std::string ErrorText(DWORD error);

}  // namespace tervalon::windows_layer
