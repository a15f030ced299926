#include "platform/linux/chromium/browser_link.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTimer>
#include <algorithm>

namespace tervalon::linux_layer {

namespace {

constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{8000};
// A document still loading is asked about again after this long.
constexpr std::chrono::milliseconds kAskAgainAfter{40};
// How long a page opened by another may stay out of the collection while
// what a scan asks about it is still being learnt.
constexpr std::chrono::milliseconds kSettleLimit{2000};
// A scan waits this long at most for pages opened less than kArrivalAge ago
// to become judgeable. The age is under one scan period, so no page makes
// more than one scan wait.
constexpr std::chrono::milliseconds kArrivalWait{150};
constexpr std::chrono::milliseconds kArrivalAge{300};

Text ToText(const QString& s) {
    return Text(reinterpret_cast<const char16_t*>(s.utf16()), s.size());
}

}  // namespace

BrowserLink::BrowserLink(std::filesystem::path userDataDir, std::chrono::milliseconds timeout)
    : dir_(std::move(userDataDir)), cdp_(timeout), backoff_(kFirstRetry) {
    cdp_.setEventSink([this](const QString& method, const QJsonObject& params, const QString& sessionId) {
        onEvent(method, params, sessionId);
    });
    cdp_.setArrivalHandler([this] { startFetches(false); });
}

BrowserLink::~BrowserLink() = default;

PageTarget* BrowserLink::get(const QString& targetId) {
    auto it = targets_.find(targetId);
    return it == targets_.end() ? nullptr : &it->second;
}

const PageTarget* BrowserLink::find(const QString& targetId) const {
    auto it = targets_.find(targetId);
    return it == targets_.end() ? nullptr : &it->second;
}

void BrowserLink::connect() {
    const auto now = SteadyClock::now();
    if (now < nextAttempt_) return;
    // The file outlives its browser; a refused connection is simply no browser.
    const auto endpoint = ChromiumBrowsers::endpoint(dir_);
    if (endpoint && cdp_.open(*endpoint)) {
        ++connectionSerial_;
        if (cdp_.call("Target.setDiscoverTargets", QJsonObject{{"discover", true}})) {
            backoff_ = kFirstRetry;
            return;
        }
        cdp_.close();
    }
    // Something that accepts but does not answer would otherwise cost a
    // timeout at every scan.
    nextAttempt_ = now + backoff_;
    backoff_ = std::min(backoff_ * 2, kLongestRetry);
}

void BrowserLink::refresh() {
    documentWaitRanOut_ = false;
    for (auto it = targets_.begin(); it != targets_.end();) {
        if (it->second.destroyed) {
            order_.erase(std::remove(order_.begin(), order_.end(), it->first), order_.end());
            it = targets_.erase(it);
        } else {
            ++it;
        }
    }
    if (cdp_.isOpen()) cdp_.pump();
    if (!cdp_.isOpen()) {
        targets_.clear();
        order_.clear();
        connect();
        if (!cdp_.isOpen()) return;
    }
    startFetches(true);
    awaitArrivals();
}

bool BrowserLink::arriving(const PageTarget& t, SteadyClock::time_point now) const {
    if (t.destroyed || t.closing || !t.hasOpener() || now - t.createdAt >= kArrivalAge) return false;
    return t.url.empty() || heldBack(t, now);
}

void BrowserLink::awaitArrivals() {
    const auto anyArriving = [this] {
        const auto now = SteadyClock::now();
        return std::any_of(targets_.begin(), targets_.end(),
                           [&](const auto& entry) { return arriving(entry.second, now); });
    };
    if (!anyArriving()) return;
    cdp_.waitUntil(
        [&] {
            // What arrives may be a page's address or an answer that leads
            // to the next question about it.
            startFetches(false);
            return !anyArriving();
        },
        SteadyClock::now() + kArrivalWait);
}

void BrowserLink::startFetches(bool everyPage) {
    const auto now = SteadyClock::now();
    bool settling = false;
    for (const QString& id : order_) {
        const PageTarget* t = find(id);
        if (!t || !t->listable() || (!everyPage && !t->hasOpener())) continue;
        const bool justAsked = t->docAskedUrl == t->url && now - t->docAskedAt < kAskAgainAfter;
        if (!t->documentKnown() && !(justAsked && !everyPage)) fetchDocument(id);
        t = find(id);
        if (!t || !t->hasOpener()) continue;
        fetchWindows(id);
        t = find(id);
        if (t && heldBack(*t, now)) settling = true;
    }
    if (!settling || !QCoreApplication::instance()) return;
    if (!settleTimer_) {
        settleTimer_ = std::make_unique<QTimer>();
        settleTimer_->setSingleShot(true);
        settleTimer_->setInterval(kAskAgainAfter);
        QObject::connect(settleTimer_.get(), &QTimer::timeout, [this] { startFetches(false); });
    }
    if (!settleTimer_->isActive()) settleTimer_->start();
}

bool BrowserLink::settled(const PageTarget& t) const {
    if (!t.hasOpener()) return true;
    if (!t.windowId) return false;
    if (!t.openerWindowId) {
        // An opener gone before its window was learnt: the page counts as a tab.
        if (t.openerWindowPending || !openerTarget(t).isEmpty()) return false;
        return true;
    }
    // A tab is no pop-up whatever its document.
    if (*t.windowId == *t.openerWindowId) return true;
    return t.documentKnown();
}

bool BrowserLink::heldBack(const PageTarget& t, SteadyClock::time_point now) const {
    return !settled(t) && now - t.urlSince < kSettleLimit;
}

std::vector<QString> BrowserLink::readyPages() const {
    std::vector<QString> pages;
    pages.reserve(order_.size());
    const auto now = SteadyClock::now();
    for (const QString& id : order_) {
        const PageTarget* t = find(id);
        // A page with no address yet is not ready; the next scan sees it.
        if (t && t->listable() && !heldBack(*t, now)) pages.push_back(id);
    }
    return pages;
}

void BrowserLink::onEvent(const QString& method, const QJsonObject& params, const QString&) {
    if (method == QLatin1String("Target.targetCreated") || method == QLatin1String("Target.targetInfoChanged")) {
        onTargetInfo(params.value("targetInfo").toObject());
    } else if (method == QLatin1String("Target.targetDestroyed")) {
        if (PageTarget* t = get(params.value("targetId").toString())) t->destroyed = true;
    } else if (method == QLatin1String("Target.detachedFromTarget")) {
        const QString session = params.value("sessionId").toString();
        for (auto& [id, t] : targets_) {
            if (t.sessionId == session) t.sessionId.clear();
        }
    }
}

void BrowserLink::onTargetInfo(const QJsonObject& info) {
    const QString id = info.value("targetId").toString();
    const QString type = info.value("type").toString();
    if (id.isEmpty()) return;
    if (type != QLatin1String("page")) {
        if (PageTarget* t = get(id)) t->destroyed = true;
        return;
    }
    auto [it, created] = targets_.try_emplace(id);
    PageTarget& t = it->second;
    if (created) {
        order_.push_back(id);
        t.createdAt = SteadyClock::now();
    }
    Text url = ToText(info.value("url").toString());
    if (url != t.url) {
        t.url = std::move(url);
        t.urlSince = SteadyClock::now();
    }
    // The opener's id goes once it closes; what opened the page stays known.
    const QString openerId = info.value("openerId").toString();
    if (!openerId.isEmpty()) t.openerId = openerId;
    const QString openerFrameId = info.value("openerFrameId").toString();
    if (!openerFrameId.isEmpty()) t.openerFrameId = openerFrameId;
    // Learn the windows while the opener is still there to be asked.
    if (t.hasOpener()) fetchWindows(id);
}

QString BrowserLink::openerTarget(const PageTarget& target) const {
    // A page's main frame has the page's own id.
    for (const QString& candidate : {target.openerId, target.openerFrameId}) {
        if (candidate.isEmpty()) continue;
        const PageTarget* o = find(candidate);
        if (o && !o->destroyed) return candidate;
    }
    return {};
}

void BrowserLink::fetchWindows(const QString& targetId) {
    PageTarget* t = get(targetId);
    if (!t || t->destroyed) return;
    if (!t->windowId && !t->windowPending) {
        t->windowPending = true;
        cdp_.send("Browser.getWindowForTarget", QJsonObject{{"targetId", targetId}}, {},
                  [this, targetId](const QJsonObject* r) {
                      PageTarget* t = get(targetId);
                      if (!t) return;
                      t->windowPending = false;
                      if (r && r->contains("windowId")) t->windowId = r->value("windowId").toInteger();
                  });
    }
    t = get(targetId);
    if (!t || t->openerWindowId || t->openerWindowPending) return;
    const QString opener = openerTarget(*t);
    if (opener.isEmpty()) return;
    t->openerWindowPending = true;
    cdp_.send("Browser.getWindowForTarget", QJsonObject{{"targetId", opener}}, {},
              [this, targetId](const QJsonObject* r) {
                  PageTarget* t = get(targetId);
                  if (!t) return;
                  t->openerWindowPending = false;
                  if (r && r->contains("windowId")) t->openerWindowId = r->value("windowId").toInteger();
              });
}

void BrowserLink::fetchDocument(const QString& targetId) {
    PageTarget* t = get(targetId);
    if (!t || t->destroyed || t->docPending) return;
    t->docPending = true;
    if (t->sessionId.isEmpty()) {
        cdp_.send("Target.attachToTarget", QJsonObject{{"targetId", targetId}, {"flatten", true}}, {},
                  [this, targetId](const QJsonObject* r) {
                      PageTarget* t = get(targetId);
                      if (!t) return;
                      t->docPending = false;
                      const QString session = r ? r->value("sessionId").toString() : QString();
                      if (session.isEmpty()) {
                          ++t->docAnswers;
                          t->docStalled = false;
                          return;
                      }
                      t->sessionId = session;
                      fetchDocument(targetId);
                  });
        return;
    }
    // The address comes back with the type, since the target may already
    // report a new address while the old document is still shown.
    const QJsonObject params{{"expression", "[document.contentType, location.href]"}, {"returnByValue", true}};
    t->docAskedUrl = t->url;
    t->docAskedAt = SteadyClock::now();
    cdp_.send("Runtime.evaluate", params, t->sessionId, [this, targetId](const QJsonObject* r) {
        PageTarget* t = get(targetId);
        if (!t) return;
        t->docPending = false;
        t->docStalled = false;
        ++t->docAnswers;
        const QJsonArray value = r ? r->value("result").toObject().value("value").toArray() : QJsonArray();
        if (!r || r->contains("exceptionDetails") || value.size() != 2) {
            if (!r) t->sessionId.clear();
            t->html.reset();
            return;
        }
        t->html = value.at(0).toString() == QLatin1String("text/html");
        const QString href = value.at(1).toString();
        // A page that failed to load shows the browser's own error document,
        // whose address never becomes the target's; it belongs to the address
        // asked about as long as the target has not moved on since.
        if (href.startsWith(QLatin1String("chrome-error:")) && t->url == t->docAskedUrl) {
            t->docUrl = t->docAskedUrl;
        } else {
            t->docUrl = ToText(href);
        }
    });
}

Result<bool> BrowserLink::htmlDocument(const QString& targetId) {
    PageTarget* t = get(targetId);
    if (!t) return Failure{};
    if (t->documentKnown()) return *t->html;
    if (t->destroyed || !cdp_.isOpen()) return Failure{};
    const std::uint64_t before = t->docAnswers;
    fetchDocument(targetId);
    // A page nobody opened is no pop-up whatever its document; its answer
    // is not worth holding the user-interface thread for, and comes with a
    // later scan.
    if (!t->hasOpener()) return Failure{};
    // A page stuck in a dialog answers nothing; one wait for it is enough.
    if (t->docStalled || documentWaitRanOut_) return Failure{};
    const bool answered = cdp_.waitUntil([&] {
        const PageTarget* p = find(targetId);
        return !p || p->docAnswers != before;
    });
    t = get(targetId);
    if (!t) return Failure{};
    if (!answered) {
        t->docStalled = true;
        documentWaitRanOut_ = true;
        return Failure{};
    }
    if (!t->html) return Failure{};
    return *t->html;
}

Result<bool> BrowserLink::ownWindow(const QString& targetId) {
    PageTarget* t = get(targetId);
    if (!t) return Failure{};
    if (!t->hasOpener()) return false;
    if (!(t->windowId && t->openerWindowId)) {
        if (t->destroyed || !cdp_.isOpen()) return Failure{};
        fetchWindows(targetId);
        const bool done = cdp_.waitUntil([&] {
            const PageTarget* p = find(targetId);
            return !p || (!p->windowPending && !p->openerWindowPending);
        });
        if (!done) {
            // The browser itself does not answer: take it as hung.
            cdp_.close();
            return Failure{};
        }
        t = get(targetId);
        if (!t) return Failure{};
        if (!t->windowId) return Failure{};
        if (!t->openerWindowId) return false;
    }
    return *t->windowId != *t->openerWindowId;
}

Status BrowserLink::close(const QString& targetId) {
    const PageTarget* t = find(targetId);
    if (!t) return Failure{};
    if (t->destroyed || t->closing) return Status::success();
    const auto sent = cdp_.send("Target.closeTarget", QJsonObject{{"targetId", targetId}}, {},
                                [this, targetId](const QJsonObject* result) {
                                    // Refused or unanswered: a later scan may try again.
                                    PageTarget* p = get(targetId);
                                    if (p && !(result && result->value("success").toBool(true))) p->closing = false;
                                });
    if (sent == 0) return Failure{};
    if (PageTarget* p = get(targetId)) p->closing = true;
    return Status::success();
}

}  // namespace tervalon::linux_layer
