#pragma once
// One DevTools protocol connection to a browser. Requests carry ids; answers
// and events are read while the caller waits for something, with a bounded
// wait, and, when an event loop runs, as they arrive in between, a bounded
// amount of work per turn of the loop.

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/linux/chromium/chromium_browsers.h"
#include "platform/linux/chromium/web_socket_client.h"

class QSocketNotifier;
class QTimer;

namespace tervalon::linux_layer {

class CdpConnection {
public:
    // The answer to a request: its result, or null when it failed, timed out
    // or the connection went.
    using Reply = std::function<void(const QJsonObject* result)>;
    using EventSink = std::function<void(const QString& method, const QJsonObject& params, const QString& sessionId)>;

    // `timeout` bounds each step of opening and sending, and a call().
    explicit CdpConnection(std::chrono::milliseconds timeout);
    ~CdpConnection();
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;

    void setEventSink(EventSink sink) { sink_ = std::move(sink); }
    // When set, and an application event loop exists, what arrives on the
    // connection is read as soon as it comes, and then `arrived` runs.
    void setArrivalHandler(std::function<void()> arrived) { arrived_ = std::move(arrived); }

    // Connects, waiting until the deadline at most.
    bool open(const DevToolsEndpoint& endpoint, SteadyClock::time_point deadline);
    bool isOpen() const { return socket_.isOpen(); }
    // Drops the connection; every request still waiting gets a null reply.
    void close();

    // Sends a request whose answer goes to reply when it comes; an answer
    // that has not come within `expiry` counts as failed. Returns the
    // request's id, or 0 (after calling reply with null) when it could not be
    // sent.
    std::int64_t send(const QString& method, const QJsonObject& params, const QString& sessionId, Reply reply,
                      std::chrono::milliseconds expiry = std::chrono::seconds(5));
    // A request and its answer, waiting at most the timeout (or until the
    // deadline). An answer that comes later is dropped; the connection stays.
    std::optional<QJsonObject> call(const QString& method, const QJsonObject& params = {},
                                    const QString& sessionId = {});
    std::optional<QJsonObject> call(const QString& method, const QJsonObject& params, const QString& sessionId,
                                    SteadyClock::time_point deadline);
    // Requests sent and not answered yet.
    std::size_t waiting() const { return pending_.size(); }

    // Handles what has arrived, without waiting, for a turn of an event
    // loop's worth of time, or until `until` when that is later.
    void pump(SteadyClock::time_point until = {});
    // Reads answers and events until done() holds or the timeout passes.
    bool waitUntil(const std::function<bool()>& done);
    // The same, waiting at most until `deadline`.
    bool waitUntil(const std::function<bool()>& done, SteadyClock::time_point deadline);

private:
    void dispatch(const std::string& text);
    void expire();
    // Drops a connection on which requests wait while nothing at all has
    // come back for a few seconds: the browser is hung, or is no browser.
    // A single late answer is no reason: it only fails its own request.
    bool hung();
    void watch();
    void onReadable();

    struct Pending {
        Reply reply;
        SteadyClock::time_point expiry;
    };
    // Declared before the socket, so that they outlive the socket's closing.
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> more_;  // goes on with what one turn left over
    WebSocketClient socket_;
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds silence_;
    EventSink sink_;
    std::function<void()> arrived_;
    std::int64_t nextId_ = 1;
    std::map<std::int64_t, Pending> pending_;
    SteadyClock::time_point waitingSince_{};  // when requests began to wait
    // No request waiting expires before this.
    SteadyClock::time_point nextExpiry_ = SteadyClock::time_point::max();
};

}  // namespace tervalon::linux_layer
