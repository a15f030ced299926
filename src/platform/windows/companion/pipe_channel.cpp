/*
 * Moves bytes over a connected pipe with at most one read and one write under way. startRead()
 * fills inbox_ and the read event signals; the owner then calls receive(), which collects the
 * result through checkRead(), hands bytes out and starts the next read once the inbox is drained.
 * send() appends to outbox_, startWrite() passes it on in pieces, and writeFinished() takes each
 * pending result and continues. The first failure stays in broken_ and stops both directions; the
 * peer's leaving sets ended_. Either one signals the read event, so the reader hears of a failed
 * write too.
 */
#include "platform/windows/companion/pipe_channel.h"

#include <algorithm>

namespace tervalon::windows_layer {

namespace {
constexpr std::size_t kReadSize = 64 * 1024;
}

// The system allocates the text, so it is freed with LocalFree. Its closing full stop and line
// break are cut to let the number follow: error 5 reads "Access is denied (5)" on an English
// system.
std::string ErrorText(DWORD error) {
    char* text = nullptr;
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = n && text ? std::string(text, n) : std::string();
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
    return (out.empty() ? "error" : out) + " (" + std::to_string(error) + ")";
}

PipeChannel::PipeChannel(HANDLE pipe, DWORD peerPid, LoopWaits* loop)
    : pipe_(pipe),
      peerPid_(peerPid),
      loop_(loop),
      readEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      writeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      inbox_(kReadSize) {
    // The object still owns the pipe then, but starts no read; receive() and send() report the
    // stored error.
    if (!readEvent_ || !writeEvent_) {
        fail("cannot wait on the connection", GetLastError());
        return;
    }
    if (loop_) {
        readWatch_ = loop_->watch(readEvent_, [this] {
            if (readable_) {
                readable_();
            } else {
                // Nobody reads yet: the event waits for the next receive.
                ResetEvent(readEvent_);
            }
        });
        writeWatch_ = loop_->watch(writeEvent_, [this] { writeFinished(); });
    }
    startRead();
}

PipeChannel::~PipeChannel() {
    close();
    if (readEvent_) CloseHandle(readEvent_);
    if (writeEvent_) CloseHandle(writeEvent_);
}

void PipeChannel::close() {
    if (loop_) {
        loop_->unwatch(readWatch_);
        loop_->unwatch(writeWatch_);
        readWatch_ = writeWatch_ = 0;
    }
    readable_ = nullptr;
    // A second call ends here, as when the destructor follows an explicit close().
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    // The buffers must outlive what the system still does with them.
    if (reading_ || writing_) {
        // The null OVERLAPPED cancels the read and the write together; each is then waited for on
        // its own.
        CancelIoEx(pipe_, nullptr);
        DWORD n = 0;
        if (reading_) GetOverlappedResult(pipe_, &readOverlapped_, &n, TRUE);
        if (writing_) GetOverlappedResult(pipe_, &writeOverlapped_, &n, TRUE);
        reading_ = writing_ = false;
    }
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
    outbox_.clear();
    written_ = inFlight_ = 0;
}

void PipeChannel::fail(const std::string& what, DWORD error) {
    // Only the first failure is kept, since later ones tend to follow from it.
    if (broken_.empty()) broken_ = what + ": " + ErrorText(error);
    if (readEvent_) SetEvent(readEvent_);  // the reader learns of it
}

void PipeChannel::startRead() {
    // Reads only into a drained inbox (taken_ == have_), so bytes not yet handed out are never
    // overwritten.
    while (open() && !reading_ && !ended_ && broken_.empty() && taken_ == have_) {
        have_ = taken_ = 0;
        readOverlapped_ = OVERLAPPED{};
        readOverlapped_.hEvent = readEvent_;
        DWORD n = 0;
        if (ReadFile(pipe_, inbox_.data(), static_cast<DWORD>(inbox_.size()), &n, &readOverlapped_)) {
            have_ = n;
            // The peer may write a message of no bytes. That is not the end of the connection, so
            // it reads again.
            if (n == 0) continue;
            SetEvent(readEvent_);  // done at once: there is something to take
            return;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            reading_ = true;
        } else if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
            ended_ = true;
            SetEvent(readEvent_);
        } else {
            fail("reading failed", error);
        }
        return;
    }
}

