/*
 * Keeps one browser's picture of tabs and windows from the messages its host sends, and answers
 * questions about it. Bytes read become whole JSON messages, the first of which must be a hello;
 * later ones update the picture, and a tab that may be a pop-up is followed and asked about until
 * it can be judged or its time runs out. Answers come from the picture first and wait briefly for
 * the browser only when it cannot tell. Sending and reading can both close the connection, which
 * empties the picture, so code looks a tab up again after either. The total size of addresses is
 * shared with the other links.
 */
#include "platform/linux/companion/companion_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tervalon::linux_layer {

namespace {

// How long a tab opened by another into a window of its own may stay out of
// the collection while its document is being learnt; longer while the
// browser says its first document is still on the way.
constexpr std::chrono::milliseconds kSettleLimit{2000};
constexpr std::chrono::milliseconds kLoadingLimit{10000};
// Bytes read from one browser per turn of the event loop, so that a flood
// of messages never holds the window up for long.
constexpr std::size_t kTurnBudget = 64 * 1024;
// What Tervalon sends is small; a browser that lets this much pile up does
// not read it.
constexpr std::size_t kMaxOutbox = 1024 * 1024;
// A tab told to close and still there after this long was not closed (the
// browser refused, or the message went astray): it is judged again.
constexpr std::chrono::seconds kCloseLimit{10};
// Questions remembered for late answers.
constexpr std::size_t kMaxQueries = 256;
constexpr std::chrono::seconds kQueryMemory{10};
// Lines on stderr about one connection before the rest are left out.
constexpr int kMaxWarnings = 20;

// Both types hold UTF-16 units, so the text is copied unit for unit without conversion.
Text ToText(const QString& s) {
    return Text(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

// Compares in place, so the usual case of an unchanged address costs no new text.
bool Same(const Text& text, const QString& s) {
    return text.size() == static_cast<std::size_t>(s.size()) &&
           std::memcmp(text.data(), s.utf16(), text.size() * sizeof(char16_t)) == 0;
}

// The shared address when the texts are the same, else a new one.
SharedText Share(const SharedText& known, const QString& s) {
    if (known && Same(*known, s)) return known;
    return std::make_shared<const Text>(ToText(s));
}

// Ids are whole numbers; JSON gives doubles, exact up to 2^53.
std::optional<std::int64_t> WholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // Beyond 2^53, about 9.007e15, neighbouring whole numbers share one double, so an id there
    // could stand for another tab. A value such as 3.5 fails the first test.
    if (std::trunc(d) != d || std::fabs(d) > 9007199254740992.0) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// A peer's text in a log line: short, and nothing that breaks the line.
std::string Printable(const QString& s) {
    // Cut at 80 UTF-16 units. Only control characters become question marks; the bytes of UTF-8
    // text beyond ASCII are 0x80 or more and pass.
    std::string out = s.left(80).toStdString();
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return s.size() > 80 ? out + "..." : out;
}

bool Closing(const CompanionTab& tab, std::chrono::steady_clock::time_point now) {
    return tab.closeSent && now - *tab.closeSent < kCloseLimit;
}

// The parent of a process, as the system tells; 0 when it cannot be read.
long ParentOf(long pid) {
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat(1024, '\0');
    in.read(stat.data(), static_cast<std::streamsize>(stat.size()));
    stat.resize(static_cast<std::size_t>(in.gcount()));
    // "<pid> (<name>) <state> <ppid> ...": the name may hold anything, also ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    return fields >> state >> parent ? parent : 0;
}

// Counts UTF-16 units, and an address shared by tab and document once. The test compares pointers,
// not texts: 40 units held by both cost 40, two separate copies would cost 80.
std::size_t Cost(const CompanionTab& tab) {
    std::size_t units = tab.url ? tab.url->size() : 0;
    if (tab.document && tab.document->url && tab.document->url != tab.url) units += tab.document->url->size();
    return units;
}

}  // namespace

// A document counts only while its address is the one the tab shows. Moving to another address
// thus makes the old document unknown without anyone clearing it.
bool CompanionTab::documentKnown() const {
    if (!document || !document->url || !url) return false;
    const Text& a = *document->url;
    return document->url == url || (a.size() == url->size() && a == *url);
}

// Takes over the descriptor, which is closed by drop() or the destructor. The write watch starts
// disabled, since a socket is nearly always writable and would wake the event loop without end.
CompanionLink::CompanionLink(int fd, long peerPid, Shared& shared, std::chrono::milliseconds timeout)
    : fd_(fd), peerPid_(peerPid), shared_(shared), timeout_(timeout), acceptedAt_(Clock::now()) {
    readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, [this] { pump(); });
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    writeNotifier_->setEnabled(false);
    QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, [this] { flush(); });
}

