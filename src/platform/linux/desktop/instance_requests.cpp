#include "platform/linux/desktop/instance_requests.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/files/descriptors.h"

namespace tervalon::linux_layer {

bool SocketAddress(const std::string& directory, sockaddr_un& address) {
    const std::string path = directory + "/instance.sock";
    if (path.size() >= sizeof address.sun_path) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerIsUs(int fd) {
    return PeerOfThisUser(fd).has_value();
}

std::optional<std::string> ReadLine(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    while (line.size() <= kMaxLine) {
        if (const auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
        char buffer[512];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            line.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && WaitFor(fd, POLLIN, deadline)) {
            continue;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

WindowHandle ParseHandle(const std::string& s) {
    try {
        return static_cast<WindowHandle>(std::stoul(s));
    } catch (...) {
        return kNoWindow;
    }
}

}  // namespace tervalon::linux_layer