// Collects a pending read without blocking. When it is still incomplete nothing changes, and
// receive() goes on to report that there is nothing yet.
void PipeChannel::checkRead() {
    if (!reading_) return;
    DWORD n = 0;
    if (GetOverlappedResult(pipe_, &readOverlapped_, &n, FALSE)) {
        reading_ = false;
        have_ = n;
        taken_ = 0;
        if (n == 0) startRead();
        return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    reading_ = false;
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
        ended_ = true;
        SetEvent(readEvent_);
    } else {
        fail("reading failed", error);
    }
}

PipeChannel::Received PipeChannel::receive(char* buffer, std::size_t size) {
    if (!open()) return {0, true, {}};
    checkRead();
    if (taken_ < have_) {
        // With 100 bytes in the inbox and room for 64, the first call returns 64 and the second
        // 36; only then does the next read start. The event stays signalled in between, so the
        // loop comes back for the rest.
        const std::size_t n = std::min(size, have_ - taken_);
        std::copy_n(inbox_.data() + taken_, n, buffer);
        taken_ += n;
        // Drained: the next read resets the event, or sets it when it is
        // done at once.
        if (taken_ == have_) startRead();
        return {n, false, {}};
    }
    // Checked after the inbox, so that bytes which arrived before a failure or the end are still
    // delivered first.
    if (!broken_.empty()) return {0, false, broken_};
    if (ended_) return {0, true, {}};
    // With a read under way the event belongs to that read: a reset here could wipe out a
    // completion that has just come in.
    if (!reading_) ResetEvent(readEvent_);
    return {};
}

// True means that the bytes were accepted into the queue, not that the peer has them. A write that
// fails later shows up in the next send() or receive().
bool PipeChannel::send(std::string_view bytes, std::string& error) {
    if (!open() || !broken_.empty()) {
        error = broken_.empty() ? "writing failed: the connection is closed" : broken_;
        return false;
    }
    if (written_ > 0 && written_ >= outbox_.size() / 2 && !writing_) {
        outbox_.erase(0, written_);
        written_ = 0;
    }
    outbox_.append(bytes);
    if (!writing_) startWrite();
    if (!broken_.empty()) {
        error = broken_;
        return false;
    }
    return true;
}

void PipeChannel::startWrite() {
    while (open() && !writing_ && broken_.empty() && written_ < outbox_.size()) {
        // At most 1 MiB goes out at a time: 2.5 MiB queued become writes of 1, 1 and 0.5 MiB.
        inFlight_ = std::min<std::size_t>(outbox_.size() - written_, 1024 * 1024);
        writeOverlapped_ = OVERLAPPED{};
        writeOverlapped_.hEvent = writeEvent_;
        DWORD n = 0;
        if (WriteFile(pipe_, outbox_.data() + written_, static_cast<DWORD>(inFlight_), &n, &writeOverlapped_)) {
            written_ += n;
            inFlight_ = 0;
            // Finished at once, so the next piece follows here without a trip through the loop.
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            writing_ = true;
            return;
        }
        fail("writing failed", error);
    }
    if (!writing_) {
        // A write that finished at once also leaves the event signalled; without the reset the
        // loop would be woken for it again and again.
        ResetEvent(writeEvent_);
        if (written_ == outbox_.size()) {
            outbox_.clear();
            written_ = 0;
        }
    }
}

void PipeChannel::writeFinished() {
    if (!writing_) {
        ResetEvent(writeEvent_);
        return;
    }
    DWORD n = 0;
    if (GetOverlappedResult(pipe_, &writeOverlapped_, &n, FALSE)) {
        writing_ = false;
        written_ += n;
        inFlight_ = 0;
        // Also settles the event: a new pending write resets it as it starts, and with nothing
        // left to send startWrite() does.
        startWrite();
        return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    writing_ = false;
    ResetEvent(writeEvent_);
    fail("writing failed", error);
}

}  // namespace tervalon::windows_layer
