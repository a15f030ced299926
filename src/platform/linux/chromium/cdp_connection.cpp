#include "platform/linux/chromium/cdp_connection.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace tervalon::linux_layer {

namespace {

// The most one turn of the event loop spends on what has arrived; the rest
// waits for the next turn, so that a flood from the peer never takes the
// window from the user.
constexpr std::chrono::milliseconds kTurnBudget{8};
// How long requests may wait with nothing at all coming back before the
// connection is given up.
constexpr std::chrono::milliseconds kSilenceLimit{3000};

}  // namespace

// The silence limit is at least twice the call timeout: 500 ms gives 3000 ms, 2000 ms gives 4000
// ms.
CdpConnection::CdpConnection(std::chrono::milliseconds timeout)
    : timeout_(timeout), silence_(std::max(kSilenceLimit, 2 * timeout)) {
    // A watch left on a closed descriptor would fire for whatever file gets
    // its number next.
    socket_.setClosingHook([this] {
        if (notifier_) notifier_->setEnabled(false);
        if (more_) more_->stop();
    });
}

CdpConnection::~CdpConnection() = default;

bool CdpConnection::open(const DevToolsEndpoint& endpoint, SteadyClock::time_point deadline) {
    // Requests of the previous connection are answered with null before a new one is made.
    close();
    notifier_.reset();
    more_.reset();
    if (!socket_.connect(endpoint.host, endpoint.port, endpoint.path, deadline)) return false;
    watch();
    return true;
}

void CdpConnection::watch() {
    // The notifier needs a running application; without one, or without a handler, data is read
    // only when a caller pumps or waits.
    if (!arrived_ || !QCoreApplication::instance()) return;
    notifier_ = std::make_unique<QSocketNotifier>(socket_.descriptor(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { onReadable(); });
    more_ = std::make_unique<QTimer>();
    more_->setSingleShot(true);
    more_->setInterval(0);
    QObject::connect(more_.get(), &QTimer::timeout, [this] { onReadable(); });
}

void CdpConnection::onReadable() {
    pump();
    // Bytes still in the socket wake the notifier again; frames already read
    // need a turn of their own.
    if (socket_.backlog() && more_) more_->start();
    // Runs even when pump() has just closed the connection, so the handler can notice that too.
    arrived_();
}

void CdpConnection::close() {
    socket_.close();
    // Replies may send new requests; they find the connection closed.
    auto pending = std::move(pending_);
    // A moved-from map has no specified content, so it is emptied before replies can add to it.
    pending_.clear();
    for (auto& [id, p] : pending) p.reply(nullptr);
}

// Counts from the later of two moments, so a long idle spell is not held against a new request:
// last heard at 0 s, asked at 60 s, a 3 s limit ends at 63 s.
bool CdpConnection::hung() {
    if (pending_.empty() || !socket_.isOpen()) return false;
    if (SteadyClock::now() - std::max(waitingSince_, socket_.lastHeard()) < silence_) return false;
    close();
    return true;
}

std::int64_t CdpConnection::send(const QString& method, const QJsonObject& params, const QString& sessionId,
                                 Reply reply, std::chrono::milliseconds expiry) {
    if (hung() || !socket_.isOpen()) {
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
    const auto now = SteadyClock::now();
    if (pending_.empty()) waitingSince_ = now;
    pending_[id] = Pending{std::move(reply), now + expiry};
    nextExpiry_ = std::min(nextExpiry_, now + expiry);
    return id;
}

std::optional<QJsonObject> CdpConnection::call(const QString& method, const QJsonObject& params,
                                               const QString& sessionId) {
    return call(method, params, sessionId, SteadyClock::now() + timeout_);
}

// Other replies and events are dispatched while this blocks. An empty result stands for an error,
// a closed connection or a passed deadline alike.
std::optional<QJsonObject> CdpConnection::call(const QString& method, const QJsonObject& params,
                                               const QString& sessionId, SteadyClock::time_point deadline) {
    bool answered = false;
    std::optional<QJsonObject> result;
    const std::int64_t id = send(method, params, sessionId, [&](const QJsonObject* r) {
        answered = true;
        if (r) result = *r;
    });
    // The reply slot refers to this frame; it must not outlive it.
    if (!answered && !waitUntil([&] { return answered; }, deadline)) pending_.erase(id);
    return result;
}

void CdpConnection::pump(SteadyClock::time_point until) {
    const auto end = std::max(until, SteadyClock::now() + kTurnBudget);
    while (socket_.isOpen() && SteadyClock::now() < end) {
        if (auto text = socket_.receive(end, false)) {
            dispatch(*text);
        } else if (!socket_.backlog()) {
            break;
        }
    }
    if (!socket_.isOpen() && !pending_.empty()) close();
    // Expiry comes after reading, so an answer just read wins over its own time limit.
    expire();
    hung();
}

bool CdpConnection::waitUntil(const std::function<bool()>& done) {
    return waitUntil(done, SteadyClock::now() + timeout_);
}

bool CdpConnection::waitUntil(const std::function<bool()>& done, SteadyClock::time_point deadline) {
    for (;;) {
        if (done()) return true;
        if (!socket_.isOpen() || hung()) {
            close();
            // Closing answers pending requests, which may itself have met the condition.
            return done();
        }
        if (SteadyClock::now() >= deadline) return false;
        if (auto text = socket_.receive(deadline)) dispatch(*text);
    }
}

void CdpConnection::expire() {
    const auto now = SteadyClock::now();
    // Called at every turn: with many requests waiting, walking them all
    // each time would cost more than the turn may take.
    if (now < nextExpiry_) return;
    std::vector<Reply> expired;
    nextExpiry_ = SteadyClock::time_point::max();
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.expiry <= now) {
            expired.push_back(std::move(it->second.reply));
            it = pending_.erase(it);
        } else {
            nextExpiry_ = std::min(nextExpiry_, it->second.expiry);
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
        // Erased before the reply runs, so a reply that closes the connection is not called a
        // second time.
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
