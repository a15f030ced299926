#pragma once
// The requests a later instance sends to the running one over its endpoint:
// where the endpoint is, one line each way, with one deadline for all of it.

#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/window.h"

namespace tervalon::linux_layer {

// The application window's handle in every instance; the main window's
// handle comes from the toolkit.
inline constexpr WindowHandle kApplicationWindow = 0x10;
// The whole of one request, from connecting to the answer, on either side.
inline constexpr std::chrono::milliseconds kRequestTime{1000};
inline constexpr std::size_t kMaxLine = 4096;

// The endpoint's socket in the instance folder; false when its path is too
// long for a socket.
bool SocketAddress(const std::string& directory, sockaddr_un& address);
// Whether the other end of a socket runs as this user.
bool PeerIsUs(int fd);
// Reads one line, all of it before the deadline.
std::optional<std::string> ReadLine(int fd, std::chrono::steady_clock::time_point deadline);
// A window handle as a request or an answer writes it; kNoWindow when it is none.
WindowHandle ParseHandle(const std::string& s);

}  // namespace tervalon::linux_layer
