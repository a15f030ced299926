#pragma once
// The browser automation port over the DevTools endpoints of the user's
// Chromium-family browsers: every open page of every watched browser is one
// window of the collection.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/browser.h"
#include "platform/browsers/page_handles.h"
#include "platform/linux/chromium/browser_link.h"

class QTimer;

namespace tervalon::linux_layer {

using browsers::HandleKind;
using browsers::KindOf;
using browsers::MakeHandle;
using browsers::SerialOf;
using browsers::WindowEnumerations;

class ChromiumAutomation : public BrowserAutomation {
public:
    using DirectoryList = std::function<std::vector<std::filesystem::path>()>;
    // Well under the scan period, so that scanning never takes the window
    // from the user for long.
    static constexpr std::chrono::milliseconds kDefaultTimeout{150};

    // Watches the browsers that ChromiumBrowsers finds under the user's
    // config home.
    ChromiumAutomation();
    // Watches the user-data directories the list gives (asked again from
    // time to time). All the waits of one scan, from the enumeration on,
    // end `timeout` after it starts.
    explicit ChromiumAutomation(DirectoryList directories, std::chrono::milliseconds timeout = kDefaultTimeout);
    ~ChromiumAutomation() override;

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
    void setPageReadyHandler(std::function<void()> handler) override;

private:
    using Kind = HandleKind;
    struct Page {
        BrowserLink* link;
        std::uint64_t connection;
        QString targetId;
    };
    // The page behind a handle of the given kind while it is still known.
    const Page* page(ObjectRef ref, Kind kind) const;
    const PageTarget* target(const Page& page) const;
    std::uint64_t serialFor(BrowserLink* link, const QString& targetId);
    void refreshLinks(SteadyClock::time_point deadline);
    void pageReady();
    void forgetGonePages();

    DirectoryList directories_;
    std::chrono::milliseconds timeout_;
    std::function<void()> pageReady_;
    // Hands ready pages over once the event that found them is done: the
    // handler scans, which may drop the link that found them.
    std::unique_ptr<QTimer> readyTimer_;
    std::vector<std::unique_ptr<BrowserLink>> links_;
    SteadyClock::time_point nextDirectoryCheck_{};
    std::map<std::uint64_t, Page> pages_;
    std::map<std::pair<BrowserLink*, QString>, std::uint64_t> serials_;
    WindowEnumerations enumerations_;
    std::uint64_t nextSerial_ = 1;
};

}  // namespace tervalon::linux_layer
