#pragma once
// Servers on loopback for the browser layer's tests: a DevTools endpoint that
// keeps a small picture of pages and answers the requests the layer makes,
// and a plain page server for the real browser.

#include <QJsonObject>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/chromium/web_socket_frame.h"

namespace tervalon::linux_layer::testing {

// A listening TCP socket on a loopback address, port chosen by the system
// unless given.
class Listener {
public:
    explicit Listener(const std::string& address = "127.0.0.1", int port = 0);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int port() const { return port_; }
    int fd() const { return fd_; }
    // A connection if one is waiting within `ms`, else -1.
    int accept(int ms);

private:
    int fd_ = -1;
    int port_ = 0;
};

// Repeats check every 50 ms until it holds or about ten seconds passed.
bool Eventually(const std::function<bool()>& check);

// Writes all bytes to a blocking or non-blocking socket.
void WriteAll(int fd, const std::string& bytes);

// WebSocket frames as a server writes and reads them, written apart from the
// client's own code, so that a framing fault cannot hide on both sides.
// A server's frame; masked only when a test wants a server to break the rules.
std::string ServerFrame(ws::Opcode opcode, std::string_view payload, bool fin = true,
                        const ws::MaskKey* mask = nullptr);
// The frames a client sends, every one of which must be masked.
class ClientFrameReader {
public:
    void feed(std::string_view bytes) { data_.append(bytes); }
    // The next whole frame, unmasked; nullopt when more bytes are needed or
    // the stream is broken.
    std::optional<ws::Frame> next();
    bool broken() const { return broken_; }

private:
    std::string data_;
    bool broken_ = false;
};
// The handshake: reads the client's request and answers it (with a wrong
// accept value when asked to); the bytes that came after the request.
std::optional<std::string> AnswerHandshake(int fd, bool wrongAccept = false);

struct FakePage {
    std::string id;
    std::string url;
    std::string type = "page";
    std::string openerId;
    int windowId = 1;
    std::string contentType = "text/html";
    std::string documentUrl;  // what the document reports as its address, when not the page's
    // An address the page takes only once the client first asks about it, as
    // a new page gets its address a moment after it appears.
    std::string laterUrl;
};

class FakeDevTools {
public:
    enum class Mode {
        Answer,     // answers every request it knows
        Silent,     // completes the handshake, then never answers
        BadAccept,  // answers the handshake with a wrong accept value
    };
    // What a test may do with the raw connection once a request comes in;
    // returns true when it handled the request itself.
    using RawHook = std::function<bool(int fd, const QJsonObject& request)>;

    explicit FakeDevTools(Mode mode = Mode::Answer, const std::string& address = "127.0.0.1", int port = 0);
    ~FakeDevTools();

    int port() const { return listener_.port(); }
    // Writes a DevToolsActivePort file for this endpoint into dir.
    void advertise(const std::filesystem::path& dir, const std::string& secondLine = {}) const;

    void addPage(FakePage page);
    void setUrl(const std::string& id, const std::string& url);
    void removePage(const std::string& id);
    void setRawHook(RawHook hook);
    // Drops the current connection, as a browser that quits would.
    void dropConnection();

    int accepted() const { return accepted_; }
    std::vector<std::string> methods() const;
    std::vector<std::string> closedTargets() const;
    // Every frame the client sent, in order.
    std::vector<ws::Frame> frames() const;

private:
    void run();
    void serve(int fd);
    void handle(int fd, const QJsonObject& request);
    void send(int fd, const QJsonObject& message);
    void sendEvent(const std::string& method, const QJsonObject& params);
    // Gives the page a new address and tells the client; the caller holds the lock.
    void moveTo(FakePage& page, const std::string& url);
    QJsonObject info(const FakePage& page) const;

    Mode mode_;
    Listener listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;  // guards everything below and writes to the client
    int client_ = -1;
    bool discovering_ = false;
    bool drop_ = false;
    std::vector<FakePage> pages_;
    std::vector<std::string> methods_;
    std::vector<std::string> closed_;
    std::vector<ws::Frame> frames_;
    RawHook hook_;
};

// A DevTools endpoint that answers the client's first request (so that the
// layer takes it for a browser) and then does whatever its attack does with
// the connection, on a thread of its own.
class HostilePeer {
public:
    using Attack = std::function<void(HostilePeer& peer, int fd)>;
    explicit HostilePeer(Attack attack);
    ~HostilePeer();
    int port() const { return listener_.port(); }
    void advertise(const std::filesystem::path& dir) const;

    // Writes bytes unless the peer is stopping; false once the client has
    // closed the connection.
    bool write(int fd, std::string_view bytes);
    bool stopping() const { return stop_; }
    // Whether the attack has begun, has ended, and whether the client
    // closed the connection on it.
    bool attacking() const { return attacking_; }
    bool finished() const { return finished_; }
    bool clientGone() const { return gone_; }
    std::size_t sent() const { return sent_; }

private:
    void run();
    Attack attack_;
    Listener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> attacking_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> gone_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

// Serves fixed texts by path, each with its content type.
class PageServer {
public:
    struct Page {
        std::string contentType;
        std::string body;
    };
    explicit PageServer(std::map<std::string, Page> pages);
    ~PageServer();
    int port() const { return listener_.port(); }
    std::string url(const std::string& path) const;

private:
    void run();
    std::map<std::string, Page> pages_;
    Listener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // started once all the above is in place
};

}  // namespace tervalon::linux_layer::testing
