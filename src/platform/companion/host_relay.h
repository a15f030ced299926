#pragma once
// The companion's native host, without its system: the browser starts it
// for the companion extension and talks to it in the browser's framing; it
// passes whole, valid messages between the extension and the running
// Tervalon, and keeps the browser's connection alive while Tervalon is not
// running. Each system's host program moves the bytes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/companion/message_frames.h"

namespace tervalon::companion {

// The extension that started the host, as the browser's command line tells.
struct HostCaller {
    std::string browser;    // "chromium" or "firefox"
    std::string extension;  // Chromium's origin of the extension, or Firefox's add-on id
};

// Chromium passes the extension's origin as the first argument; Firefox the
// manifest's path and then the add-on's id. Nothing else is our extension.
std::optional<HostCaller> IdentifyCaller(const std::vector<std::string>& arguments, std::string_view chromiumOrigin,
                                         std::string_view firefoxId);
// The arguments as they go into a log line: short, nothing that breaks it.
std::string DescribeArguments(const std::vector<std::string>& arguments);

// Bytes waiting to be written.
struct Outbox {
    std::string bytes;
    std::size_t offset = 0;

    std::size_t pending() const { return bytes.size() - offset; }
    const char* data() const { return bytes.data() + offset; }
    void add(std::string_view frame);
    void consume(std::size_t n);
    void clear();
};

class HostRelay {
public:
    // Tervalon is looked for again this often while it is not running.
    static constexpr std::chrono::milliseconds kRetryPeriod{1000};
    // Chromium ends a host that sends it a message over 1 MB.
    static constexpr std::size_t kMaxToBrowser = 1024 * 1024;
    // Room for two of the largest messages; a Tervalon that falls further
    // behind is dropped (it asks for a whole picture again when it comes back).
    static constexpr std::size_t kMaxQueuedToTervalon = 2 * kMaxCompanionMessage + 64;
    // Tervalon is read only while this much is not yet written to the browser.
    static constexpr std::size_t kMaxQueuedToBrowser = kMaxToBrowser;

    struct Events {
        std::function<void(const std::string&)> log;
        // The connection to Tervalon is to be closed; the relay has said why.
        std::function<void()> dropTervalon;
    };

    HostRelay(HostCaller caller, Events events);

    // What the browser sent; a status when the host is to end.
    std::optional<int> fromBrowser(std::string_view bytes);
    // The browser closed its side; the status the host ends with.
    int browserEnded();
    // A connection to Tervalon is made: it is greeted, and the browser asked
    // for its whole picture. `browserPid` is the browser's process when the
    // system confirms it started the host, else 0.
    void connected(long browserPid);
    // The connection to Tervalon went.
    void disconnected(const std::string& why);
    // What Tervalon sent.
    void fromTervalon(std::string_view bytes);

    bool tervalonConnected() const { return connected_; }
    // Whether Tervalon may be read: the browser takes what it was sent.
    bool readTervalon() const { return toBrowser_.pending() < kMaxQueuedToBrowser; }
    Outbox& toBrowser() { return toBrowser_; }
    Outbox& toTervalon() { return toTervalon_; }

private:
    void dropTervalon(const std::string& why);

    HostCaller caller_;
    Events events_;
    bool connected_ = false;
    FrameReader fromBrowser_{FrameOrder::Native};
    FrameReader fromTervalon_{FrameOrder::LittleEndian};
    Outbox toBrowser_;
    Outbox toTervalon_;
};

}  // namespace tervalon::companion