CompanionLink::~CompanionLink() {
    // After a drop there is nothing left to do. Otherwise the picture is cleared so that its
    // addresses are taken off the total the other links share; no hook is called from here.
    if (fd_ >= 0) {
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(false);
        ::close(fd_);
        clearPicture();
    }
}

void CompanionLink::warn(const std::string& line) {
    if (warnings_ > kMaxWarnings) return;
    const std::string who = greeted_ ? Printable(browser_) + " " + std::to_string(browserPid_) : "not yet greeted";
    // With a limit of 20, twenty lines are printed, the next call prints this notice instead, and
    // from then on nothing is.
    if (warnings_++ == kMaxWarnings) {
        std::fprintf(stderr, "tervalon: companion (%s): further problems are not reported\n", who.c_str());
        return;
    }
    std::fprintf(stderr, "tervalon: companion (%s): %s\n", who.c_str(), line.c_str());
}

// May be called again on a closed link without effect. The object itself lives on, so code further
// up the stack can still check its state. An empty reason closes without a line.
void CompanionLink::drop(const std::string& why) {
    if (fd_ < 0) return;
    if (!why.empty()) {
        // Always said, however many warnings came before.
        warnings_ = std::min(warnings_, kMaxWarnings - 1);
        warn(why + "; connection closed");
    }
    // A watch left on a closed descriptor would fire for whatever file gets
    // its number next.
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    ::close(fd_);
    // Set before the hook runs, so that whoever it reaches sees a closed link.
    fd_ = -1;
    clearPicture();
    queries_.clear();
    outbox_.clear();
    outboxOffset_ = 0;
    if (shared_.dropped) shared_.dropped();
}

// The costs are taken off the shared total while the tabs still exist. Open questions stay: their
// answers find no tab, since serials are not used twice.
void CompanionLink::clearPicture() {
    for (const auto& [serial, tab] : tabs_) shared_.addressUnits -= Cost(tab);
    tabs_.clear();
    serials_.clear();
    windows_.clear();
    followed_.clear();
    pagesFullReported_ = windowsFullReported_ = addressesFullReported_ = false;
}

// The pointer must not be kept across anything that can send or read, as either may clear the
// picture.
CompanionTab* CompanionLink::get(std::uint64_t serial) {
    auto it = tabs_.find(serial);
    return it == tabs_.end() ? nullptr : &it->second;
}

const CompanionTab* CompanionLink::find(std::uint64_t serial) const {
    auto it = tabs_.find(serial);
    return it == tabs_.end() ? nullptr : &it->second;
}

