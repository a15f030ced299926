#include "platform/linux/desktop/endpoint_window_lookup.h"

#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/desktop/instance_requests.h"
#include "platform/linux/files/descriptors.h"

namespace tervalon::linux_layer {

std::optional<std::string> EndpointWindowLookup::ask(const std::string& request) {
    sockaddr_un address{};
    if (!SocketAddress(directory_, address)) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + kRequestTime;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> reply;
    // The socket's folder is private, but the answer must come from our own
    // user all the same.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && PeerIsUs(fd) &&
        WriteAll(fd, request + "\n", deadline)) {
        reply = ReadLine(fd, deadline);
    }
    close(fd);
    return reply;
}

Result<WindowHandle> EndpointWindowLookup::findWindow(const Text& className, const Text& title) {
    // No instance answering is no failure: nothing is found.
    const auto reply = ask("FIND " + toUtf8(className) + "\t" + toUtf8(title));
    return reply ? ParseHandle(*reply) : kNoWindow;
}

Result<WindowHandle> EndpointWindowLookup::getWindow(WindowHandle window, std::uint32_t relation) {
    if (relation != kGwHwndPrev) return kNoWindow;
    const auto reply = ask("ABOVE " + std::to_string(window));
    if (!reply) return Failure{};
    return ParseHandle(*reply);
}

Status EndpointWindowLookup::openIcon(WindowHandle window) {
    const auto reply = ask("RESTORE " + std::to_string(window));
    return reply && *reply == "OK" ? Status{} : Status{Failure{}};
}

Status EndpointWindowLookup::setForegroundWindow(WindowHandle window) {
    const auto reply = ask("FOREGROUND " + std::to_string(window));
    return reply && *reply == "OK" ? Status{} : Status{Failure{}};
}

}  // namespace tervalon::linux_layer
