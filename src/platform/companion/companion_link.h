#pragma once
// One browser connected through the companion: the socket to its native
// host, and the picture of its windows and tabs that the extension's
// messages keep up to date. Everything here comes from outside: each message
// is checked, the picture is bounded, and a question for the browser waits
// a short while at most.
//
// A tab that another opened into a window of its own is held out of the
// collection until a scan can judge it (its document for the address it
// shows or is going to is known: the extension learns most from the
// response's headers, before the document commits), for a short while at
// most (longer while the browser says that document is still loading); once
// it can be judged the owner is told, so that a scan need not wait for the
// next tick.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/browser.h"
#include "platform/companion/companion_transport.h"
#include "platform/companion/json_message.h"
#include "platform/companion/message_frames.h"
#include "platform/result.h"

namespace tervalon::companion {

struct CompanionLimits {
    std::size_t browsers = 8;
    std::size_t pagesPerBrowser = 2000;
    std::size_t windowsPerBrowser = 2000;
    // Code units of address text kept for all browsers together: room for
    // eight of the longest addresses a browser allows.
    std::size_t addressUnits = 16 * 1024 * 1024;
};

struct CompanionTab {
    struct Document {
        SharedText url;  // the address the document was read at
        bool html = false;
        std::optional<bool> menubar;
    };

    std::int64_t id = 0;
    std::int64_t windowId = 0;
    SharedText url;
    // Opened by another tab's script; once known it stays known.
    bool hasOpener = false;
    std::optional<Document> document;
    // When it was told to close: on its way out from then, and not listed
    // again unless it is still there long after.
    std::optional<std::chrono::steady_clock::time_point> closeSent;
    std::chrono::steady_clock::time_point urlSince{};
    // Counts the addresses the tab has had, so that a question can name the
    // one it was asked at without keeping its text.
    std::uint64_t urlVersion = 0;
    // The last query about this tab, and the address it was asked at.
    std::int64_t query = 0;
    std::uint64_t queriedVersion = 0;
    // The browser said the document for this address has not come yet, and
    // when it was last asked or said so.
    bool loading = false;
    std::chrono::steady_clock::time_point askedAt{};
    // Since when it has been held out of the collection without a break,
    // whatever addresses it went to meanwhile; noted as it is looked at.
    mutable std::optional<std::chrono::steady_clock::time_point> heldSince;

    bool documentKnown() const;
};

class CompanionLink {
public:
    using Clock = std::chrono::steady_clock;

    // What the links of one layer share.
    struct Shared {
        CompanionLimits limits;
        std::uint64_t nextSerial = 1;
        std::size_t addressUnits = 0;
        // A tab opened by another can now be judged; called from reading,
        // never to be acted on at once.
        std::function<void()> pageReady;
        // The browser said who it is; the owner lets go of an older
        // connection of the same browser.
        std::function<void(CompanionLink&)> greeted;
        // The connection has gone; the owner removes the link later.
        std::function<void()> dropped;
    };

    // The connection of one native host; the transport made it.
    CompanionLink(std::unique_ptr<Channel> channel, Transport& transport, Shared& shared,
                  std::chrono::milliseconds timeout);
    ~CompanionLink();
    CompanionLink(const CompanionLink&) = delete;
    CompanionLink& operator=(const CompanionLink&) = delete;

    bool connected() const { return channel_ != nullptr; }
    bool greeted() const { return greeted_; }
    Clock::time_point acceptedAt() const { return acceptedAt_; }
    // What the hello said, as UTF-8.
    const std::string& browser() const { return browser_; }
    const std::string& extension() const { return extension_; }
    std::int64_t browserPid() const { return browserPid_; }
    // The native host at the other end of the connection.
    long peerPid() const { return peerPid_; }
    // Whether browserPid is the process that started the host at the other
    // end, as the system tells.
    bool browserChecked() const { return browserChecked_; }
    // Ends the connection with a line on stderr; the pages go with it.
    void drop(const std::string& why);