// Reads until the socket is empty or the budget is spent; the notifier fires again for what is
// left. It is called by the event loop, at the start of a scan and while waiting for an answer.
void CompanionLink::pump() {
    char chunk[16 * 1024];
    std::size_t done = 0;
    while (fd_ >= 0 && done < kTurnBudget) {
        // Never asks for more than is left of the budget: 64 KiB are four full chunks of 16 KiB.
        const ssize_t n = recv(fd_, chunk, std::min(sizeof chunk, kTurnBudget - done), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) {
            drop(std::string("reading failed: ") + std::strerror(errno));
            return;
        }
        if (n == 0) {
            // The browser or its host has ended: not a fault.
            drop(reader_.midMessage() ? "ended in the middle of a message" : "");
            return;
        }
        done += static_cast<std::size_t>(n);
        reader_.append(chunk, static_cast<std::size_t>(n));
        // A message may close the connection; those behind it in the same chunk are then left
        // unhandled.
        while (fd_ >= 0) {
            auto message = reader_.next();
            if (!message) break;
            handle(*message);
        }
        // Whole messages that came before the oversized one have been handled by now.
        if (reader_.tooLarge()) {
            drop("announced a message of " + std::to_string(reader_.announcedSize()) + " bytes, over the limit of " +
                 std::to_string(kMaxCompanionMessage));
            return;
        }
    }
    // Done once per batch, so that a tab, its window and its answer arriving together are judged
    // together.
    settleFollowed();
}

void CompanionLink::handle(const std::string& payload) {
    // The bytes are not copied; the payload outlives the document, which ends with this call.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(payload.data(), static_cast<qsizetype>(payload.size())));
    if (!doc.isObject()) {
        drop("sent a message that is not a JSON object");
        return;
    }
    const QJsonObject message = doc.object();
    const QString type = message.value("type").toString();
    if (!greeted_) {
        if (type == QLatin1String("hello")) {
            onHello(message);
        } else {
            drop("did not begin with hello");
        }
        return;
    }
    if (type == QLatin1String("tab")) {
        onTab(message);
    } else if (type == QLatin1String("tabRemoved")) {
        onTabRemoved(message);
    } else if (type == QLatin1String("window")) {
        onWindow(message);
    } else if (type == QLatin1String("windowRemoved")) {
        // Its tabs are not touched; they leave by messages of their own.
        if (auto id = WholeNumber(message.value("id"))) windows_.erase(*id);
    } else if (type == QLatin1String("answer")) {
        onAnswer(message);
    } else if (type == QLatin1String("reset")) {
        // Tabs reported again after this get new serials, so handles made before it find nothing.
        clearPicture();
    } else if (type == QLatin1String("cleared")) {
        onCleared(message);
    } else if (type == QLatin1String("synced")) {
        // Nothing waits for these.
    } else {
        warn("refused a message of unknown type \"" + Printable(type) + "\"");
    }
}

void CompanionLink::onHello(const QJsonObject& message) {
    const auto protocol = WholeNumber(message.value("protocol"));
    // A missing or fractional protocol is an empty optional, which also differs from 1.
    if (protocol != 1) {
        drop("speaks another protocol than 1");
        return;
    }
    const auto pid = WholeNumber(message.value("browserPid"));
    const QJsonValue browser = message.value("browser");
    const QJsonValue extension = message.value("extension");
    if (!pid || !browser.isString() || !extension.isString()) {
        drop("sent a hello without browser, extension or browserPid");
        return;
    }
    // What the peer says of itself is cut to a fixed length, as it is kept for the whole
    // connection.
    browser_ = browser.toString().left(64);
    extension_ = extension.toString().left(256);
    browserPid_ = *pid;
    // The host names its parent; what is asked of the browser behind a
    // profile's lock goes only where the system confirms it.
    browserChecked_ = *pid > 0 && ParentOf(peerPid_) == *pid;
    // Set only after the names and the pid, because the hook compares exactly these with the other
    // links.
    greeted_ = true;
    if (shared_.greeted) shared_.greeted(*this);
}

void CompanionLink::onWindow(const QJsonObject& message) {
    const auto id = WholeNumber(message.value("id"));
    const QJsonValue kind = message.value("kind");
    if (!id || !kind.isString()) {
        warn("refused a window without id or kind");
        return;
    }
    // The limit holds for new windows only; one already known can still change its kind when the
    // table is full.
    if (!windows_.count(*id) && windows_.size() >= shared_.limits.windowsPerBrowser) {
        if (!windowsFullReported_) warn("keeps " + std::to_string(windows_.size()) + " windows at most; refused more");
        windowsFullReported_ = true;
        return;
    }
    // Every kind other than "popup" counts as a window with a menu bar.
    windows_[*id] = kind.toString() == QLatin1String("popup");
}

