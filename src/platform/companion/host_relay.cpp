/*
 * Relays JSON messages between a browser's extension and Tervalon, re-framing each one because the
 * two sides may use different byte orders for the length. Bytes go in through fromBrowser and
 * fromTervalon, are cut into whole messages, checked, and queued in an Outbox for the other side.
 * The browser side lasts for the relay's life, while Tervalon may come and go: connected starts
 * each session, and disconnected or dropTervalon ends it.
 */
#include "platform/companion/host_relay.h"

#include "platform/companion/json_message.h"

namespace tervalon::companion {

// Chromium passes the extension's origin as the first argument; Firefox passes the manifest's path
// first and the extension's id second. The match is exact, and nullopt means neither fits.
std::optional<HostCaller> IdentifyCaller(const std::vector<std::string>& arguments, std::string_view chromiumOrigin,
                                         std::string_view firefoxId) {
    if (arguments.size() >= 1 && arguments[0] == chromiumOrigin) return HostCaller{"chromium", arguments[0]};
    if (arguments.size() >= 2 && arguments[1] == firefoxId) return HostCaller{"firefox", arguments[1]};
    return std::nullopt;
}

std::string DescribeArguments(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return "none";
    std::string out = Printable(arguments[0], 200);
    if (arguments.size() >= 2) out += " " + Printable(arguments[1], 200);
    return out;
}

void Outbox::add(std::string_view frame) {
    if (offset == bytes.size()) clear();
    bytes.append(frame);
}

// Written bytes are only skipped until they make up half the buffer, which keeps the cost of
// moving the rest low: of 100 bytes, consuming 40 moves nothing, and 10 more erases the first 50.
void Outbox::consume(std::size_t n) {
    offset += n;
    if (offset == bytes.size()) {
        clear();
    } else if (offset >= bytes.size() / 2) {
        bytes.erase(0, offset);
        offset = 0;
    }
}

void Outbox::clear() {
    bytes.clear();
    offset = 0;
}

HostRelay::HostRelay(HostCaller caller, Events events) : caller_(std::move(caller)), events_(std::move(events)) {}

std::optional<int> HostRelay::fromBrowser(std::string_view bytes) {
    fromBrowser_.append(bytes.data(), bytes.size());
    while (auto message = fromBrowser_.next()) {
        if (!IsJsonObject(*message)) {
            events_.log("a message from the browser is not a JSON object; ending the connection");
            return 1;
        }
        // Without Tervalon there is nobody to tell; it asks for a whole
        // picture when it connects.
        if (!connected_) continue;
        toTervalon_.add(EncodeFrame(*message, FrameOrder::LittleEndian));
        // A drop here does not stop the loop: connected_ is now false, so the remaining messages
        // are still checked but discarded.
        if (toTervalon_.pending() > kMaxQueuedToTervalon)
            dropTervalon("Tervalon is not reading; dropped the connection to it");
    }
    if (fromBrowser_.tooLarge()) {
        events_.log("a message from the browser announces " + std::to_string(fromBrowser_.announcedSize()) +
                    " bytes, over the limit of " + std::to_string(kMaxCompanionMessage) + "; ending the connection");
        return 1;
    }
    return std::nullopt;
}

int HostRelay::browserEnded() {
    if (fromBrowser_.midMessage()) {
        events_.log("the browser's connection ended in the middle of a message");
        return 1;
    }
    return 0;
}

void HostRelay::connected(long browserPid) {
    connected_ = true;
    // Half a frame left from an earlier connection would shift every boundary in this one.
    fromTervalon_ = FrameReader(FrameOrder::LittleEndian);
    // Leftovers must go before the hello is queued, so that it is the first frame Tervalon gets.
    toTervalon_.clear();
    const Json hello{{"type", "hello"},
                     {"protocol", 1},
                     {"browser", caller_.browser},
                     {"extension", caller_.extension},
                     {"browserPid", browserPid}};
    toTervalon_.add(EncodeFrame(Serialize(hello), FrameOrder::LittleEndian));
    toBrowser_.add(EncodeFrame(R"({"type":"resync"})", FrameOrder::Native));
    events_.log("connected to Tervalon");
}

void HostRelay::disconnected(const std::string& why) {
    if (!connected_) return;
    events_.log(why);
    connected_ = false;
    toTervalon_.clear();
}

void HostRelay::dropTervalon(const std::string& why) {
    // Runs before the callback, so a call to disconnected from inside it returns at once and logs
    // nothing twice.
    disconnected(why);
    if (events_.dropTervalon) events_.dropTervalon();
}

void HostRelay::fromTervalon(std::string_view bytes) {
    if (!connected_) return;
    fromTervalon_.append(bytes.data(), bytes.size());
    while (auto message = fromTervalon_.next()) {
        if (message->size() > kMaxToBrowser || !IsJsonObject(*message)) {
            dropTervalon("a message from Tervalon is not a JSON object of at most 1 MiB; dropped the connection");
            return;
        }
        toBrowser_.add(EncodeFrame(*message, FrameOrder::Native));
    }
    if (fromTervalon_.tooLarge()) dropTervalon("a message from Tervalon is over the limit; dropped the connection");
}

}  // namespace tervalon::companion
