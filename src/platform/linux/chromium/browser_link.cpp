#include "platform/linux/chromium/browser_link.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTimer>
#include <algorithm>

#include "platform/browsers/html_document.h"

namespace tervalon::linux_layer {

namespace {

constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{8000};
// Something not known yet (a document still loading, a lookup that failed)
// is asked about again after this long.
constexpr std::chrono::milliseconds kAskAgainAfter{40};
// How long a page opened by another may stay out of the collection while
// what a scan asks about it is still being learnt.
constexpr std::chrono::milliseconds kSettleLimit{2000};
// A scan waits for pages opened less than this long ago to become
// judgeable. The age is under one scan period, so no page makes more than
// one scan wait.
constexpr std::chrono::milliseconds kArrivalAge{300};
// Bounds on what a browser, or whatever answers in its place, can make the
// layer keep and send: a real one stays far below them. Every scan walks all
// the pages kept, and the turns between scans walk those still to be judged,
// so the number of pages is also what bounds how long a flood of new pop-ups
// can hold the window.
constexpr std::size_t kMaxPages = 10'000;
constexpr std::size_t kMaxRequestsWaiting = 256;

Text ToText(const QString& s) {
    return Text(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

}  // namespace

bool Judgeable(const PageTarget& t, bool openerOpen) {
    if (!t.hasOpener()) return true;
    if (!t.window.known()) return false;
    if (!t.openerWindow.known()) {
        // An opener gone before its window was learnt: the page counts as a tab.
        return !openerOpen && !t.openerWindow.asking();
    }
    // A tab is no pop-up whatever its document.
    if (t.window.value == t.openerWindow.value) return true;
    return t.documentKnown();
}

PageState Classify(const PageTarget& t, bool openerOpen, SteadyClock::time_point now) {
    if (t.destroyed || t.closing) return PageState::Hidden;
    const bool addressed = !t.url->empty();
    if (!t.hasOpener()) return addressed ? PageState::Ready : PageState::Hidden;
    if (addressed && Judgeable(t, openerOpen)) return PageState::Ready;
    if (now - t.createdAt < kArrivalAge) return PageState::Arriving;
    if (!addressed) return PageState::Hidden;
    // Past the limit the scanner's own rules for failed reads apply.
    return now - t.urlSince < kSettleLimit ? PageState::HeldBack : PageState::Ready;
}

BrowserLink::BrowserLink(std::filesystem::path userDataDir, std::chrono::milliseconds timeout)
    : dir_(std::move(userDataDir)), timeout_(timeout), cdp_(timeout), backoff_(kFirstRetry) {
    cdp_.setEventSink([this](const QString& method, const QJsonObject& params, const QString& sessionId) {
        onEvent(method, params, sessionId);
    });
    cdp_.setArrivalHandler([this] { between(); });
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

bool BrowserLink::mayAsk() const {
    return cdp_.waiting() < kMaxRequestsWaiting;
}

void BrowserLink::connect(SteadyClock::time_point deadline) {
    const auto now = SteadyClock::now();
    if (now < nextAttempt_) return;
    // The file outlives its browser; a refused connection is simply no browser.
    const auto endpoint = ChromiumBrowsers::endpoint(dir_);
    if (endpoint && cdp_.open(*endpoint, deadline)) {
        ++connectionSerial_;
        if (cdp_.call("Target.setDiscoverTargets", QJsonObject{{"discover", true}}, {}, deadline)) {
            backoff_ = kFirstRetry;
            return;
        }
        cdp_.close();
    }
    // Something that accepts but does not answer would otherwise cost a
    // wait at every scan.
    nextAttempt_ = now + backoff_;
    backoff_ = std::min(backoff_ * 2, kLongestRetry);
}

void BrowserLink::forgetGone() {
    // One pass, however many pages went at once.
    const auto gone = [](Targets::iterator it) { return it->second.destroyed; };
    std::erase_if(watched_, gone);
    std::erase_if(order_, [&](Targets::iterator it) {
        if (!gone(it)) return false;
        if (!it->second.sessionId.isEmpty()) sessions_.erase(it->second.sessionId);
        targets_.erase(it);
        return true;
    });
}

void BrowserLink::refresh(SteadyClock::time_point deadline) {
    scanDeadline_ = deadline;
    forgetGone();
    if (cdp_.isOpen()) cdp_.pump(deadline);
    if (!cdp_.isOpen()) {
        targets_.clear();
        order_.clear();
        watched_.clear();
        sessions_.clear();
        connect(deadline);
        if (!cdp_.isOpen()) return;
    }
    startFetches(true, false);
    awaitArrivals();
}

bool BrowserLink::openerOpen(const PageTarget& target) const {
    return !openerTarget(target).isEmpty();
}

PageState BrowserLink::stateOf(const PageTarget& target, SteadyClock::time_point now) const {
    return Classify(target, target.hasOpener() && openerOpen(target), now);
}

void BrowserLink::awaitArrivals() {
    // When the pages arriving now stop counting as arriving; a wait beyond
    // that would only wait for nothing.
    const auto arrivingUntil = [this] {
        const auto now = SteadyClock::now();
        SteadyClock::time_point until{};
        for (const auto it : watched_) {
            if (stateOf(it->second, now) == PageState::Arriving)
                until = std::max(until, it->second.createdAt + kArrivalAge);
        }
        return until;
    };
    const auto until = std::min(arrivingUntil(), scanDeadline_);
    if (until <= SteadyClock::now()) return;
    cdp_.waitUntil(
        [&] {
            // What arrives may be a page's address or an answer that leads
            // to the next question about it.
            startFetches(false, false);
            return arrivingUntil() <= SteadyClock::now();
        },
        until);
}

void BrowserLink::askAbout(Targets::iterator target, SteadyClock::time_point now) {
    const PageTarget& t = target->second;
    if (t.destroyed || t.closing) return;
    if (!t.url->empty() && !t.documentKnown() && t.document.due(now, kAskAgainAfter)) fetchDocument(target->first);
    if (t.hasOpener() && !(t.window.known() && t.openerWindow.known())) fetchWindows(target->first);
}

bool BrowserLink::startFetches(bool everyPage, bool announce) {
    const auto now = SteadyClock::now();
    if (everyPage) {
        for (const auto it : order_) askAbout(it, now);
    }
    bool announced = false;
    bool settling = false;
    std::erase_if(watched_, [&](Targets::iterator it) {
        PageTarget& t = it->second;
        if (t.destroyed || t.closing) {
            t.watched = false;
            return true;
        }
        if (!everyPage) askAbout(it, now);
        const PageState state = stateOf(t, now);
        if (state == PageState::Arriving || state == PageState::HeldBack) settling = true;
        if (t.url->empty() || !Judgeable(t, openerOpen(t))) return false;
        t.watched = false;
        if (announce && !t.announced) t.announced = announced = true;
        return true;
    });
    if (settling && QCoreApplication::instance()) {
        if (!settleTimer_) {
            settleTimer_ = std::make_unique<QTimer>();
            settleTimer_->setSingleShot(true);
            settleTimer_->setInterval(kAskAgainAfter);
            QObject::connect(settleTimer_.get(), &QTimer::timeout, [this] { between(); });
        }
        if (!settleTimer_->isActive()) settleTimer_->start();
    }
    return announced;
}

void BrowserLink::between() {
    if (startFetches(false, true) && readyHandler_) readyHandler_();
}

std::vector<QString> BrowserLink::readyPages() {
    std::vector<QString> pages;
    pages.reserve(order_.size());
    const auto now = SteadyClock::now();
    for (const auto it : order_) {
        if (stateOf(it->second, now) != PageState::Ready) continue;
        it->second.announced = true;
        pages.push_back(it->first);
    }
    return pages;
}

void BrowserLink::onEvent(const QString& method, const QJsonObject& params, const QString&) {
    if (method == QLatin1String("Target.targetCreated") || method == QLatin1String("Target.targetInfoChanged")) {
        onTargetInfo(params.value("targetInfo").toObject());
    } else if (method == QLatin1String("Target.targetDestroyed")) {
        if (PageTarget* t = get(params.value("targetId").toString())) t->destroyed = true;
    } else if (method == QLatin1String("Target.detachedFromTarget")) {
        const auto it = sessions_.find(params.value("sessionId").toString());
        if (it == sessions_.end()) return;
        if (PageTarget* t = get(it->second)) t->sessionId.clear();
        sessions_.erase(it);
    }
}

void BrowserLink::watch(Targets::iterator target) {
    if (target->second.watched) return;
    target->second.watched = true;
    watched_.push_back(target);
}

void BrowserLink::onTargetInfo(const QJsonObject& info) {
    const QString id = info.value("targetId").toString();
    const QString type = info.value("type").toString();
    if (id.isEmpty()) return;
    if (type != QLatin1String("page")) {
        if (PageTarget* t = get(id)) t->destroyed = true;
        return;
    }
    const auto now = SteadyClock::now();
    auto it = targets_.find(id);
    if (it == targets_.end()) {
        if (targets_.size() >= kMaxPages) return;
        it = targets_.try_emplace(id).first;
        it->second.createdAt = now;
        order_.push_back(it);
    }
    PageTarget& t = it->second;
    Text url = ToText(info.value("url").toString());
    if (url != *t.url) {
        t.url = std::make_shared<const Text>(std::move(url));
        t.urlSince = now;
    }
    // The opener's id goes once it closes; what opened the page stays known.
    const QString openerId = info.value("openerId").toString();
    if (!openerId.isEmpty()) t.openerId = openerId;
    const QString openerFrameId = info.value("openerFrameId").toString();
    if (!openerFrameId.isEmpty()) t.openerFrameId = openerFrameId;
    if (!t.hasOpener()) return;
    // A new address wants a new judgement.
    if (!Judgeable(t, openerOpen(t)) || t.url->empty()) watch(it);
    // Learn the windows while the opener is still there to be asked.
    fetchWindows(id);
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
    const auto now = SteadyClock::now();
    const auto learn = [this, targetId](Lookup<std::int64_t> PageTarget::*lookup) {
        return [this, targetId, lookup](const QJsonObject* r) {
            PageTarget* t = get(targetId);
            if (!t) return;
            const auto now = SteadyClock::now();
            if (r && r->contains("windowId")) {
                (t->*lookup).learn(r->value("windowId").toInteger(), now);
            } else {
                (t->*lookup).fail(now);
            }
        };
    };
    if (!t->window.known() && t->window.due(now, kAskAgainAfter) && mayAsk()) {
        t->window.ask(now);
        cdp_.send("Browser.getWindowForTarget", QJsonObject{{"targetId", targetId}}, {}, learn(&PageTarget::window));
    }
    if (t->openerWindow.known() || !t->openerWindow.due(now, kAskAgainAfter) || !mayAsk()) return;
    const QString opener = openerTarget(*t);
    if (opener.isEmpty()) return;
    t->openerWindow.ask(now);
    cdp_.send("Browser.getWindowForTarget", QJsonObject{{"targetId", opener}}, {}, learn(&PageTarget::openerWindow));
}

void BrowserLink::fetchDocument(const QString& targetId) {
    PageTarget* t = get(targetId);
    if (!t || t->destroyed || t->document.asking() || !mayAsk()) return;
    t->document.ask(SteadyClock::now());
    if (!t->sessionId.isEmpty()) {
        evaluateDocument(targetId);
        return;
    }
    cdp_.send("Target.attachToTarget", QJsonObject{{"targetId", targetId}, {"flatten", true}}, {},
              [this, targetId](const QJsonObject* r) {
                  PageTarget* t = get(targetId);
                  if (!t) return;
                  const QString session = r ? r->value("sessionId").toString() : QString();
                  if (session.isEmpty()) {
                      t->document.fail(SteadyClock::now());
                      return;
                  }
                  t->sessionId = session;
                  sessions_[session] = targetId;
                  evaluateDocument(targetId);
              });
}

void BrowserLink::evaluateDocument(const QString& targetId) {
    const PageTarget* t = find(targetId);
    if (!t) return;
    // The address comes back with the type, since the target may already
    // report a new address while the old document is still shown.
    const QJsonObject params{{"expression", "[document.contentType, location.href]"}, {"returnByValue", true}};
    const SharedText askedFor = t->url;
    cdp_.send("Runtime.evaluate", params, t->sessionId, [this, targetId, askedFor](const QJsonObject* r) {
        PageTarget* t = get(targetId);
        if (!t) return;
        const auto now = SteadyClock::now();
        const QJsonArray value = r ? r->value("result").toObject().value("value").toArray() : QJsonArray();
        if (!r || r->contains("exceptionDetails") || value.size() != 2) {
            if (!r && !t->sessionId.isEmpty()) {
                sessions_.erase(t->sessionId);
                t->sessionId.clear();
            }
            t->document.fail(now);
            return;
        }
        const QString href = value.at(1).toString();
        // A page that failed to load shows the browser's own error document,
        // whose address never becomes the target's; it belongs to the address
        // asked about as long as the target has not moved on since.
        SharedText shown = href.startsWith(QLatin1String("chrome-error:")) && *t->url == *askedFor
                               ? askedFor
                               : std::make_shared<const Text>(ToText(href));
        t->document.learn({browsers::IsHtmlMediaType(value.at(0).toString().toStdString()), std::move(shown)}, now);
    });
}

Result<bool> BrowserLink::htmlDocument(const QString& targetId) {
    PageTarget* t = get(targetId);
    if (!t) return Failure{};
    if (t->documentKnown()) return t->document.value.html;
    if (t->destroyed || !cdp_.isOpen()) return Failure{};
    const auto now = SteadyClock::now();
    if (t->document.due(now, kAskAgainAfter)) fetchDocument(targetId);
    // A page nobody opened is no pop-up whatever its document: its answer is
    // not worth holding the window for, and comes with a later scan. Nor is
    // one of a page that has not answered for longer than a scan may wait
    // (stuck in a dialog, say).
    t = get(targetId);
    if (!t->hasOpener() || (t->document.asking() && now - t->document.since > timeout_)) return Failure{};
    cdp_.waitUntil(
        [&] {
            const PageTarget* p = find(targetId);
            return !p || !p->document.asking();
        },
        scanDeadline_);
    t = get(targetId);
    // What the page shows now, even when its address has moved on since.
    if (!t || !t->document.known()) return Failure{};
    return t->document.value.html;
}

Result<bool> BrowserLink::ownWindow(const QString& targetId) {
    PageTarget* t = get(targetId);
    if (!t) return Failure{};
    if (!t->hasOpener()) return false;
    if (!(t->window.known() && t->openerWindow.known())) {
        if (t->destroyed || !cdp_.isOpen()) return Failure{};
        fetchWindows(targetId);
        cdp_.waitUntil(
            [&] {
                const PageTarget* p = find(targetId);
                return !p || (!p->window.asking() && !p->openerWindow.asking());
            },
            scanDeadline_);
        t = get(targetId);
        if (!t || !t->window.known() || t->openerWindow.asking()) return Failure{};
        // The opener's window could not be learnt (it has closed): a tab.
        if (!t->openerWindow.known()) return false;
    }
    return t->window.value != t->openerWindow.value;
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
