#pragma once
// The browser automation port over the companion extension: every tab of
// every browser connected through its native host is one window of the
// collection. The hosts reach Tervalon through a socket that only the user
// can open; a scan answers from the picture each browser keeps sending, and
// asks a browser only what that picture cannot tell, waiting briefly. The
// privacy cleaner asks the same browsers to delete their own traces.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/browser.h"
#include "platform/browsers/page_handles.h"
#include "platform/linux/companion/companion_link.h"
#include "platform/profiles/browser_data_requests.h"

class QSocketNotifier;
class QTimer;

namespace tervalon::linux_layer {

using browsers::HandleKind;
using browsers::KindOf;
using browsers::MakeHandle;
using browsers::SerialOf;
using browsers::WindowEnumerations;

class CompanionAutomation : public BrowserAutomation, public BrowserDataRequests {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{150};

    // Listens at `socketPath` once listen() is called; each question for a
    // browser waits at most `timeout`.
    explicit CompanionAutomation(std::string socketPath, std::chrono::milliseconds timeout = kDefaultTimeout,
                                 CompanionLimits limits = {});
    ~CompanionAutomation() override;
    CompanionAutomation(const CompanionAutomation&) = delete;
    CompanionAutomation& operator=(const CompanionAutomation&) = delete;

    // Opens the socket, replacing one a previous run left; needs the
    // application object, as connections are read from its event loop.
    bool listen();
    // Browsers connected and greeted.
    std::size_t browserCount() const;

    Result<ObjectRef> createShellWindows() override;
    Result<ObjectRef> enumerate(ObjectRef shellWindows) override;
    Result<std::optional<ObjectRef>> next(ObjectRef enumeration) override;
    void release(ObjectRef object) override;
    Result<ObjectRef> document(ObjectRef window) override;
    Result<bool> isHtmlDocument(ObjectRef document) override;
    Result<bool> menuBar(ObjectRef window) override;
    Result<Variant> parentWindow(const Variant& document) override;
    Result<Variant> opener(const Variant& window) override;
    Result<SharedText> locationUrl(ObjectRef window) override;
    Status quit(ObjectRef window) override;
    void setPageReadyHandler(std::function<void()> handler) override { pageReady_ = std::move(handler); }

    // Browsers greeted on a connection whose host the system confirms the
    // browser started.
    std::vector<Connection> connections() override;
    std::vector<Ticket> request(long browserPid, TraceKind kind) override;
    std::vector<Outcome> await(const std::vector<Ticket>& tickets,
                               std::chrono::steady_clock::time_point deadline) override;

private:
    using Kind = HandleKind;
    // The link that holds the tab behind a handle of the given kind.
    CompanionLink* linkOf(ObjectRef ref, Kind kind) const;
    void accept();
    void greeted(CompanionLink& link);
    // Removes links whose connection has gone or that never said hello.
    void removeDropped();

    std::string path_;
    std::chrono::milliseconds timeout_;
    int listenFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    CompanionLink::Shared shared_;
    std::vector<std::unique_ptr<CompanionLink>> links_;
    WindowEnumerations enumerations_;
    std::function<void()> pageReady_;
    // The link each clear was sent on.
    std::map<Ticket, const CompanionLink*> clears_;
    Ticket nextTicket_ = 1;
    // Turn what happens while reading into later calls: the page-ready
    // handler, and removing links whose connection went.
    std::unique_ptr<QTimer> readyTimer_;
    std::unique_ptr<QTimer> cleanupTimer_;
};

}  // namespace tervalon::linux_layer
