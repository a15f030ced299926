#pragma once
// Running browsers that can be asked to delete their own traces: those with
// Tervalon's companion connected. The companion layers answer it on either
// system; the profile cleaner asks it while it leaves a running browser's
// profile alone.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/running_browsers.h"

namespace tervalon {

enum class BrowserFamily { Chromium, Firefox };

class BrowserDataRequests {
public:
    struct Connection {
        long browserPid = 0;  // checked: the process that started the companion's host
        BrowserFamily family = BrowserFamily::Chromium;
        std::string extensionId;  // as the browser names the companion in a profile's settings
    };
    enum class Outcome { Deleted, Refused, NoAnswer };
    using Ticket = std::uint64_t;

    virtual ~BrowserDataRequests() = default;
    virtual std::vector<Connection> connections() = 0;
    // Asks every connection of the browser to delete one kind and returns at
    // once, with a ticket for each request sent.
    virtual std::vector<Ticket> request(long browserPid, TraceKind kind) = 0;
    // Waits until each ticket is answered or the deadline has passed; the
    // outcome of each, in the order given.
    virtual std::vector<Outcome> await(const std::vector<Ticket>& tickets,
                                       std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace tervalon