// Adds a tab or brings a known one up to date under its old serial, so handles to it stay valid. A
// malformed message is refused before anything changes.
void CompanionLink::onTab(const QJsonObject& message) {
    const auto id = WholeNumber(message.value("id"));
    const auto windowId = WholeNumber(message.value("windowId"));
    const QJsonValue url = message.value("url");
    const QJsonValue opener = message.value("opener");
    const bool openerGiven = !opener.isNull() && !opener.isUndefined();
    if (!id || !windowId || !url.isString() || (openerGiven && !WholeNumber(opener))) {
        warn("refused a tab without a whole id, windowId, url or opener");
        return;
    }
    const auto known = serials_.find(*id);
    if (known == serials_.end() && tabs_.size() >= shared_.limits.pagesPerBrowser) {
        if (!pagesFullReported_) warn("keeps " + std::to_string(tabs_.size()) + " tabs at most; refused more");
        pagesFullReported_ = true;
        return;
    }
    // The work is done on a copy, so that store() can weigh the new cost against the old one
    // before anything is replaced.
    Tab tab = known != serials_.end() ? tabs_.at(known->second) : Tab{};
    tab.id = *id;
    tab.windowId = *windowId;
    const SharedText before = tab.url;
    tab.url = Share(tab.url, url.toString());
    // Share() returns the old pointer for an equal text, so comparing pointers is enough to see a
    // change.
    if (tab.url != before) {
        tab.urlSince = Clock::now();
        // The version tells questions asked at the earlier address from those asked at this one,
        // even if the tab later returns to the same text.
        ++tab.urlVersion;
        tab.loading = false;
        // Keep one copy of an address the document already named.
        if (tab.document && tab.documentKnown()) tab.document->url = tab.url;
    }
    // Only ever set here: a later message without an opener does not undo it.
    if (openerGiven) tab.hasOpener = true;
    const QJsonValue document = message.value("document");
    // Without a document in the message, the one already known is kept.
    if (document.isObject()) {
        const QJsonObject d = document.toObject();
        const QJsonValue docUrl = d.value("url");
        const QJsonValue contentType = d.value("contentType");
        if (docUrl.isString() && contentType.isString()) {
            const QJsonValue menubar = d.value("menubar");
            tab.document = CompanionTab::Document{
                Share(tab.url, docUrl.toString()), contentType.toString() == QLatin1String("text/html"),
                menubar.isBool() ? std::optional<bool>(menubar.toBool()) : std::nullopt};
        } else {
            warn("ignored a tab's document without url or contentType");
        }
    }
    const std::uint64_t serial = known != serials_.end() ? known->second : shared_.nextSerial++;
    if (!store(serial, std::move(tab))) {
        // A known tab whose new address does not fit is removed, as the old entry would go on
        // naming an address the tab no longer shows.
        if (known != serials_.end()) forget(serial);
        return;
    }
    serials_[*id] = serial;
    follow(serial);
}

void CompanionLink::onTabRemoved(const QJsonObject& message) {
    const auto id = WholeNumber(message.value("id"));
    if (!id) return;
    if (auto it = serials_.find(*id); it != serials_.end()) forget(it->second);
}

// Replaces a tab only if the total of all links allows it; on false the old entry is untouched.
bool CompanionLink::store(std::uint64_t serial, Tab tab) {
    const auto it = tabs_.find(serial);
    const std::size_t before = it != tabs_.end() ? Cost(it->second) : 0;
    const std::size_t after = Cost(tab);
    // Only growth can be refused. With the total at a limit of 1000, a tab going from 60 to 40
    // units is taken, while one going from 60 to 70 would make 1010 and is not.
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
    // Once there is room again, the next time the table fills is reported anew.
    if (tabs_.size() < shared_.limits.pagesPerBrowser) pagesFullReported_ = false;
}

