#pragma once
// One watched browser: its DevTools connection and the picture of its pages
// that the target events keep up to date, with what has been learnt about
// each page (its window, its document type) kept until it can have changed.
//
// What a scan needs to know about a page that another page opened is fetched
// as soon as the page appears, between scans when an event loop runs, and
// the page is left out of the collection until it can be judged (for a
// short while at most): the scanner takes a read that fails for a pop-up,
// so it must never be left to decide on a guess. A scan then answers from
// memory. The one thing it waits for, briefly, is a page opened a moment
// ago: the browser gives a new page its address some tens of milliseconds
// after the page itself, and a pop-up caught in between would otherwise stay
// open for a whole scan period. All the waits of one scan share one
// deadline.

#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/browser.h"
#include "platform/linux/chromium/cdp_connection.h"
#include "platform/result.h"
#include "platform/text.h"

class QTimer;

namespace tervalon::linux_layer {

// What is known of one thing asked about a page.
template <typename T>
struct Lookup {
    enum class Stage { NotAsked, Asking, Known, Failed };
    Stage stage = Stage::NotAsked;
    SteadyClock::time_point since{};  // when asked, or when answered
    T value{};                        // while Known

    bool known() const { return stage == Stage::Known; }
    bool asking() const { return stage == Stage::Asking; }
    // Whether it may be asked (again) now: never asked, or not asking and
    // the last answer came a while ago. A failure need not last, and what
    // is known may be for an address the page has left.
    bool due(SteadyClock::time_point now, std::chrono::milliseconds retry) const {
        return stage == Stage::NotAsked || (stage != Stage::Asking && now - since >= retry);
    }
    void ask(SteadyClock::time_point now) {
        stage = Stage::Asking;
        since = now;
    }
    void learn(T v, SteadyClock::time_point now) {
        stage = Stage::Known;
        value = std::move(v);
        since = now;
    }
    void fail(SteadyClock::time_point now) {
        stage = Stage::Failed;
        since = now;
    }
};

// A page's document type, for the address it was shown at.
struct DocumentType {
    bool html = false;
    SharedText url;
};

// A target of type "page"; other targets are not kept.
struct PageTarget {
    SharedText url = std::make_shared<const Text>();  // never null
    SteadyClock::time_point createdAt{};
    SteadyClock::time_point urlSince{};  // when the target took its current address
    QString openerId;                    // the page that opened this one, while it is open
    QString openerFrameId;               // the frame that opened this one, kept after it closed
    bool destroyed = false;              // gone, but still answered from memory until the next refresh
    // Asked to close and not refused: it is on its way out, however long the
    // browser takes to say it has gone, and no scan sees it again.
    bool closing = false;
    // Listed by a scan, or handed to the ready handler: either is once.
    bool announced = false;
    bool watched = false;  // in the list of opened pages still to be judged

    Lookup<std::int64_t> window;
    Lookup<std::int64_t> openerWindow;
    QString sessionId;  // attached for reading its document
    Lookup<DocumentType> document;

    bool hasOpener() const { return !openerId.isEmpty() || !openerFrameId.isEmpty(); }
    // Whether the document type known is that of the current address.
    bool documentKnown() const { return document.known() && *document.value.url == *url; }
};

// How a scan is to treat a page.
enum class PageState {
    Hidden,    // not in the collection: gone, on its way out, or with no address
    Arriving,  // opened by another a moment ago and not judgeable yet: a scan waits for it
    HeldBack,  // opened by another and not judgeable yet: left for a later scan
    Ready,     // in the collection
};

// Whether everything a scan asks about a page that another opened is known:
// its window and its opener's and, for a window of its own, its document
// type at its current address. `openerOpen` tells whether the opener's
// window can still be learnt.
bool Judgeable(const PageTarget& page, bool openerOpen);
PageState Classify(const PageTarget& page, bool openerOpen, SteadyClock::time_point now);

class BrowserLink {
public:
    // `timeout` is the longest any one scan waits on this browser.
    BrowserLink(std::filesystem::path userDataDir, std::chrono::milliseconds timeout);
    ~BrowserLink();
    BrowserLink(const BrowserLink&) = delete;
    BrowserLink& operator=(const BrowserLink&) = delete;

    const std::filesystem::path& userDataDir() const { return dir_; }
    bool connected() const { return cdp_.isOpen(); }
    // Increases each time a new connection is made, so handles from an
    // earlier one can be told apart.
    std::uint64_t connectionSerial() const { return connectionSerial_; }
    // Called when a page that another opened can be judged before the next
    // scan, once per page: from the link's own event handlers, never from
    // inside one of its calls. It must not destroy the link.
    void setReadyHandler(std::function<void()> handler) { readyHandler_ = std::move(handler); }

    // Starts a scan whose waits all end by `deadline`: reconnects when due,
    // forgets pages that are gone, reads what has arrived, asks what is not
    // known yet and waits for pages that are arriving.
    void refresh(SteadyClock::time_point deadline);

    // Pages in the collection, in the order they appeared.
    std::vector<QString> readyPages();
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
    void connect(SteadyClock::time_point deadline);
    void forgetGone();
    void onEvent(const QString& method, const QJsonObject& params, const QString& sessionId);
    void onTargetInfo(const QJsonObject& info);
    using Targets = std::map<QString, PageTarget>;
    void watch(Targets::iterator target);
    // Whether the opener's window can still be learnt.
    bool openerOpen(const PageTarget& target) const;
    PageState stateOf(const PageTarget& target, SteadyClock::time_point now) const;
    // Asks what is not known yet about one page.
    void askAbout(Targets::iterator target, SteadyClock::time_point now);
    // Asks what is not known yet: about every page at a scan, about the
    // watched pages (opened by others, not judged yet) in between. Watched
    // pages that can be judged now leave the list; with `announce`, whether
    // any of them is to be handed to the ready handler.
    bool startFetches(bool everyPage, bool announce);
    // Between scans: asks, and hands newly judgeable pages to the handler.
    void between();
    // Reads what the browser says until no page is arriving, or the deadline.
    void awaitArrivals();
    void fetchDocument(const QString& targetId);
    void evaluateDocument(const QString& targetId);
    void fetchWindows(const QString& targetId);
    QString openerTarget(const PageTarget& target) const;
    // Whether another request may be sent now: a browser that does not
    // answer, or a page picture a hostile peer made huge, must not make the
    // layer send without end.
    bool mayAsk() const;

    std::filesystem::path dir_;
    std::chrono::milliseconds timeout_;
    CdpConnection cdp_;
    // The lists hold the pages themselves, not their ids, so that walking
    // them costs no lookups however many pages a browser has.
    Targets targets_;
    std::vector<Targets::iterator> order_;
    std::vector<Targets::iterator> watched_;  // pages opened by others, not judged yet
    std::map<QString, QString> sessions_;     // session id -> target id
    std::uint64_t connectionSerial_ = 0;
    SteadyClock::time_point scanDeadline_{};  // the current scan's, for all its waits
    SteadyClock::time_point nextAttempt_{};
    std::chrono::milliseconds backoff_;
    std::function<void()> readyHandler_;
    // Asks again for documents still loading, between scans.
    std::unique_ptr<QTimer> settleTimer_;
};

}  // namespace tervalon::linux_layer
