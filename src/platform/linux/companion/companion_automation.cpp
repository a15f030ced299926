/*
 * Accepts companion hosts on a Unix socket and presents the tabs they report as windows of one
 * collection. Each accepted connection becomes a link that keeps its own picture of a browser; a
 * handle carries a kind and a tab's serial, and each call finds the link that holds that serial.
 * Links report back through hooks in shared state, which start zero-length timers, so that no link
 * is destroyed while its own code is running. Requests to delete browsing data are numbered by
 * tickets, sent first and then waited for together until a deadline.
 */
#include "platform/linux/companion/companion_automation.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tervalon::linux_layer {

namespace {
// Connections taken per turn of the event loop.
constexpr int kAcceptsPerTurn = 16;
// A host says hello at once; a connection that does not is let go.
constexpr std::chrono::seconds kHelloLimit{5};
}  // namespace

// The hooks may run deep inside a link's reading code, so they only start single-shot timers; many
// events in one turn of the event loop become one call. The timers exist only once listen() has
// succeeded, hence the null checks.
CompanionAutomation::CompanionAutomation(std::string socketPath, std::chrono::milliseconds timeout,
                                         CompanionLimits limits)
    : path_(std::move(socketPath)), timeout_(timeout) {
    shared_.limits = limits;
    shared_.pageReady = [this] {
        if (readyTimer_ && !readyTimer_->isActive()) readyTimer_->start();
    };
    shared_.greeted = [this](CompanionLink& link) { greeted(link); };
    shared_.dropped = [this] {
        if (cleanupTimer_ && !cleanupTimer_->isActive()) cleanupTimer_->start();
    };
}

CompanionAutomation::~CompanionAutomation() {
    // The watch goes before the descriptor it watches. The socket file is removed only if this
    // object was listening, so an instance that never got that far leaves the path alone.
    notifier_.reset();
    links_.clear();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
}

