#pragma once
// One DevTools protocol connection to a browser. Requests carry ids; answers
// and events are read while the caller waits for something, with a bounded
// wait, and, when an event loop runs, as they arrive in between.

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

namespace tervalon::linux_layer {

class CdpConnection {
public:
    // The answer to a request: its result, or null when it failed, timed out
    // or the connection went.
    using Reply = std::function<void(const QJsonObject* result)>;
    using EventSink = std::function<void(const QString& method, const QJsonObject& params, const QString& sessionId)>;

    explicit CdpConnection(std::chrono::milliseconds timeout);
    ~CdpConnection();
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;

    void setEventSink(EventSink sink) { sink_ = std::move(sink); }
    // When set, and an application event loop exists, what arrives on the
    // connection is read as soon as it comes, and then `arrived` runs.
    void setArrivalHandler(std::function<void()> arrived) { arrived_ = std::move(arrived); }

    bool open(const DevToolsEndpoint& endpoint);
    bool isOpen() const { return socket_.isOpen(); }
    // Drops the connection; every request still waiting gets a null reply.
    void close();

    // Sends a request whose answer goes to reply when it comes; an answer
    // that has not come within `expiry` counts as failed. Returns the
    // request's id, or 0 (after calling reply with null) when it could not be
    // sent.
    std::int64_t send(const QString& method, const QJsonObject& params, const QString& sessionId, Reply reply,
                      std::chrono::milliseconds expiry = std::chrono::seconds(5));
    // A request and its answer, waiting at most the timeout. A browser that
    // does not answer a browser-wide request in time is taken as hung and
    // the connection is dropped.
    std::optional<QJsonObject> call(const QString& method, const QJsonObject& params = {},
                                    const QString& sessionId = {});

    // Reads what has arrived, without waiting.
    void pump();
    // Reads answers and events until done() holds or the timeout passes.
    bool waitUntil(const std::function<bool()>& done);
    // The same, waiting at most until `deadline`.
    bool waitUntil(const std::function<bool()>& done, SteadyClock::time_point deadline);

private:
    void dispatch(const std::string& text);
    void expire();

    void watch();

    struct Pending {
        Reply reply;
        SteadyClock::time_point expiry;
    };
    // Declared before the socket, so that it outlives the socket's closing.
    std::unique_ptr<QSocketNotifier> notifier_;
    WebSocketClient socket_;
    std::chrono::milliseconds timeout_;
    EventSink sink_;
    std::function<void()> arrived_;
    std::int64_t nextId_ = 1;
    std::map<std::int64_t, Pending> pending_;
};

}  // namespace tervalon::linux_layer
