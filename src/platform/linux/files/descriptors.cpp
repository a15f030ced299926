/*
 * Socket helpers built on poll and send. WriteAll sends until the socket is full, then leaves the
 * waiting to WaitFor, so one absolute deadline covers the whole transfer however many pieces it
 * takes.
 */
#include "platform/linux/files/descriptors.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tervalon::linux_layer {

bool WaitFor(int fd, short events, DeadlineClock::time_point deadline) {
    // The time left is worked out anew on each turn, so interruptions by signals do not lengthen
    // the wait.
    for (;;) {
        // Rounded up, so a wait never ends just before its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - DeadlineClock::now()).count();
        pollfd p{fd, events, 0};
        // A negative timeout would make poll wait forever, hence the lower bound of 0.
        const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
        if (ready > 0) return true;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || left <= 0) return false;
        // A wait capped short of a far deadline goes on.
        if (DeadlineClock::now() >= deadline) return false;
    }
}

bool WriteAll(int fd, std::string_view bytes, DeadlineClock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The deadline is consulted only here, so it binds only on a non-blocking descriptor.
            if (!WaitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

std::optional<long> PeerOfThisUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) return std::nullopt;
    return static_cast<long>(peer.pid);
}

}  // namespace tervalon::linux_layer
