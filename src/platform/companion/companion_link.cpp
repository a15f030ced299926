#include "platform/companion/companion_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/browsers/html_document.h"

namespace tervalon::companion {

namespace {

// What makes a scan wait for a page, and how long at most (the README lists
// them all). A tab opened by another into a window of its own is held out of
// the collection until its document is known, and then the scanner's own
// rules for a read that fails apply. The browser names most documents by
// their response's headers, or knows there will be none (a blank window),
// before anything is committed; the rest the page itself tells once
// committed, which takes it tens of milliseconds, a few hundred on a loaded
// machine: the settle limit. While its response has not come at all, the
// window shows only its blank first document, and the page may still turn
// out to be XML or text: the loading limit, as long as a user would wait for
// a slow page to appear.
constexpr std::chrono::milliseconds kSettleLimit{1000};
constexpr std::chrono::milliseconds kLoadingLimit{10000};
// A pop-up still loading is asked about again this long after, at the next
// scan: a burst of pop-ups would otherwise make every scan ask about each.
constexpr std::chrono::milliseconds kAskLoadingAgain{250};
// Bytes read from one browser per turn of the event loop, so that a flood
// of messages never holds the window up for long.
constexpr std::size_t kTurnBudget = 64 * 1024;
// What Tervalon sends is small; a browser that lets this much pile up does
// not read it.
constexpr std::size_t kMaxOutbox = 1024 * 1024;
// A tab told to close and still there after this long was not closed (the
// browser refused, or the message went astray): it is judged again.
constexpr std::chrono::seconds kCloseLimit{10};
// Closes sent in one message at most: far below the host's message limit.
constexpr std::size_t kMostClosesAtOnce = 1000;
// Questions remembered for late answers.
constexpr std::size_t kMaxQueries = 256;
constexpr std::chrono::seconds kQueryMemory{10};
// Lines on stderr about one connection before the rest are left out.
constexpr int kMaxWarnings = 20;

bool Same(const Text& a, const Text& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// The shared address when the texts are the same, else a new one.
SharedText Share(const SharedText& known, std::string_view utf8) {
    Text text = fromUtf8(utf8);
    if (known && Same(*known, text)) return known;
    return std::make_shared<const Text>(std::move(text));
}

bool Closing(const CompanionTab& tab, std::chrono::steady_clock::time_point now) {
    return tab.closeSent && now - *tab.closeSent < kCloseLimit;
}

std::size_t Cost(const CompanionTab& tab) {
    std::size_t units = tab.url ? tab.url->size() : 0;
    if (tab.document && tab.document->url && tab.document->url != tab.url) units += tab.document->url->size();
    return units;
}

}  // namespace

bool CompanionTab::documentKnown() const {
    if (!document || !document->url || !url) return false;
    const Text& a = *document->url;
    return document->url == url || (a.size() == url->size() && a == *url);
}

CompanionLink::CompanionLink(std::unique_ptr<Channel> channel, Transport& transport, Shared& shared,
                             std::chrono::milliseconds timeout)
    : channel_(std::move(channel)),
      transport_(transport),
      peerPid_(channel_->peerPid()),
      shared_(shared),
      timeout_(timeout),
      acceptedAt_(Clock::now()) {
    channel_->onReadable([this] { pump(); });
}

CompanionLink::~CompanionLink() {
    if (channel_) {
        channel_->close();
        clearPicture();
    }
}

void CompanionLink::warn(const std::string& line) {
    if (warnings_ > kMaxWarnings) return;
    const std::string who = greeted_ ? Printable(browser_) + " " + std::to_string(browserPid_) : "not yet greeted";
    if (warnings_++ == kMaxWarnings) {
        std::fprintf(stderr, "tervalon: companion (%s): further problems are not reported\n", who.c_str());
        return;
    }
    std::fprintf(stderr, "tervalon: companion (%s): %s\n", who.c_str(), line.c_str());
}

void CompanionLink::drop(const std::string& why) {
    if (!channel_) return;
    if (!why.empty()) {
        // Always said, however many warnings came before.
        warnings_ = std::min(warnings_, kMaxWarnings - 1);
        warn(why + "; connection closed");
    }
    channel_->close();
    // Kept until the owner removes the link: this may run inside one of the
    // channel's own calls.
    closed_ = std::move(channel_);
    clearPicture();
    queries_.clear();
    closesWaiting_.clear();
    if (shared_.dropped) shared_.dropped();
}

void CompanionLink::clearPicture() {
    for (const auto& [serial, tab] : tabs_) shared_.addressUnits -= Cost(tab);
    tabs_.clear();
    serials_.clear();
    windows_.clear();
    followed_.clear();
    pagesFullReported_ = windowsFullReported_ = addressesFullReported_ = false;
}

CompanionTab* CompanionLink::get(std::uint64_t serial) {
    auto it = tabs_.find(serial);
    return it == tabs_.end() ? nullptr : &it->second;
}

const CompanionTab* CompanionLink::find(std::uint64_t serial) const {
    auto it = tabs_.find(serial);
    return it == tabs_.end() ? nullptr : &it->second;
}

void CompanionLink::pump() {
    char chunk[16 * 1024];
    std::size_t done = 0;
    while (channel_ && done < kTurnBudget) {
        const Channel::Received got = channel_->receive(chunk, std::min(sizeof chunk, kTurnBudget - done));
        if (!got.error.empty()) {
            drop(got.error);
            return;
        }
        if (got.ended) {
            // The browser or its host has ended: not a fault.
            drop(reader_.midMessage() ? "ended in the middle of a message" : "");
            return;
        }
        if (got.bytes == 0) break;
        done += got.bytes;
        reader_.append(chunk, got.bytes);
        while (channel_) {
            auto message = reader_.next();
            if (!message) break;
            handle(*message);
        }
        if (reader_.tooLarge()) {
            drop("announced a message of " + std::to_string(reader_.announcedSize()) + " bytes, over the limit of " +
                 std::to_string(kMaxCompanionMessage));
            return;
        }
    }
    settleFollowed();
}

void CompanionLink::handle(const std::string& payload) {
    const std::optional<Json> parsed = ParseMessage(payload);
    if (!parsed) {
        drop("sent a message that is not a JSON object");
        return;
    }
    const Json& message = *parsed;
    const std::string_view type = TextField(message, "type").value_or(std::string_view());
    if (!greeted_) {
        if (type == "hello") {
            onHello(message);
        } else {
            drop("did not begin with hello");
        }
        return;
    }
    if (type == "tab") {
        onTab(message);
    } else if (type == "tabRemoved") {
        onTabRemoved(message);
    } else if (type == "window") {
        onWindow(message);
    } else if (type == "windowRemoved") {
        if (auto id = WholeNumberField(message, "id")) windows_.erase(*id);
    } else if (type == "answer") {
        onAnswer(message);
    } else if (type == "reset") {
        clearPicture();
    } else if (type == "cleared") {
        onCleared(message);
    } else if (type == "synced") {
        // Nothing waits for these.
    } else {
        warn("refused a message of unknown type \"" + Printable(type) + "\"");
    }
}

void CompanionLink::onHello(const Json& message) {
    const auto protocol = WholeNumberField(message, "protocol");
    if (protocol != 1) {
        drop("speaks another protocol than 1");
        return;
    }
    const auto pid = WholeNumberField(message, "browserPid");
    const auto browser = TextField(message, "browser");
    const auto extension = TextField(message, "extension");
    if (!pid || !browser || !extension) {
        drop("sent a hello without browser, extension or browserPid");
        return;
    }
    browser_ = std::string(Prefix(*browser, 64));
    extension_ = std::string(Prefix(*extension, 256));
    browserPid_ = *pid;
    // The host names its parent (0 when it has no browser process of this
    // system for a parent); what is asked of the browser behind a profile's
    // lock goes only where the system confirms it.
    browserChecked_ = *pid > 0 && transport_.parentOf(peerPid_) == *pid;
    greeted_ = true;
    if (shared_.greeted) shared_.greeted(*this);
}

void CompanionLink::onWindow(const Json& message) {
    const auto id = WholeNumberField(message, "id");
    const auto kind = TextField(message, "kind");
    if (!id || !kind) {
        warn("refused a window without id or kind");
        return;
    }
    if (!windows_.count(*id) && windows_.size() >= shared_.limits.windowsPerBrowser) {
        if (!windowsFullReported_) warn("keeps " + std::to_string(windows_.size()) + " windows at most; refused more");
        windowsFullReported_ = true;
        return;
    }
    windows_[*id] = *kind == "popup";
}

void CompanionLink::onTab(const Json& message) {
    const auto id = WholeNumberField(message, "id");
    const auto windowId = WholeNumberField(message, "windowId");
    const auto url = TextField(message, "url");
    // The opener is a tab's id, or true when it closed before the browser
    // named it; either way the tab was opened by another.
    const Json* opener = Field(message, "opener");
    const bool openerGiven = opener && !opener->is_null();
    if (!id || !windowId || !url || (openerGiven && !WholeNumber(opener) && *opener != Json(true))) {
        warn("refused a tab without a whole id, windowId, url or opener");
        return;
    }
    const auto known = serials_.find(*id);
    if (known == serials_.end() && tabs_.size() >= shared_.limits.pagesPerBrowser) {
        if (!pagesFullReported_) warn("keeps " + std::to_string(tabs_.size()) + " tabs at most; refused more");
        pagesFullReported_ = true;
        return;
    }
    Tab tab = known != serials_.end() ? tabs_.at(known->second) : Tab{};
    tab.id = *id;
    tab.windowId = *windowId;
    const SharedText before = tab.url;
    tab.url = Share(tab.url, *url);
    if (tab.url != before) {
        tab.urlSince = Clock::now();
        ++tab.urlVersion;
        tab.loading = false;
        // Keep one copy of an address the document already named.
        if (tab.document && tab.documentKnown()) tab.document->url = tab.url;
    }
    if (openerGiven) tab.hasOpener = true;
    // A tab's message is its whole present state: said loading, the browser
    // need not be asked; said without, its page has come (or never will),
    // and a tab that was loading is asked about at once.
    const bool loading = BoolField(message, "loading").value_or(false);
    if (loading) {
        tab.queriedVersion = tab.urlVersion;
        tab.askedAt = Clock::now();
    } else if (tab.loading) {
        tab.queriedVersion = 0;
    }
    tab.loading = loading;
    const Json* document = Field(message, "document");
    if (document && document->is_object()) {
        const auto docUrl = TextField(*document, "url");
        const auto contentType = TextField(*document, "contentType");
        if (docUrl && contentType) {
            tab.document = CompanionTab::Document{Share(tab.url, *docUrl), browsers::IsHtmlMediaType(*contentType),
                                                  BoolField(*document, "menubar")};
        } else {
            warn("ignored a tab's document without url or contentType");
        }
    }
    const std::uint64_t serial = known != serials_.end() ? known->second : shared_.nextSerial++;
    if (!store(serial, std::move(tab))) {
        if (known != serials_.end()) forget(serial);
        return;
    }
    serials_[*id] = serial;
    follow(serial);
}

void CompanionLink::onTabRemoved(const Json& message) {
    const auto id = WholeNumberField(message, "id");
    if (!id) return;
    if (auto it = serials_.find(*id); it != serials_.end()) forget(it->second);
}

bool CompanionLink::store(std::uint64_t serial, Tab tab) {
    const auto it = tabs_.find(serial);
    const std::size_t before = it != tabs_.end() ? Cost(it->second) : 0;
    const std::size_t after = Cost(tab);
    if (after > before && shared_.addressUnits - before + after > shared_.limits.addressUnits) {
        if (!addressesFullReported_)
            warn("addresses over the limit of " + std::to_string(shared_.limits.addressUnits) +
                 " characters for all browsers; refused a tab");
        addressesFullReported_ = true;
        return false;
    }
    shared_.addressUnits = shared_.addressUnits - before + after;
    tabs_[serial] = std::move(tab);
    return true;
}

void CompanionLink::forget(std::uint64_t serial) {
    const auto it = tabs_.find(serial);
    if (it == tabs_.end()) return;
    shared_.addressUnits -= Cost(it->second);
    serials_.erase(it->second.id);
    followed_.erase(serial);
    tabs_.erase(it);
    if (tabs_.size() < shared_.limits.pagesPerBrowser) pagesFullReported_ = false;
}

void CompanionLink::onAnswer(const Json& message) {
    const auto id = WholeNumberField(message, "id");
    const auto it = id ? queries_.find(*id) : queries_.end();
    if (it == queries_.end()) return;  // too late even to be remembered
    const Query query = it->second;
    queries_.erase(it);
    Tab* tab = get(query.serial);
    if (!tab) return;
    if (tab->query == *id) tab->query = 0;
    // A page the extension cannot read (the browser's own pages) is simply
    // not known; one still loading is waited for a while longer, until the
    // browser no longer says so.
    if (Field(message, "error")) {
        if (query.urlVersion == tab->urlVersion) tab->loading = BoolField(message, "loading").value_or(false);
        return;
    }
    const auto contentType = TextField(message, "contentType");
    if (!contentType) {
        warn("ignored an answer without contentType or error");
        return;
    }
    const auto url = TextField(message, "url");
    // Without an address of its own the answer is for the one asked at,
    // which only counts while the tab still shows it.
    if (!url && query.urlVersion != tab->urlVersion) return;
    Tab updated = *tab;
    updated.document = CompanionTab::Document{url ? Share(tab->url, *url) : tab->url,
                                              browsers::IsHtmlMediaType(*contentType), BoolField(message, "menubar")};
    (void)store(query.serial, std::move(updated));
}

std::optional<bool> CompanionLink::popupWindow(std::int64_t windowId) const {
    const auto it = windows_.find(windowId);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::optional<bool> CompanionLink::menuBarOf(const Tab& tab) const {
    // Only a page opened by script into a pop-up window lacks one; a window
    // not heard of yet is told by the page itself.
    if (!tab.hasOpener) return true;
    if (auto popup = popupWindow(tab.windowId)) return !*popup;
    if (tab.documentKnown() && tab.document->menubar) return *tab.document->menubar;
    return std::nullopt;
}

bool CompanionLink::mayBePopup(const Tab& tab) const {
    return menuBarOf(tab) != std::optional<bool>(true);
}

bool CompanionLink::judgeable(const Tab& tab) const {
    const auto menuBar = menuBarOf(tab);
    return menuBar && (*menuBar || tab.documentKnown());
}

bool CompanionLink::heldBack(const Tab& tab, Clock::time_point now) const {
    if (judgeable(tab)) {
        tab.heldSince.reset();
        return false;
    }
    // Each new address is waited for, but a page that keeps sending its
    // pop-up elsewhere before anything comes does not keep it out for good.
    if (!tab.heldSince) tab.heldSince = now;
    return now - tab.urlSince < (tab.loading ? kLoadingLimit : kSettleLimit) && now - *tab.heldSince < kLoadingLimit;
}

std::vector<std::uint64_t> CompanionLink::readyPages(Clock::time_point now) const {
    std::vector<std::uint64_t> pages;
    pages.reserve(tabs_.size());
    for (const auto& [serial, tab] : tabs_) {
        // A tab with no address yet is not ready; a later scan sees it.
        if (!Closing(tab, now) && !tab.url->empty() && !heldBack(tab, now)) pages.push_back(serial);
    }
    return pages;
}

void CompanionLink::startScan() {
    waitRanOut_ = false;
    // A page that has come but cannot be read (the browser's own error page,
    // say) would otherwise be held for the loading limit.
    const auto now = Clock::now();
    std::vector<std::uint64_t> loading;
    // No more than the questions kept: one more would push out an earlier
    // question, whose answer would then come too late, scan after scan.
    for (const std::uint64_t serial : followed_) {
        if (queries_.size() + loading.size() >= kMaxQueries) break;
        const Tab* tab = get(serial);
        if (tab && tab->loading && queries_.count(tab->query) == 0 && now - tab->askedAt >= kAskLoadingAgain)
            loading.push_back(serial);
    }
    for (const std::uint64_t serial : loading) sendQuery(serial);
}

void CompanionLink::follow(std::uint64_t serial) {
    const Tab* tab = get(serial);
    if (!tab || Closing(*tab, Clock::now()) || tab->url->empty() || !mayBePopup(*tab)) {
        followed_.erase(serial);
        return;
    }
    if (!tab->documentKnown() && tab->queriedVersion != tab->urlVersion) sendQuery(serial);
    if (get(serial)) followed_.insert(serial);
}

void CompanionLink::settleFollowed() {
    const auto now = Clock::now();
    bool ready = false;
    for (auto it = followed_.begin(); it != followed_.end();) {
        const Tab* tab = get(*it);
        if (tab && !Closing(*tab, now) && mayBePopup(*tab) && heldBack(*tab, now)) {
            ++it;
            continue;
        }
        // Judgeable now; or no pop-up after all; or held back as long as
        // allowed, which the next tick sees.
        if (tab && !Closing(*tab, now) && mayBePopup(*tab) && judgeable(*tab)) ready = true;
        it = followed_.erase(it);
    }
    if (ready && shared_.pageReady) shared_.pageReady();
}

std::int64_t CompanionLink::sendQuery(std::uint64_t serial) {
    const auto now = Clock::now();
    while (!queries_.empty() &&
           (queries_.size() >= kMaxQueries || now - queries_.begin()->second.sentAt > kQueryMemory))
        queries_.erase(queries_.begin());
    Tab* tab = get(serial);
    if (!tab) return 0;
    const std::int64_t id = nextQuery_++;
    const std::uint64_t version = tab->urlVersion;
    if (!send(Json{{"type", "query"}, {"id", id}, {"tab", tab->id}})) return 0;
    // Sending may have found the connection broken, and the picture gone.
    tab = get(serial);
    if (!tab) return 0;
    tab->query = id;
    tab->queriedVersion = version;
    tab->askedAt = now;
    queries_[id] = Query{serial, version, now};
    return id;
}

bool CompanionLink::awaitAnswer(std::uint64_t serial) {
    // A browser that let one wait run out costs a scan that one wait only.
    if (waitRanOut_ || !channel_) return false;
    const Tab* tab = get(serial);
    if (!tab) return false;
    const auto asked = queries_.find(tab->query);
    const bool askedHere = asked != queries_.end() && asked->second.urlVersion == tab->urlVersion;
    const std::int64_t id = askedHere ? tab->query : sendQuery(serial);
    if (id == 0) return false;
    // What this scan closed so far is not held up by the wait.
    flushCloses();
    if (!channel_) return false;
    const auto deadline = Clock::now() + timeout_;
    while (queries_.count(id) != 0) {
        if (!channel_) return false;
        if (Clock::now() >= deadline) {
            waitRanOut_ = true;
            return false;
        }
        transport_.wait({channel_.get()}, deadline);
        pump();
    }
    return true;
}

Result<bool> CompanionLink::html(std::uint64_t serial) {
    const Tab* tab = get(serial);
    if (!tab) return Failure{};
    if (tab->documentKnown()) return tab->document->html;
    // A page with a menu bar is no pop-up whatever its document; its
    // answer is not worth holding the window for.
    if (!mayBePopup(*tab) || !awaitAnswer(serial)) return Failure{};
    tab = get(serial);
    if (!tab || !tab->documentKnown()) return Failure{};
    return tab->document->html;
}

Result<bool> CompanionLink::menuBar(std::uint64_t serial) {
    const Tab* tab = get(serial);
    if (!tab) return Failure{};
    if (auto known = menuBarOf(*tab)) return *known;
    if (!awaitAnswer(serial)) return Failure{};
    tab = get(serial);
    if (!tab) return Failure{};
    if (auto known = menuBarOf(*tab)) return *known;
    return Failure{};
}

Status CompanionLink::close(std::uint64_t serial) {
    const Tab* tab = get(serial);
    if (!tab) return Failure{};
    const auto now = Clock::now();
    if (Closing(*tab, now)) return Status::success();
    if (!channel_) return Failure{};
    closesWaiting_.push_back(tab->id);
    get(serial)->closeSent = now;
    followed_.erase(serial);
    if (closesWaiting_.size() >= kMostClosesAtOnce) flushCloses();
    return Status::success();
}

void CompanionLink::flushCloses() {
    if (closesWaiting_.empty()) return;
    // One tab goes as `tab`, as every companion understands.
    Json message{{"type", "close"}};
    if (closesWaiting_.size() == 1) {
        message["tab"] = closesWaiting_.front();
    } else {
        message["tabs"] = closesWaiting_;
    }
    closesWaiting_.clear();
    (void)send(message);
}

bool CompanionLink::requestClear(std::uint64_t ticket, const char* kind) {
    if (!send(Json{{"type", "clear"}, {"id", ticket}, {"kinds", Json::array({kind})}})) return false;
    clears_[ticket] = std::nullopt;
    return true;
}

std::optional<bool> CompanionLink::cleared(std::uint64_t ticket) const {
    const auto it = clears_.find(ticket);
    return it == clears_.end() ? std::nullopt : it->second;
}

void CompanionLink::onCleared(const Json& message) {
    const auto id = WholeNumberField(message, "id");
    const auto it = id && *id > 0 ? clears_.find(static_cast<std::uint64_t>(*id)) : clears_.end();
    if (it == clears_.end() || it->second) return;  // not asked, forgotten, or answered already
    const bool ok = BoolField(message, "ok").value_or(false);
    if (!ok) warn("could not delete browsing data: " + Printable(TextField(message, "error").value_or("")));
    it->second = ok;
}

bool CompanionLink::send(const Json& message) {
    if (!channel_) return false;
    const std::string bytes = Serialize(message);
    if (channel_->queued() + bytes.size() + 4 > kMaxOutbox) {
        drop("does not read what Tervalon sends");
        return false;
    }
    std::string error;
    if (!channel_->send(EncodeFrame(bytes, FrameOrder::LittleEndian), error)) {
        drop(error);
        return false;
    }
    return true;
}

}  // namespace tervalon::companion