    // Reads what has arrived, a bounded amount at a time so that a flood
    // never holds the window up, and handles the whole messages in it.
    void pump();
    // Called as a scan starts: the one wait that may run out per scan, and
    // the tabs the browser said were still loading asked about again.
    void startScan();
    // The tabs a scan may list, in the order they appeared.
    std::vector<std::uint64_t> readyPages(Clock::time_point now) const;
    const CompanionTab* find(std::uint64_t serial) const;
    // Whether the tab shows an HTML document; asks the browser when that is
    // not known yet and the tab may be a pop-up.
    Result<bool> html(std::uint64_t serial);
    // False for a tab opened by another into a pop-up window.
    Result<bool> menuBar(std::uint64_t serial);
    // Tells the browser to close the tab, without waiting: the closes of one
    // scan go out together at flushCloses (or before a wait for an answer),
    // so that a burst of pop-ups costs the browser one call, not one each.
    Status close(std::uint64_t serial);
    void flushCloses();

    // Asks the browser to delete one kind of its browsing data ("cache",
    // "cookies", "history", "typed") under a number unique to the layer;
    // false when it could not be sent.
    bool requestClear(std::uint64_t ticket, const char* kind);
    // The answer to a clear: nullopt while none has come, else whether the
    // browser deleted it. Forgetting a clear makes a late answer go unheard.
    std::optional<bool> cleared(std::uint64_t ticket) const;
    void forgetClear(std::uint64_t ticket) { clears_.erase(ticket); }
    // For a wait on several links at once; null once the connection is gone.
    Channel* channel() const { return channel_.get(); }

private:
    using Tab = CompanionTab;
    struct Query {
        std::uint64_t serial;
        std::uint64_t urlVersion;
        Clock::time_point sentAt;
    };

    CompanionTab* get(std::uint64_t serial);
    void handle(const std::string& payload);
    void onHello(const Json& message);
    void onWindow(const Json& message);
    void onTab(const Json& message);
    void onTabRemoved(const Json& message);
    void onAnswer(const Json& message);
    void onCleared(const Json& message);
    void clearPicture();
    void forget(std::uint64_t serial);
    // Replaces a tab, keeping the address budget; false when over it.
    bool store(std::uint64_t serial, Tab tab);
    std::optional<bool> popupWindow(std::int64_t windowId) const;
    // Whether the tab is known to have, or not to have, a menu bar.
    std::optional<bool> menuBarOf(const Tab& tab) const;
    bool judgeable(const Tab& tab) const;
    bool heldBack(const Tab& tab, Clock::time_point now) const;
    // A tab opened by another whose window may be a pop-up window.
    bool mayBePopup(const Tab& tab) const;
    // Watches a tab that may be a pop-up until it can be judged, asking the
    // browser about its document meanwhile.
    void follow(std::uint64_t serial);
    // Tells the owner of the followed tabs that can now be judged.
    void settleFollowed();
    std::int64_t sendQuery(std::uint64_t serial);
    // Waits for the answer to the tab's query, a short while at most.
    bool awaitAnswer(std::uint64_t serial);
    bool send(const Json& message);
    void warn(const std::string& line);

    std::unique_ptr<Channel> channel_;         // null once the connection is gone
    std::vector<std::int64_t> closesWaiting_;  // tab ids told to close, not sent yet
    std::unique_ptr<Channel> closed_;          // the channel that went, kept until the link goes
    Transport& transport_;
    long peerPid_;
    Shared& shared_;
    std::chrono::milliseconds timeout_;
    Clock::time_point acceptedAt_;
    FrameReader reader_{FrameOrder::LittleEndian};

    bool greeted_ = false;
    std::string browser_;
    std::string extension_;
    std::int64_t browserPid_ = 0;
    bool browserChecked_ = false;

    std::map<std::uint64_t, Tab> tabs_;  // by serial: the order they appeared in
    std::unordered_map<std::int64_t, std::uint64_t> serials_;
    std::unordered_map<std::int64_t, bool> windows_;  // id: whether a pop-up window
    std::set<std::uint64_t> followed_;
    std::map<std::int64_t, Query> queries_;
    std::map<std::uint64_t, std::optional<bool>> clears_;  // by ticket: the answer, once come
    std::int64_t nextQuery_ = 1;
    bool waitRanOut_ = false;
    bool pagesFullReported_ = false;
    bool windowsFullReported_ = false;
    bool addressesFullReported_ = false;
    int warnings_ = 0;
};

}  // namespace tervalon::companion
