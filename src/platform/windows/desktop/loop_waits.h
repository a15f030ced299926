#pragma once
// Kernel objects the message loop waits on beside its messages, each with
// what to run when it is signalled, and calls queued for the loop to make.
// A layer that talks to another process through overlapped I/O is woken by
// the loop this way: nothing polls.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace tervalon::windows_layer {

class LoopWaits {
public:
    using Id = std::uint64_t;
    // A wait leaves room for the loop's own input among the handles a
    // message wait takes.
    static constexpr std::size_t kMostHandles = MAXIMUM_WAIT_OBJECTS - 1;

    LoopWaits();
    ~LoopWaits();
    LoopWaits(const LoopWaits&) = delete;
    LoopWaits& operator=(const LoopWaits&) = delete;

    // Runs `signalled` from the loop whenever the handle is signalled; the
    // handler must reset it or unwatch it, or it runs again at once. 0 when
    // there is no room for another.
    Id watch(HANDLE handle, std::function<void()> signalled);
    // Also from inside a handler.
    void unwatch(Id id);
    // Runs `call` from the loop, after the current handler or message.
    void post(std::function<void()> call);

    // The handles to wait on now.
    const std::vector<HANDLE>& handles();
    // Runs what the handle at `index` of handles() asks.
    void dispatch(std::size_t index);
    // Runs the handler of one signalled handle without waiting; whether one ran.
    bool runReady();

private:
    struct Watch {
        Id id;
        HANDLE handle;
        std::function<void()> signalled;
    };
    void runPosted();

    HANDLE posted_;  // manual reset: set while calls are queued
    std::deque<std::function<void()>> calls_;
    std::vector<Watch> watches_;
    std::vector<HANDLE> handles_;  // posted_ first, then the watches in order
    bool changed_ = true;
    Id nextId_ = 1;
    std::size_t nextReady_ = 0;  // where runReady starts looking, so that no handle starves the rest
};

}  // namespace tervalon::windows_layer
