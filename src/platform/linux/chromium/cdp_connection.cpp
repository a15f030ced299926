#include "platform/linux/chromium/cdp_connection.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <vector>

namespace tervalon::linux_layer {

CdpConnection::CdpConnection(std::chrono::milliseconds timeout) : timeout_(timeout) {
    // A watch left on a closed descriptor would fire for whatever file gets
    // its number next.
    socket_.setClosingHook([this] {
        if (notifier_) notifier_->setEnabled(false);
    });
}

CdpConnection::~CdpConnection() = default;

bool CdpConnection::open(const DevToolsEndpoint& endpoint) {
    close();
    notifier_.reset();
    if (!socket_.connect(endpoint.host, endpoint.port, endpoint.path, SteadyClock::now() + timeout_)) return false;
    watch();
    return true;
}

void CdpConnection::watch() {
    if (!arrived_ || !QCoreApplication::instance()) return;
    notifier_ = std::make_unique<QSocketNotifier>(socket_.descriptor(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        pump();
        arrived_();
    });
}

void CdpConnection::close() {
    socket_.close();
    // Replies may send new requests; they find the connection closed.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, p] : pending) p.reply(nullptr);
}

std::int64_t CdpConnection::send(const QString& method, const QJsonObject& params, const QString& sessionId,
                                 Reply reply, std::chrono::milliseconds expiry) {
    if (!socket_.isOpen()) {
        reply(nullptr);
        return 0;
    }
    const std::int64_t id = nextId_++;
    QJsonObject message{{"id", static_cast<qint64>(id)}, {"method", method}};
    if (!params.isEmpty()) message.insert("params", params);
    if (!sessionId.isEmpty()) message.insert("sessionId", sessionId);
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    if (!socket_.sendText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                          SteadyClock::now() + timeout_)) {
        close();
        reply(nullptr);
        return 0;
    }
    pending_[id] = Pending{std::move(reply), SteadyClock::now() + expiry};
    return id;
}

std::optional<QJsonObject> CdpConnection::call(const QString& method, const QJsonObject& params,
                                               const QString& sessionId) {
    bool answered = false;
    std::optional<QJsonObject> result;
    const std::int64_t id = send(method, params, sessionId, [&](const QJsonObject* r) {
        answered = true;
        if (r) result = *r;
    });
    if (answered) return result;
    if (!waitUntil([&] { return answered; })) {
        // The reply slot refers to this frame; it must not outlive it.
        if (sessionId.isEmpty()) {
            close();
        } else {
            // A page can be stuck (a dialog) while the browser is fine.
            pending_.erase(id);
        }
    }
    return result;
}

void CdpConnection::pump() {
    while (socket_.isOpen()) {
        auto text = socket_.receive(SteadyClock::now() - std::chrono::seconds(1));
        if (!text) break;
        dispatch(*text);
    }
    if (!socket_.isOpen() && !pending_.empty()) close();
    expire();
}

bool CdpConnection::waitUntil(const std::function<bool()>& done) {
    return waitUntil(done, SteadyClock::now() + timeout_);
}

bool CdpConnection::waitUntil(const std::function<bool()>& done, SteadyClock::time_point deadline) {
    while (!done()) {
        if (!socket_.isOpen()) {
            close();
            return done();
        }
        auto text = socket_.receive(deadline);
        if (text) {
            dispatch(*text);
        } else if (SteadyClock::now() >= deadline) {
            return done();
        }
    }
    return true;
}

void CdpConnection::expire() {
    const auto now = SteadyClock::now();
    std::vector<Reply> expired;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.expiry <= now) {
            expired.push_back(std::move(it->second.reply));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& reply : expired) reply(nullptr);
}

void CdpConnection::dispatch(const std::string& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    if (!doc.isObject()) return;
    const QJsonObject message = doc.object();
    const QString sessionId = message.value("sessionId").toString();
    if (message.contains("id")) {
        const auto it = pending_.find(message.value("id").toInteger());
        if (it == pending_.end()) return;  // an answer nobody waits for any more
        Reply reply = std::move(it->second.reply);
        pending_.erase(it);
        if (message.contains("result") && !message.contains("error")) {
            const QJsonObject result = message.value("result").toObject();
            reply(&result);
        } else {
            reply(nullptr);
        }
        return;
    }
    if (sink_ && message.contains("method"))
        sink_(message.value("method").toString(), message.value("params").toObject(), sessionId);
}

}  // namespace tervalon::linux_layer