bool CompanionAutomation::listen() {
    if (listenFd_ >= 0) return true;
    sockaddr_un address{};
    // The path needs room for its terminating zero: with the 108 bytes Linux gives sun_path, 107
    // characters is the longest that fits.
    if (path_.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    // Only the running instance listens, so a socket file still there is
    // a dead instance's.
    ::unlink(path_.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // The socket file takes its mode from the umask at bind(), so 077 keeps other users out from
    // the moment the file exists. The mask belongs to the whole process and is put back at once.
    const mode_t old = umask(077);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(old);
    if (!bound || ::listen(fd, 16) != 0) {
        // The message is printed before close(), which could overwrite errno.
        std::fprintf(stderr, "tervalon: companion: cannot listen at %s: %s\n", path_.c_str(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { accept(); });
    readyTimer_ = std::make_unique<QTimer>();
    readyTimer_->setSingleShot(true);
    readyTimer_->setInterval(0);
    QObject::connect(readyTimer_.get(), &QTimer::timeout, [this] {
        if (pageReady_) pageReady_();
    });
    cleanupTimer_ = std::make_unique<QTimer>();
    cleanupTimer_->setSingleShot(true);
    cleanupTimer_->setInterval(0);
    QObject::connect(cleanupTimer_.get(), &QTimer::timeout, [this] { removeDropped(); });
    return true;
}

// A connection counts from its hello until it closes; a closed link may still be in the list,
// waiting to be removed.
std::size_t CompanionAutomation::browserCount() const {
    std::size_t n = 0;
    for (const auto& link : links_) n += link->connected() && link->greeted() ? 1 : 0;
    return n;
}

void CompanionAutomation::accept() {
    // The listening socket does not block, so the loop ends early when nobody is waiting.
    // Connections beyond the sixteenth keep the descriptor readable and wake the notifier again
    // next turn.
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // What a browser shows is the user's own business.
        ucred peer{};
        socklen_t length = sizeof peer;
        // The kernel supplies these credentials, not the peer, so the pid handed to the link below
        // is one the host cannot make up.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
            std::fprintf(stderr, "tervalon: companion: refused a connection from another user\n");
            ::close(fd);
            continue;
        }
        // Closed and silent links give up their places before the limit is tested, so a browser
        // that reconnects is not refused because of its own dead connection.
        removeDropped();
        if (links_.size() >= shared_.limits.browsers) {
            std::fprintf(stderr, "tervalon: companion: keeps %zu browsers at most; refused a connection\n",
                         shared_.limits.browsers);
            ::close(fd);
            continue;
        }
        links_.push_back(std::make_unique<CompanionLink>(fd, peer.pid, shared_, timeout_));
    }
}

void CompanionAutomation::greeted(CompanionLink& link) {
    // The same browser connecting again replaces what it said before: the
    // same host connecting anew, or a new host after the old one ended (its
    // extension restarted). A host of that browser that still runs is the
    // companion of another of its profiles, whose windows are its own.
    const auto hostGone = [](long pid) { return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH); };
    // Dropping closes the connection but leaves the object in the list, so this loop and the link
    // that is calling stay valid; the cleanup timer removes it later.
    for (auto& other : links_) {
        if (other.get() != &link && other->greeted() && other->browserPid() == link.browserPid() &&
            other->browser() == link.browser() && other->extension() == link.extension() &&
            (other->peerPid() == link.peerPid() || hostGone(other->peerPid())))
            other->drop("replaced by a new connection of the same browser");
    }
}

// This destroys links and must not be called from within one. The hello limit is tested only when
// this runs: on a new connection, at a scan or from the cleanup timer.
void CompanionAutomation::removeDropped() {
    const auto now = CompanionLink::Clock::now();
    for (auto& link : links_) {
        if (link->connected() && !link->greeted() && now - link->acceptedAt() > kHelloLimit)
            link->drop("said no hello in time");
    }
    std::erase_if(links_, [](const std::unique_ptr<CompanionLink>& link) { return !link->connected(); });
}

// Serials come from one counter shared by all links, so at most one link can hold a given serial.
// Null means the wrong kind of handle, or a tab that has gone since the handle was made.
CompanionLink* CompanionAutomation::linkOf(ObjectRef ref, Kind kind) const {
    if (KindOf(ref) != kind) return nullptr;
    for (const auto& link : links_) {
        if (link->find(SerialOf(ref))) return link.get();
    }
    return nullptr;
}

// The collection has no state of its own; serial 0 stands for it, and enumerate() accepts exactly
// this handle.
Result<ObjectRef> CompanionAutomation::createShellWindows() {
    return MakeHandle(Kind::Collection, 0);
}

Result<ObjectRef> CompanionAutomation::enumerate(ObjectRef shellWindows) {
    if (shellWindows != MakeHandle(Kind::Collection, 0)) return Failure{};
    removeDropped();
    std::vector<ObjectRef> windows;
    const auto now = CompanionLink::Clock::now();
    // Reading here may close this link or, through a hello, another one. The list stays as it is
    // meanwhile, and a closed link has an empty picture and so adds no pages.
    for (auto& link : links_) {
        // What has come since the event loop last ran is part of the picture.
        link->pump();
        link->startScan();
        for (std::uint64_t serial : link->readyPages(now)) windows.push_back(MakeHandle(Kind::Window, serial));
    }
    // The enumeration works on the list made here; tabs that come or go later do not change it, so
    // a handle from it may already be stale when used.
    return enumerations_.start(std::move(windows));
}

Result<std::optional<ObjectRef>> CompanionAutomation::next(ObjectRef enumeration) {
    return enumerations_.next(enumeration);
}

void CompanionAutomation::release(ObjectRef object) {
    enumerations_.release(object);
}

// A window, its document, its script window and its opener share one serial and differ only in
// kind, so moving between them needs no table.
Result<ObjectRef> CompanionAutomation::document(ObjectRef window) {
    if (!linkOf(window, Kind::Window)) return Failure{};
    return MakeHandle(Kind::Document, SerialOf(window));
}

Result<bool> CompanionAutomation::isHtmlDocument(ObjectRef document) {
    CompanionLink* link = linkOf(document, Kind::Document);
    if (!link) return Failure{};
    return link->html(SerialOf(document));
}

Result<bool> CompanionAutomation::menuBar(ObjectRef window) {
    CompanionLink* link = linkOf(window, Kind::Window);
    if (!link) return Failure{};
    return link->menuBar(SerialOf(window));
}

Result<Variant> CompanionAutomation::parentWindow(const Variant& document) {
    if (document.type != Variant::Type::Object || !linkOf(document.object, Kind::Document)) return Failure{};
    return Variant::objectRef(MakeHandle(Kind::ScriptWindow, SerialOf(document.object)));
}

Result<Variant> CompanionAutomation::opener(const Variant& window) {
    if (window.type != Variant::Type::Object) return Failure{};
    CompanionLink* link = linkOf(window.object, Kind::ScriptWindow);
    if (!link) return Failure{};
    // An opener that has closed since is still an object, as the script's
    // own window.opener would be.
    const CompanionTab* tab = link->find(SerialOf(window.object));
    if (!tab->hasOpener) return Variant::null();
    return Variant::objectRef(MakeHandle(Kind::Opener, SerialOf(window.object)));
}

Result<SharedText> CompanionAutomation::locationUrl(ObjectRef window) {
    CompanionLink* link = linkOf(window, Kind::Window);
    if (!link) return Failure{};
    return link->find(SerialOf(window))->url;
}

// Success means the browser has been told to close the tab, not that the tab is gone.
Status CompanionAutomation::quit(ObjectRef window) {
    CompanionLink* link = linkOf(window, Kind::Window);
    if (!link) return Failure{};
    return link->close(SerialOf(window));
}

std::vector<BrowserDataRequests::Connection> CompanionAutomation::connections() {
    std::vector<Connection> found;
    for (const auto& link : links_) {
        if (!link->connected() || !link->greeted() || !link->browserChecked()) continue;
        Connection c;
        c.browserPid = static_cast<long>(link->browserPid());
        // Every browser that does not call itself "firefox" is treated as Chromium.
        c.family = link->browser() == QLatin1String("firefox") ? BrowserFamily::Firefox : BrowserFamily::Chromium;
        // Chromium names the extension by its origin, "chrome-extension://<id>/".
        QString id = link->extension();
        if (id.startsWith(QLatin1String("chrome-extension://"))) id = id.mid(19).section(QLatin1Char('/'), 0, 0);
        c.extensionId = id.toStdString();
        found.push_back(std::move(c));
    }
    return found;
}

// A browser with several profiles may have several links, so one call can give several tickets. An
// empty list means that nobody could be asked.
std::vector<BrowserDataRequests::Ticket> CompanionAutomation::request(long browserPid, TraceKind kind) {
    // Indexed by the value of TraceKind, so the order here must follow the order of that enum.
    static const char* const kNames[] = {"cache", "cookies", "history", "typed"};
    std::vector<Ticket> tickets;
    for (const auto& link : links_) {
        if (!link->connected() || !link->greeted() || !link->browserChecked() || link->browserPid() != browserPid)
            continue;
        const Ticket ticket = nextTicket_++;
        // If sending fails the ticket is never handed out; its number is just skipped.
        if (!link->requestClear(ticket, kNames[static_cast<int>(kind)])) continue;
        clears_[ticket] = link.get();
        tickets.push_back(ticket);
    }
    return tickets;
}

// Each round settles the tickets that have an answer or a lost connection, then polls the links
// still owing one. Only these links are read meanwhile; the event loop does not run.
std::vector<BrowserDataRequests::Outcome> CompanionAutomation::await(const std::vector<Ticket>& tickets,
                                                                     std::chrono::steady_clock::time_point deadline) {
    // The stored pointer may outlive its link, so it is only compared with the links that still
    // exist and never followed directly.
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
    for (;;) {
        std::vector<CompanionLink*> waiting;
        for (std::size_t i = 0; i < tickets.size(); ++i) {
            if (settled[i]) continue;
            CompanionLink* link = holder(tickets[i]);
            if (!link || !link->connected()) {
                outcomes[i] = Outcome::Refused;  // the connection went: it will not be done
                settled[i] = true;
            } else if (const auto answer = link->cleared(tickets[i])) {
                outcomes[i] = *answer ? Outcome::Deleted : Outcome::Refused;
                settled[i] = true;
            } else if (std::find(waiting.begin(), waiting.end(), link) == waiting.end()) {
                waiting.push_back(link);
            }
        }
        // Rounded up, so that the last 0.4 ms become a wait of 1 ms and not an end before the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (waiting.empty() || left.count() <= 0) break;
        std::vector<pollfd> fds;
        for (const CompanionLink* link : waiting)
            fds.push_back({link->fd(), static_cast<short>(POLLIN | (link->writing() ? POLLOUT : 0)), 0});
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        // A signal only starts another round, with the time left worked out afresh.
        if (ready < 0 && errno != EINTR) break;
        for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            if ((fds[i].revents & POLLOUT) != 0) waiting[i]->flush();
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) waiting[i]->pump();
        }
    }
    // An answer after this is not waited for.
    for (const Ticket ticket : tickets) {
        // Forgetting on both sides makes a late answer find no ticket, and keeps either map from
        // growing with unanswered requests.
        if (CompanionLink* link = holder(ticket)) link->forgetClear(ticket);
        clears_.erase(ticket);
    }
    return outcomes;
}

}  // namespace tervalon::linux_layer
