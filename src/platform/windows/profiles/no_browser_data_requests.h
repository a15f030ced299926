#pragma once
// Running browsers to ask for their traces, until the companion reaches
// Windows: none is connected, so a running browser's profile is refused as
// in use.

#include "platform/profiles/browser_data_requests.h"

namespace tervalon::windows_layer {

class NoBrowserDataRequests : public BrowserDataRequests {
public:
    std::vector<Connection> connections() override { return {}; }
    std::vector<Ticket> request(long, TraceKind) override { return {}; }
    std::vector<Outcome> await(const std::vector<Ticket>& tickets, std::chrono::steady_clock::time_point) override {
        return std::vector<Outcome>(tickets.size(), Outcome::NoAnswer);
    }
};

}  // namespace tervalon::windows_layer