void CompanionLink::onAnswer(const QJsonObject& message) {
    const auto id = WholeNumber(message.value("id"));
    const auto it = id ? queries_.find(*id) : queries_.end();
    if (it == queries_.end()) return;  // too late even to be remembered
    const Query query = it->second;
    // Removed whatever the answer says, even an error: awaitAnswer() takes the question's absence
    // as the sign to stop waiting.
    queries_.erase(it);
    Tab* tab = get(query.serial);
    if (!tab) return;
    // An answer to an older question must not clear the number of a newer one.
    if (tab->query == *id) tab->query = 0;
    // A page the extension cannot read (the browser's own pages) is simply
    // not known; one still loading is waited for a while longer.
    if (message.contains("error")) {
        // Raises the time the tab may be held back from 2 to 10 seconds, but only if it still
        // shows the address it was asked at.
        if (message.value("loading").toBool() && query.urlVersion == tab->urlVersion) tab->loading = true;
        return;
    }
    const QJsonValue contentType = message.value("contentType");
    if (!contentType.isString()) {
        warn("ignored an answer without contentType or error");
        return;
    }
    const QJsonValue url = message.value("url");
    // Without an address of its own the answer is for the one asked at,
    // which only counts while the tab still shows it.
    if (!url.isString() && query.urlVersion != tab->urlVersion) return;
    const QJsonValue menubar = message.value("menubar");
    Tab updated = *tab;
    // An answer that names its own address is stored even if the tab has moved on; documentKnown()
    // then decides whether it counts.
    updated.document = CompanionTab::Document{url.isString() ? Share(tab->url, url.toString()) : tab->url,
                                              contentType.toString() == QLatin1String("text/html"),
                                              menubar.isBool() ? std::optional<bool>(menubar.toBool()) : std::nullopt};
    (void)store(query.serial, std::move(updated));
}

