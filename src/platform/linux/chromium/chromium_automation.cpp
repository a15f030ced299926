/*
 * Turns the ready pages of the browser links into handles, and answers later questions by looking
 * the page up again from its handle. An enumeration refreshes the links, forgets pages that are
 * gone and gives each ready page a serial; the window, document and script-window handles of one
 * page share that serial and differ only in kind. A handle whose page or connection has gone finds
 * nothing, so the call fails instead of reaching another page. Pages hold bare pointers to links
 * owned here, so they must be purged whenever the list of links changes.
 */
#include "platform/linux/chromium/chromium_automation.h"

#include <QTimer>
#include <algorithm>

namespace tervalon::linux_layer {

namespace {
// The list of browsers changes rarely; reading it at every scan would be waste.
constexpr std::chrono::seconds kDirectoryCheckPeriod{2};

}  // namespace

ChromiumAutomation::ChromiumAutomation()
    : ChromiumAutomation([browsers = ChromiumBrowsers()] { return browsers.userDataDirs(); }) {}

ChromiumAutomation::ChromiumAutomation(DirectoryList directories, std::chrono::milliseconds timeout)
    : directories_(std::move(directories)), timeout_(timeout) {}

ChromiumAutomation::~ChromiumAutomation() = default;

// The kind is compared first because one serial serves several kinds: a document handle passed as
// a window is refused although its serial is in the map. The pointer leads into pages_, where
// entries keep their place, so it outlives additions by serialFor() until this entry is erased.
const ChromiumAutomation::Page* ChromiumAutomation::page(ObjectRef ref, Kind kind) const {
    if (KindOf(ref) != kind) return nullptr;
    auto it = pages_.find(SerialOf(ref));
    if (it == pages_.end()) return nullptr;
    return target(it->second) ? &it->second : nullptr;
}

const PageTarget* ChromiumAutomation::target(const Page& page) const {
    // A handle from before a reconnection names nothing any more.
    if (page.link->connectionSerial() != page.connection) return nullptr;
    // This follows the link pointer, so the link must still exist; forgetGonePages() makes sure of
    // that before it calls here.
    return page.link->find(page.targetId);
}

// A page keeps its serial from scan to scan while its connection lasts. After a reconnection the
// same target gets a new one: if it was 7 and nextSerial_ is 12, entry 7 goes and the page becomes
// 12. Serials only count up, so an old handle cannot come to name a newer page. Both maps must
// change together, or at() below would throw.
std::uint64_t ChromiumAutomation::serialFor(BrowserLink* link, const QString& targetId) {
    const auto key = std::make_pair(link, targetId);
    if (auto it = serials_.find(key); it != serials_.end()) {
        Page& p = pages_.at(it->second);
        if (p.connection == link->connectionSerial()) return it->second;
        // The page goes first: its serial is read through the iterator that the next line
        // invalidates.
        pages_.erase(it->second);
        serials_.erase(it);
    }
    const std::uint64_t serial = nextSerial_++;
    pages_[serial] = Page{link, link->connectionSerial(), targetId};
    serials_[key] = serial;
    return serial;
}

void ChromiumAutomation::refreshLinks(SteadyClock::time_point deadline) {
    const auto now = SteadyClock::now();
    // The check time starts at the clock's zero, so the first scan reads the list.
    if (now >= nextDirectoryCheck_) {
        nextDirectoryCheck_ = now + kDirectoryCheckPeriod;
        std::vector<std::filesystem::path> dirs = directories_();
        std::vector<std::unique_ptr<BrowserLink>> kept;
        for (const auto& dir : dirs) {
            // Links already moved to `kept` leave null pointers behind, hence the test of `l`. A
            // directory listed twice finds no link the second time, and the search of `kept` then
            // stops a second link from being made for it.
            auto same = std::find_if(links_.begin(), links_.end(), [&](const std::unique_ptr<BrowserLink>& l) {
                return l && l->userDataDir() == dir;
            });
            if (same != links_.end()) {
                kept.push_back(std::move(*same));
            } else if (std::none_of(kept.begin(), kept.end(), [&](const auto& l) { return l->userDataDir() == dir; })) {
                kept.push_back(std::make_unique<BrowserLink>(dir, timeout_));
                kept.back()->setReadyHandler([this] { pageReady(); });
            }
        }
        // Links whose directory is no longer listed are destroyed here. Their pages dangle until
        // forgetGonePages() runs below, so nothing may look up a page in between.
        links_ = std::move(kept);
    }
    // The links share one deadline: time spent on one is taken from those after it.
    for (auto& link : links_) link->refresh(deadline);
    forgetGonePages();
}

void ChromiumAutomation::forgetGonePages() {
    for (auto it = pages_.begin(); it != pages_.end();) {
        // The link is compared by address alone before target() follows the pointer. New links are
        // made while the old ones still exist, so a match cannot be a reused address.
        const bool linkKept = std::any_of(links_.begin(), links_.end(), [&](const std::unique_ptr<BrowserLink>& l) {
            return l.get() == it->second.link;
        });
        if (linkKept && target(it->second)) {
            ++it;
            continue;
        }
        serials_.erase(std::make_pair(it->second.link, it->second.targetId));
        it = pages_.erase(it);
    }
}

Result<ObjectRef> ChromiumAutomation::createShellWindows() {
    // Serial 0 is free for the collection because page serials start at 1.
    return MakeHandle(Kind::Collection, 0);
}

Result<ObjectRef> ChromiumAutomation::enumerate(ObjectRef shellWindows) {
    if (shellWindows != MakeHandle(Kind::Collection, 0)) return Failure{};
    refreshLinks(SteadyClock::now() + timeout_);
    // The list is fixed here; a page that closes during the enumeration is still handed out, and
    // calls on its handle then fail.
    std::vector<ObjectRef> windows;
    for (auto& link : links_) {
        for (const QString& id : link->readyPages())
            windows.push_back(MakeHandle(Kind::Window, serialFor(link.get(), id)));
    }
    return enumerations_.start(std::move(windows));
}

Result<std::optional<ObjectRef>> ChromiumAutomation::next(ObjectRef enumeration) {
    return enumerations_.next(enumeration);
}

void ChromiumAutomation::release(ObjectRef object) {
    // Page handles need no release: their entries go when the page or its connection does.
    enumerations_.release(object);
}

Result<ObjectRef> ChromiumAutomation::document(ObjectRef window) {
    if (!page(window, Kind::Window)) return Failure{};
    return MakeHandle(Kind::Document, SerialOf(window));
}

Result<bool> ChromiumAutomation::isHtmlDocument(ObjectRef document) {
    const Page* p = page(document, Kind::Document);
    if (!p) return Failure{};
    return p->link->htmlDocument(p->targetId);
}

Result<bool> ChromiumAutomation::menuBar(ObjectRef window) {
    const Page* p = page(window, Kind::Window);
    if (!p) return Failure{};
    // Tabs and windows share their browser's menu; a window of its own
    // opened by script is a bare pop-up window.
    auto own = p->link->ownWindow(p->targetId);
    if (!own) return Failure{};
    return !own.value();
}

Result<Variant> ChromiumAutomation::parentWindow(const Variant& document) {
    if (document.type != Variant::Type::Object) return Failure{};
    if (!page(document.object, Kind::Document)) return Failure{};
    return Variant::objectRef(MakeHandle(Kind::ScriptWindow, SerialOf(document.object)));
}

// Gives null for a page without an opener, the opener's own handle while its page is known, and
// otherwise a placeholder. The opener may get its serial here, before any enumeration has listed
// it.
Result<Variant> ChromiumAutomation::opener(const Variant& window) {
    if (window.type != Variant::Type::Object) return Failure{};
    const Page* p = page(window.object, Kind::ScriptWindow);
    if (!p) return Failure{};
    const PageTarget* t = target(*p);
    if (!t->hasOpener()) return Variant::null();
    BrowserLink* link = p->link;
    for (const QString& candidate : {t->openerId, t->openerFrameId}) {
        if (candidate.isEmpty()) continue;
        if (const PageTarget* o = link->find(candidate); o && !o->destroyed)
            return Variant::objectRef(MakeHandle(Kind::ScriptWindow, serialFor(link, candidate)));
    }
    // Opened by a page that has closed since: still an object, as the
    // script's own window.opener would be.
    return Variant::objectRef(MakeHandle(Kind::Opener, SerialOf(window.object)));
}

Result<SharedText> ChromiumAutomation::locationUrl(ObjectRef window) {
    const Page* p = page(window, Kind::Window);
    if (!p) return Failure{};
    return target(*p)->url;
}

Status ChromiumAutomation::quit(ObjectRef window) {
    const Page* p = page(window, Kind::Window);
    if (!p) return Failure{};
    return p->link->close(p->targetId);
}

void ChromiumAutomation::setPageReadyHandler(std::function<void()> handler) {
    pageReady_ = std::move(handler);
}

// Starting a running timer restarts it, so several pages that become ready in one turn of the
// event loop lead to one call of the handler.
void ChromiumAutomation::pageReady() {
    if (!pageReady_) return;
    if (!readyTimer_) {
        readyTimer_ = std::make_unique<QTimer>();
        readyTimer_->setSingleShot(true);
        readyTimer_->setInterval(0);
        QObject::connect(readyTimer_.get(), &QTimer::timeout, [this] {
            // Tested again, since the handler may have been cleared after the timer was started.
            if (pageReady_) pageReady_();
        });
    }
    readyTimer_->start();
}

}  // namespace tervalon::linux_layer
