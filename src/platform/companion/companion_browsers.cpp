/*
 * Serves window scans and requests to delete browsing data from a list of links, one per accepted
 * connection. Links report back through the callbacks in shared_, which put follow-up work off
 * until the reading that caused it is over. A scan takes a list of ready tabs in enumerate(), and
 * its handles carry a tab's serial, by which later calls find the link again. Closes asked for
 * during a scan are sent when the last enumeration is released, or earlier if a link must wait for
 * an answer. Deletions go out in request() under tickets that await() settles and then forgets.
 */
#include "platform/companion/companion_browsers.h"

#include <algorithm>
#include <cstdio>

namespace tervalon::companion {

namespace {
// A host says hello at once; a connection that does not is let go.
constexpr std::chrono::seconds kHelloLimit{5};

using browsers::KindOf;
using browsers::MakeHandle;
using browsers::SerialOf;
}  // namespace

CompanionBrowsers::CompanionBrowsers(std::unique_ptr<Transport> transport, std::chrono::milliseconds timeout,
                                     CompanionLimits limits)
    : transport_(std::move(transport)), timeout_(timeout) {
    shared_.limits = limits;
    // Called while a link is still reading. A handler run at once could start a scan and pump that
    // same link again, so it is posted, and the flag folds many reports into one call.
    shared_.pageReady = [this] {
        if (readyPosted_) return;
        readyPosted_ = true;
        transport_->later([this] {
            // Cleared before the handler runs, so that a page reported during it posts another
            // call.
            readyPosted_ = false;
            if (pageReady_) pageReady_();
        });
    };
    shared_.greeted = [this](CompanionLink& link) { greeted(link); };
    // A link may drop itself inside its own pump(); erasing it there would destroy the object
    // whose method is running.
    shared_.dropped = [this] {
        if (cleanupPosted_) return;
        cleanupPosted_ = true;
        transport_->later([this] {
            cleanupPosted_ = false;
            removeDropped();
        });
    };
}

CompanionBrowsers::~CompanionBrowsers() {
    // A link's destructor closes its channel and takes its addresses off the total in shared_, so
    // links must go before shared_ and the transport.
    links_.clear();
}

bool CompanionBrowsers::listen() {
    // Asking twice opens nothing new, while a failed attempt leaves the flag false and may be
    // repeated.
    if (listening_) return true;
    listening_ = transport_->listen([this](std::unique_ptr<Channel> channel) { accepted(std::move(channel)); });
    return listening_;
}

std::size_t CompanionBrowsers::browserCount() const {
    std::size_t n = 0;
    for (const auto& link : links_) n += link->connected() && link->greeted() ? 1 : 0;
    return n;
}

void CompanionBrowsers::accepted(std::unique_ptr<Channel> channel) {
    // Frees the places of ended and silent connections before the limit is checked.
    removeDropped();
    if (links_.size() >= shared_.limits.browsers) {
        std::fprintf(stderr, "tervalon: companion: keeps %zu browsers at most; refused a connection\n",
                     shared_.limits.browsers);
        channel->close();
        return;
    }
    links_.push_back(std::make_unique<CompanionLink>(std::move(channel), *transport_, shared_, timeout_));
}

void CompanionBrowsers::greeted(CompanionLink& link) {
    // The same browser connecting again replaces what it said before: the
    // same host connecting anew, or a new host after the old one ended (its
    // extension restarted). A host of that browser that still runs is the
    // companion of another of its profiles, whose windows are its own.
    const auto hostGone = [this](long pid) { return pid <= 0 || transport_->ended(pid); };
    // With hosts 410 and 420 both naming browser 400, both links stay while 410 runs; once 410 has
    // ended, a hello from 420 drops its link. Dropping does not erase, so this loop, and the
    // caller's link, stay valid.
    for (auto& other : links_) {
        if (other.get() != &link && other->greeted() && other->browserPid() == link.browserPid() &&
            other->browser() == link.browser() && other->extension() == link.extension() &&
            (other->peerPid() == link.peerPid() || hostGone(other->peerPid())))
            other->drop("replaced by a new connection of the same browser");
    }
}

void CompanionBrowsers::removeDropped() {
    const auto now = CompanionLink::Clock::now();
    for (auto& link : links_) {
        // No timer drives this: the limit is looked at when a connection comes, a scan starts or a
        // dropped link is cleaned up.
        if (link->connected() && !link->greeted() && now - link->acceptedAt() > kHelloLimit)
            link->drop("said no hello in time");
    }
    std::erase_if(links_, [](const std::unique_ptr<CompanionLink>& link) { return !link->connected(); });
}

CompanionLink* CompanionBrowsers::linkOf(ObjectRef ref, Kind kind) const {
    // One tab's handles differ only in kind: serial 7 gives 59 as a window, 60 as a document and
    // 61 as a script window. Without this check a document would pass for a window.
    if (KindOf(ref) != kind) return nullptr;
    for (const auto& link : links_) {
        // Serials come from one counter in shared_, so two links never hold the same one. A tab
        // that closed, or whose link dropped, is found nowhere and the caller fails.
        if (link->find(SerialOf(ref))) return link.get();
    }
    return nullptr;
}

Result<ObjectRef> CompanionBrowsers::createShellWindows() {
    // Needs no browser: with none connected the walk that follows is simply empty.
    return MakeHandle(Kind::Collection, 0);
}

Result<ObjectRef> CompanionBrowsers::enumerate(ObjectRef shellWindows) {
    if (shellWindows != MakeHandle(Kind::Collection, 0)) return Failure{};
    removeDropped();
    std::vector<ObjectRef> windows;
    const auto now = CompanionLink::Clock::now();
    for (auto& link : links_) {
        // What has come since the event loop last ran is part of the picture.
        link->pump();
        // Comes after pump(), to work on the current picture: it lets this scan wait for the
        // browser again and repeats questions about pop-ups still loading.
        link->startScan();
        for (std::uint64_t serial : link->readyPages(now)) windows.push_back(MakeHandle(Kind::Window, serial));
    }
    // The list is fixed from here on. A tab that closes during the walk is still handed out, and
    // calls on it then fail in linkOf().
    return enumerations_.start(std::move(windows));
}

Result<std::optional<ObjectRef>> CompanionBrowsers::next(ObjectRef enumeration) {
    return enumerations_.next(enumeration);
}

void CompanionBrowsers::release(ObjectRef object) {
    // Handles of other kinds own nothing and are ignored here, so releasing a window in mid-scan
    // does not send the closes early.
    enumerations_.release(object);
    // The scan is over: what it closed goes to each browser at once.
    if (enumerations_.idle()) {
        for (const auto& link : links_) link->flushCloses();
    }
}

Result<ObjectRef> CompanionBrowsers::document(ObjectRef window) {
    if (!linkOf(window, Kind::Window)) return Failure{};
    // Made from the window's serial without asking the browser; whether it is HTML is settled only
    // in isHtmlDocument().
    return MakeHandle(Kind::Document, SerialOf(window));
}

Result<bool> CompanionBrowsers::isHtmlDocument(ObjectRef document) {
    CompanionLink* link = linkOf(document, Kind::Document);
    if (!link) return Failure{};
    // May send a question and wait up to the timeout when the document is not known yet; without
    // an answer it fails rather than saying false.
    return link->html(SerialOf(document));
}

Result<bool> CompanionBrowsers::menuBar(ObjectRef window) {
    CompanionLink* link = linkOf(window, Kind::Window);
    if (!link) return Failure{};
    return link->menuBar(SerialOf(window));
}

Result<Variant> CompanionBrowsers::parentWindow(const Variant& document) {
    if (document.type != Variant::Type::Object || !linkOf(document.object, Kind::Document)) return Failure{};
    return Variant::objectRef(MakeHandle(Kind::ScriptWindow, SerialOf(document.object)));
}

Result<Variant> CompanionBrowsers::opener(const Variant& window) {
    if (window.type != Variant::Type::Object) return Failure{};
    CompanionLink* link = linkOf(window.object, Kind::ScriptWindow);
    if (!link) return Failure{};
    // An opener that has closed since is still an object, as the script's
    // own window.opener would be.
    const CompanionTab* tab = link->find(SerialOf(window.object));
    // Not null: linkOf() has just found this serial, and nothing was read in between.
    if (!tab->hasOpener) return Variant::null();
    // Carries the opened tab's own serial, not the opener's. It tells only that there is an
    // opener, and no lookup here takes this kind.
    return Variant::objectRef(MakeHandle(Kind::Opener, SerialOf(window.object)));
}

Result<SharedText> CompanionBrowsers::locationUrl(ObjectRef window) {
    CompanionLink* link = linkOf(window, Kind::Window);
    if (!link) return Failure{};
    return link->find(SerialOf(window))->url;
}

Status CompanionBrowsers::quit(ObjectRef window) {
    CompanionLink* link = linkOf(window, Kind::Window);
    if (!link) return Failure{};
    // Success means the close was queued or is already under way, not that the tab has gone.
    const Status closed = link->close(SerialOf(window));
    // Outside a scan no release() is due to send the queue, so it goes now.
    if (enumerations_.idle()) link->flushCloses();
    return closed;
}

std::vector<BrowserDataRequests::Connection> CompanionBrowsers::connections() {
    std::vector<Connection> found;
    for (const auto& link : links_) {
        // The pid in a hello is only the host's word, so a link counts once the system has
        // confirmed it as the host's parent.
        if (!link->connected() || !link->greeted() || !link->browserChecked()) continue;
        Connection c;
        c.browserPid = static_cast<long>(link->browserPid());
        c.family = link->browser() == "firefox" ? BrowserFamily::Firefox : BrowserFamily::Chromium;
        // Chromium names the extension by its origin, "chrome-extension://<id>/".
        std::string id = link->extension();
        constexpr std::string_view kOrigin = "chrome-extension://";
        if (id.starts_with(kOrigin)) id = id.substr(kOrigin.size(), id.find('/', kOrigin.size()) - kOrigin.size());
        c.extensionId = std::move(id);
        found.push_back(std::move(c));
    }
    return found;
}

std::vector<BrowserDataRequests::Ticket> CompanionBrowsers::request(long browserPid, TraceKind kind) {
    // Indexed by the value of TraceKind, so the order must match that enum.
    static const char* const kNames[] = {"cache", "cookies", "history", "typed"};
    std::vector<Ticket> tickets;
    for (const auto& link : links_) {
        // Several links can match, as profiles of one browser share its process; each gets its own
        // ticket.
        if (!link->connected() || !link->greeted() || !link->browserChecked() || link->browserPid() != browserPid)
            continue;
        const Ticket ticket = nextTicket_++;
        // A failed send uses up its number but returns no ticket, so await() never hears of it.
        if (!link->requestClear(ticket, kNames[static_cast<int>(kind)])) continue;
        clears_[ticket] = link.get();
        tickets.push_back(ticket);
    }
    return tickets;
}

std::vector<BrowserDataRequests::Outcome> CompanionBrowsers::await(const std::vector<Ticket>& tickets,
                                                                   std::chrono::steady_clock::time_point deadline) {
    // The stored pointer is compared with the links still in the list before it is used, since the
    // link may have been erased after request().
    auto holder = [&](Ticket ticket) -> CompanionLink* {
        const auto it = clears_.find(ticket);
        if (it == clears_.end()) return nullptr;
        for (const auto& link : links_) {
            if (link.get() == it->second) return link.get();
        }
        return nullptr;
    };
    std::vector<Outcome> outcomes(tickets.size(), Outcome::NoAnswer);
    std::vector<bool> settled(tickets.size(), false);
    // What came while the caller was busy (cleaning the other profiles, say)
    // came in time: it is read once before the deadline is looked at.
    bool read = false;
    for (;;) {
        std::vector<CompanionLink*> waiting;
        for (std::size_t i = 0; i < tickets.size(); ++i) {
            if (settled[i]) continue;
            CompanionLink* link = holder(tickets[i]);
            // A ticket not known here, or already awaited once, has no holder and also ends as
            // Refused.
            if (!link || !link->connected()) {
                outcomes[i] = Outcome::Refused;  // the connection went: it will not be done
                settled[i] = true;
            } else if (const auto answer = link->cleared(tickets[i])) {
                outcomes[i] = *answer ? Outcome::Deleted : Outcome::Refused;
                settled[i] = true;
            } else if (std::find(waiting.begin(), waiting.end(), link) == waiting.end()) {
                // Listed once even with several tickets open, so that its channel is waited on and
                // read once a round.
                waiting.push_back(link);
            }
        }
        // With the deadline already past on entry, the first round still reads, the second settles
        // what came, and only then does the loop end.
        if (waiting.empty() || (read && Clock::now() >= deadline)) break;
        if (read) {
            std::vector<Channel*> channels;
            for (const CompanionLink* link : waiting) channels.push_back(link->channel());
            transport_->wait(channels, deadline);
        }
        // Reading may drop a link but does not erase it, so the pointers in `waiting` hold; the
        // next round finds it disconnected.
        for (CompanionLink* link : waiting) link->pump();
        read = true;
    }
    // An answer after this is not waited for.
    for (const Ticket ticket : tickets) {
        // Tickets still open keep NoAnswer, and a reply that comes later is ignored by the link.
        if (CompanionLink* link = holder(ticket)) link->forgetClear(ticket);
        clears_.erase(ticket);
    }
    return outcomes;
}

}  // namespace tervalon::companion
