#pragma once
// What the companion needs of the system: the connections of the native
// hosts, a way to wait on them, a way back into the event loop, and a few
// facts about processes. Linux gives them with a socket in the user's
// runtime folder; Windows with a named pipe of the user's own.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tervalon::companion {

using Clock = std::chrono::steady_clock;

// One native host's connection, checked to be the user's own when it is
// handed over. Nothing here blocks.
class Channel {
public:
    struct Received {
        std::size_t bytes = 0;  // 0 with neither flag: nothing waiting now
        bool ended = false;     // the host closed the connection
        std::string error;      // the connection broke: why, as said in a log line
    };

    virtual ~Channel() = default;
    // Takes what has arrived, up to `size` bytes.
    virtual Received receive(char* buffer, std::size_t size) = 0;
    // Queues bytes and writes what the connection takes now, the rest as it
    // can; false (with the reason, as said in a log line) when it is broken.
    virtual bool send(std::string_view bytes, std::string& error) = 0;
    // Bytes queued and not written yet.
    virtual std::size_t queued() const = 0;
    // Called from the event loop whenever there may be something to receive,
    // or the connection ended or broke; never from inside a call of this
    // class.
    virtual void onReadable(std::function<void()> handler) = 0;
    // Ends the connection; no handler runs after.
    virtual void close() = 0;
    // The host's process, as the system tells.
    virtual long peerPid() const = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Starts taking the hosts' connections; each goes to `accepted` from the
    // event loop. False when the place where hosts connect cannot be made
    // (the reason is said on stderr).
    virtual bool listen(std::function<void(std::unique_ptr<Channel>)> accepted) = 0;
    // Returns once one of the channels (made by this transport) has something
    // to receive, has ended or broken, or at the deadline; writes what they
    // have queued meanwhile.
    virtual void wait(const std::vector<Channel*>& channels, Clock::time_point deadline) = 0;
    // Runs `call` from the event loop after the current call has returned.
    virtual void later(std::function<void()> call) = 0;
    // The parent of a process, as the system tells; 0 when unknown.
    virtual long parentOf(long pid) = 0;
    // Whether the process is known to have ended.
    virtual bool ended(long pid) = 0;
};

}  // namespace tervalon::companion
