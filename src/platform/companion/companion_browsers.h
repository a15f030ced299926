#pragma once
// The browser automation port over the companion extension: every tab of
// every browser connected through its native host is one window of the
// collection. The hosts reach Tervalon through the system's transport, which
// only the user's own processes can use; a scan answers from the picture
// each browser keeps sending, and asks a browser only what that picture
// cannot tell, waiting briefly. The privacy cleaner asks the same browsers
// to delete their own traces.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/browser.h"
#include "platform/browsers/page_handles.h"
#include "platform/companion/companion_link.h"
#include "platform/companion/companion_transport.h"
#include "platform/profiles/browser_data_requests.h"

namespace tervalon::companion {

class CompanionBrowsers : public BrowserAutomation, public BrowserDataRequests {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{150};

    // Takes connections through `transport` once listen() is called; each
    // question for a browser waits at most `timeout`. A transport runs no
    // call it was given for later once it is gone.
    explicit CompanionBrowsers(std::unique_ptr<Transport> transport,
                               std::chrono::milliseconds timeout = kDefaultTimeout, CompanionLimits limits = {});
    ~CompanionBrowsers() override;
    CompanionBrowsers(const CompanionBrowsers&) = delete;
    CompanionBrowsers& operator=(const CompanionBrowsers&) = delete;

    // Opens the place where the hosts connect; connections are read from
    // the event loop.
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
    using Kind = browsers::HandleKind;
    // The link that holds the tab behind a handle of the given kind.
    CompanionLink* linkOf(ObjectRef ref, Kind kind) const;
    void accepted(std::unique_ptr<Channel> channel);
    void greeted(CompanionLink& link);
    // Removes links whose connection has gone or that never said hello.
    void removeDropped();

    std::unique_ptr<Transport> transport_;
    std::chrono::milliseconds timeout_;
    bool listening_ = false;
    CompanionLink::Shared shared_;
    std::vector<std::unique_ptr<CompanionLink>> links_;
    browsers::WindowEnumerations enumerations_;
    std::function<void()> pageReady_;
    // The link each clear was sent on.
    std::map<Ticket, const CompanionLink*> clears_;
    Ticket nextTicket_ = 1;
    // What happens while reading becomes a later call: the page-ready
    // handler, and removing links whose connection went.
    bool readyPosted_ = false;
    bool cleanupPosted_ = false;
};

}  // namespace tervalon::companion
