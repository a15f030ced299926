#pragma once
// One watched browser: its DevTools connection and the picture of its pages
// that the target events keep up to date, with what has been learnt about
// each page (its window, its document type) kept until it can have changed.
//
// What a scan needs to know about a page that another page opened is fetched
// as soon as the page appears, between scans when an event loop runs, and
// the page is left out of the collection until it is known (for a short
// while at most). A scan then answers from memory. The one thing it waits
// for, briefly, is a page opened a moment ago: the browser gives a new page
// its address some tens of milliseconds after the page itself, and a pop-up
// caught in between would otherwise stay open for a whole scan period.

#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/chromium/cdp_connection.h"
#include "platform/result.h"
#include "platform/text.h"

class QTimer;

namespace tervalon::linux_layer {

// A target of type "page"; other targets are not kept.
struct PageTarget {
    Text url;
    QString openerId;        // the page that opened this one, while it is open
    QString openerFrameId;   // the frame that opened this one, kept after it closed
    bool destroyed = false;  // gone, but still answered from memory until the next refresh
    // Asked to close and not refused: it is on its way out, however long the
    // browser takes to say it has gone, and no scan sees it again.
    bool closing = false;

    std::optional<std::int64_t> windowId;
    bool windowPending = false;
    std::optional<std::int64_t> openerWindowId;
    bool openerWindowPending = false;

    QString sessionId;
    bool docPending = false;       // attaching or evaluating
    bool docStalled = false;       // a wait for the pending answer already ran out
    std::uint64_t docAnswers = 0;  // counts answers, so a waiter sees a new one
    std::optional<bool> html;
    Text docUrl;       // the address the html answer belongs to
    Text docAskedUrl;  // the target's address when the document was last asked about
    SteadyClock::time_point docAskedAt{};
    SteadyClock::time_point urlSince{};  // when the target took its current address
    SteadyClock::time_point createdAt{};

    bool hasOpener() const { return !openerId.isEmpty() || !openerFrameId.isEmpty(); }
    // A page that a scan may list: open, not on its way out, with an address.
    bool listable() const { return !destroyed && !closing && !url.empty(); }
    // Whether the document type known is that of the current address.
    bool documentKnown() const { return html && docUrl == url; }
};

class BrowserLink {
public:
    BrowserLink(std::filesystem::path userDataDir, std::chrono::milliseconds timeout);
    ~BrowserLink();
    BrowserLink(const BrowserLink&) = delete;
    BrowserLink& operator=(const BrowserLink&) = delete;

    const std::filesystem::path& userDataDir() const { return dir_; }
    bool connected() const { return cdp_.isOpen(); }
    // Increases each time a new connection is made, so handles from an
    // earlier one can be told apart.
    std::uint64_t connectionSerial() const { return connectionSerial_; }

    // Reconnects when due, forgets pages that are gone, reads what has
    // arrived, and starts fetching what a scan will ask about new pages.
    void refresh();

    // Pages that have an address, in the order they appeared; a page opened
    // by another only once it is settled or the settle limit has passed.
    std::vector<QString> readyPages() const;
    const PageTarget* find(const QString& targetId) const;

    // Whether the page's document is an HTML document.
    Result<bool> htmlDocument(const QString& targetId);
    // Whether a page opened by script lives in a window other than its
    // opener's. False when the opener's window can no longer be learnt.
    Result<bool> ownWindow(const QString& targetId);
    // Asks the browser to close the page, without waiting.
    Status close(const QString& targetId);

private:
    PageTarget* get(const QString& targetId);
    void connect();
    void onEvent(const QString& method, const QJsonObject& params, const QString& sessionId);
    void onTargetInfo(const QJsonObject& info);
    // Asks for what is not known yet: about every page at a scan, about
    // pages opened by others in between.
    void startFetches(bool everyPage);
    // Whether everything a scan asks about the page is known.
    bool settled(const PageTarget& target) const;
    // A page opened by another that is not settled, for a short while at most.
    bool heldBack(const PageTarget& target, SteadyClock::time_point now) const;
    // A page opened by another a moment ago that a scan cannot judge yet.
    bool arriving(const PageTarget& target, SteadyClock::time_point now) const;
    // Reads what the browser says until no page is arriving, for a short
    // while at most.
    void awaitArrivals();
    void fetchDocument(const QString& targetId);
    void fetchWindows(const QString& targetId);
    QString openerTarget(const PageTarget& target) const;

    std::filesystem::path dir_;
    CdpConnection cdp_;
    std::map<QString, PageTarget> targets_;
    std::vector<QString> order_;
    std::uint64_t connectionSerial_ = 0;
    // Set when a wait for a document ran out; until the next refresh other
    // documents not yet known fail at once, so a busy browser costs a scan
    // one timeout, not one per page.
    bool documentWaitRanOut_ = false;
    SteadyClock::time_point nextAttempt_{};
    std::chrono::milliseconds backoff_;
    // Asks again for documents still loading, between scans.
    std::unique_ptr<QTimer> settleTimer_;
};

}  // namespace tervalon::linux_layer