std::optional<bool> CompanionLink::popupWindow(std::int64_t windowId) const {
    const auto it = windows_.find(windowId);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

// An empty result means not known yet. The window's kind goes before the page's own word, which is
// used only while the document matches the address.
std::optional<bool> CompanionLink::menuBarOf(const Tab& tab) const {
    // Only a page opened by script into a pop-up window lacks one; a window
    // not heard of yet is told by the page itself.
    if (!tab.hasOpener) return true;
    if (auto popup = popupWindow(tab.windowId)) return !*popup;
    if (tab.documentKnown() && tab.document->menubar) return *tab.document->menubar;
    return std::nullopt;
}

// Not known counts as possible, so such a tab is still followed and asked about.
bool CompanionLink::mayBePopup(const Tab& tab) const {
    return menuBarOf(tab) != std::optional<bool>(true);
}

// A page with a menu bar can be judged without its document; one without needs the document too.
bool CompanionLink::judgeable(const Tab& tab) const {
    const auto menuBar = menuBarOf(tab);
    return menuBar && (*menuBar || tab.documentKnown());
}

// A tab with an opener in a pop-up window and no document is held back at 1.5 seconds and let
// through at 2, or at 10 if its page is still loading. The clock starts anew with each change of
// address.
bool CompanionLink::heldBack(const Tab& tab, Clock::time_point now) const {
    return !judgeable(tab) && now - tab.urlSince < (tab.loading ? kLoadingLimit : kSettleLimit);
}

// Nothing is asked or waited for here. A page let through because its time ran out may still be
// unknown, and html() or menuBar() may then have to ask.
std::vector<std::uint64_t> CompanionLink::readyPages(Clock::time_point now) const {
    std::vector<std::uint64_t> pages;
    pages.reserve(tabs_.size());
    for (const auto& [serial, tab] : tabs_) {
        // A tab with no address yet is not ready; a later scan sees it.
        if (!Closing(tab, now) && !tab.url->empty() && !heldBack(tab, now)) pages.push_back(serial);
    }
    return pages;
}

// Called after each accepted tab message, to start, continue or end the watch on that tab.
void CompanionLink::follow(std::uint64_t serial) {
    const Tab* tab = get(serial);
    if (!tab || Closing(*tab, Clock::now()) || tab->url->empty() || !mayBePopup(*tab)) {
        followed_.erase(serial);
        return;
    }
    // One question per address: repeated messages about an unchanged tab do not ask again.
    if (!tab->documentKnown() && tab->queriedVersion != tab->urlVersion) sendQuery(serial);
    // Looked up again because sending may have closed the connection and emptied the set.
    if (get(serial)) followed_.insert(serial);
}

void CompanionLink::settleFollowed() {
    const auto now = Clock::now();
    bool ready = false;
    for (auto it = followed_.begin(); it != followed_.end();) {
        const Tab* tab = get(*it);
        // Still undecided and still in time: the tab stays for the next batch.
        if (tab && !Closing(*tab, now) && mayBePopup(*tab) && heldBack(*tab, now)) {
            ++it;
            continue;
        }
        // Judgeable now; or no pop-up after all; or held back as long as
        // allowed, which the next tick sees.
        if (tab && !Closing(*tab, now) && mayBePopup(*tab) && judgeable(*tab)) ready = true;
        it = followed_.erase(it);
    }
    // One call however many tabs became ready.
    if (ready && shared_.pageReady) shared_.pageReady();
}

// Gives the question's id, or 0 if it could not be sent.
std::int64_t CompanionLink::sendQuery(std::uint64_t serial) {
    const auto now = Clock::now();
    // Makes room from the front until fewer than 256 questions are left and the front one is at
    // most 10 seconds old. An answer to a question removed here is ignored.
    while (!queries_.empty() &&
           (queries_.size() >= kMaxQueries || now - queries_.begin()->second.sentAt > kQueryMemory))
        queries_.erase(queries_.begin());
    Tab* tab = get(serial);
    if (!tab) return 0;
    const std::int64_t id = nextQuery_++;
    const std::uint64_t version = tab->urlVersion;
    if (!send(QJsonObject{{"type", "query"}, {"id", static_cast<qint64>(id)}, {"tab", static_cast<qint64>(tab->id)}}))
        return 0;
    // Sending may have found the connection broken, and the picture gone.
    tab = get(serial);
    if (!tab) return 0;
    tab->query = id;
    tab->queriedVersion = version;
    // Recording after sending is early enough: sending only writes, so no answer can be handled in
    // between.
    queries_[id] = Query{serial, version, now};
    return id;
}

// True says only that the question is no longer open; the answer may have been an error or for
// another address, so callers check the picture again.
bool CompanionLink::awaitAnswer(std::uint64_t serial) {
    // A browser that let one wait run out costs a scan that one wait only.
    if (waitRanOut_ || fd_ < 0) return false;
    const Tab* tab = get(serial);
    if (!tab) return false;
    const auto asked = queries_.find(tab->query);
    // A question already under way for the same address is waited for instead of being asked
    // twice.
    const bool askedHere = asked != queries_.end() && asked->second.urlVersion == tab->urlVersion;
    const std::int64_t id = askedHere ? tab->query : sendQuery(serial);
    if (id == 0) return false;
    // Fixed before the loop, so other messages from the browser cannot stretch the wait.
    const auto deadline = Clock::now() + timeout_;
    while (queries_.count(id) != 0) {
        if (fd_ < 0) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            waitRanOut_ = true;
            return false;
        }
        // Writability is watched only while bytes are unsent; otherwise poll() would return at
        // once each time.
        pollfd p{fd_, static_cast<short>(POLLIN | (outbox_.size() > outboxOffset_ ? POLLOUT : 0)), 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if ((p.revents & POLLOUT) != 0 && !flush()) return false;
        // A hang-up is read too: pump() then meets the end of the stream and closes the link,
        // which ends this loop.
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) pump();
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
    // The old pointer may be dead after the wait, and the tab may have moved to an address whose
    // document is not known.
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
    // Either the page's answer or a window message read during the wait may have settled it.
    if (auto known = menuBarOf(*tab)) return *known;
    return Failure{};
}

Status CompanionLink::close(std::uint64_t serial) {
    const Tab* tab = get(serial);
    if (!tab) return Failure{};
    const auto now = Clock::now();
    // Within 10 seconds of the first request, a repeated one succeeds without sending anything.
    if (Closing(*tab, now)) return Status::success();
    if (!send(QJsonObject{{"type", "close"}, {"tab", static_cast<qint64>(tab->id)}})) return Failure{};
    // The entry stays until the browser reports the tab removed; the mark keeps it out of scans
    // meanwhile.
    if (Tab* sent = get(serial)) sent->closeSent = now;
    followed_.erase(serial);
    return Status::success();
}

bool CompanionLink::requestClear(std::uint64_t ticket, const char* kind) {
    if (!send(QJsonObject{
            {"type", "clear"}, {"id", static_cast<qint64>(ticket)}, {"kinds", QJsonArray{QLatin1String(kind)}}}))
        return false;
    // An empty value means asked but not answered; only tickets entered here can receive an
    // answer.
    clears_[ticket] = std::nullopt;
    return true;
}

// Empty both for a ticket still waiting and for one not known here.
std::optional<bool> CompanionLink::cleared(std::uint64_t ticket) const {
    const auto it = clears_.find(ticket);
    return it == clears_.end() ? std::nullopt : it->second;
}

void CompanionLink::onCleared(const QJsonObject& message) {
    const auto id = WholeNumber(message.value("id"));
    // The id must be positive before the cast, which would turn a negative one into a huge ticket.
    const auto it = id && *id > 0 ? clears_.find(static_cast<std::uint64_t>(*id)) : clears_.end();
    if (it == clears_.end() || it->second) return;  // not asked, forgotten, or answered already
    // A missing or non-boolean "ok" counts as a refusal.
    const bool ok = message.value("ok").toBool();
    if (!ok) warn("could not delete browsing data: " + Printable(message.value("error").toString()));
    it->second = ok;
}

// True means the message was sent or is queued, not that the browser has read it.
bool CompanionLink::send(const QJsonObject& message) {
    if (fd_ < 0) return false;
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // Bytes before the offset have gone already, so only the unsent ones count towards the limit.
    if (outbox_.size() - outboxOffset_ + static_cast<std::size_t>(bytes.size()) + 4 > kMaxOutbox) {
        drop("does not read what Tervalon sends");
        return false;
    }
    outbox_ += EncodeFrame(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                           FrameOrder::LittleEndian);
    return flush();
}

bool CompanionLink::flush() {
    while (fd_ >= 0 && outboxOffset_ < outbox_.size()) {
        const ssize_t n =
            ::send(fd_, outbox_.data() + outboxOffset_, outbox_.size() - outboxOffset_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // The socket is full for now: the rest stays queued and the write watch below sends it
        // later.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            drop(std::string("writing failed: ") + std::strerror(errno));
            return false;
        }
        outboxOffset_ += static_cast<std::size_t>(n);
    }
    if (fd_ < 0) return false;
    if (outboxOffset_ == outbox_.size()) {
        outbox_.clear();
        outboxOffset_ = 0;
    } else if (outboxOffset_ >= outbox_.size() / 2) {
        // As in reading, the sent part is cut off only once it is at least about half, which keeps
        // the moving of bytes small.
        outbox_.erase(0, outboxOffset_);
        outboxOffset_ = 0;
    }
    // Watches for writability exactly while something is queued.
    writeNotifier_->setEnabled(!outbox_.empty());
    return true;
}

}  // namespace tervalon::linux_layer
