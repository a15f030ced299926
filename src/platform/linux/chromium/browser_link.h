#pragma once
// One watched browser: its DevTools connection and the picture of its pages
// that the target events keep up to date, with what has been learnt about
// each page (its window, its document type) kept until it can have changed.

#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "platform/linux/chromium/cdp_connection.h"
#include "platform/result.h"
#include "platform/text.h"

namespace tervalon::linux_layer {

struct PageTarget {
    QString type;
    Text url;
    QString openerId;        // the page that opened this one, while it is open
    QString openerFrameId;   // the frame that opened this one, kept after it closed
    bool destroyed = false;  // gone, but still answered from memory until the next refresh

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

    bool hasOpener() const { return !openerId.isEmpty() || !openerFrameId.isEmpty(); }
};

class BrowserLink {
public:
    BrowserLink(std::filesystem::path userDataDir, std::chrono::milliseconds timeout);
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

    // Pages that have an address, in the order they appeared.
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
};

}  // namespace tervalon::linux_layer
