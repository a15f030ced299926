#pragma once
// Waiting on, writing to and checking the peer of a socket, with one rule
// for deadlines: a wait ends when the descriptor is ready or the deadline
// has come, and a deadline that has passed still looks once, without
// waiting, at what is there already.

#include <chrono>
#include <optional>
#include <string_view>

namespace tervalon::linux_layer {

using DeadlineClock = std::chrono::steady_clock;

// Whether the descriptor became ready for `events` (poll's) by the deadline.
bool WaitFor(int fd, short events, DeadlineClock::time_point deadline);
// Sends all of it by the deadline, waiting whenever the socket is full;
// false when the socket broke or the time ran out. Never raises SIGPIPE.
bool WriteAll(int fd, std::string_view bytes, DeadlineClock::time_point deadline);
// The process at the other end of a Unix socket when it runs as this user;
// nullopt for another user's, or when the system does not tell.
std::optional<long> PeerOfThisUser(int fd);

}  // namespace tervalon::linux_layer
