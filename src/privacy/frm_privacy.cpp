/*
 * Runs the window that deletes the ticked browser traces. One click drives the whole clean:
 * running browsers are asked to start, then cache and cookies, history and typed addresses are
 * worked through here, and finally the browsers' results are collected. Failures from each step go
 * into one shared report instead of stopping the rest, and it is shown at the end if it holds
 * anything. Two invisible list boxes serve as working storage for the cache's URLs and the typed
 * addresses.
 */
#include "privacy/frm_privacy.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "privacy/module_registry.h"

namespace tervalon {

namespace {

// "url" and decimal digits: the browser's names for typed addresses.
bool IsTypedUrlName(const Text& name) {
    // At least one digit must follow the prefix: URL12 passes, while url alone and url1a do not.
    if (name.size() < 4) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        char16_t c = name[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != u"url"[i]) return false;
    }
    return std::all_of(name.begin() + 3, name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

void WriteSize(void* block, std::uint32_t size) {
    std::memcpy(block, &size, sizeof size);
}

}  // namespace

frmPrivacy::frmPrivacy(Ports& ports, PrivacyPorts privacy, Form& mainWindow)
    : Form(ports.toolkit, "frmPrivacy"),
      Check1(*this, {"Check1", {120, 120, 1575, 255}, u"Internet Cache"}, 0),
      Check2(*this, {"Check2", {120, 405, 2055, 255}, u"Internet Cookies"}, 0),
      Check3(*this, {"Check3", {120, 675, 2055, 255}, u"Internet History"}, 0),
      Check4(*this, {"Check4", {120, 960, 2055, 255}, u"Recently Typed URLs"}, 0),
      Command3(*this, {"Command3", {2280, 360, 1815, 495}, u"Delete All Checked"}),
      lblWorking(*this, {"lblWorking", {2280, 960, 1815, 255}, u"Working...", -1, false}, Alignment::Center),
      List1(*this, {"List1", {3480, 480, 855, 450}, u"", -1, false}),
      List2(*this, {"List2", {2040, 600, 495, 255}, u"", -1, false}),
      ports_(ports),
      privacy_(privacy),
      mainWindow_(mainWindow) {
    setDesign({.caption = u"Internet Privacy",
               .clientWidth = 4290,
               .clientHeight = 1425,
               .border = BorderStyle::FixedToolWindow,
               .startPosition = StartPosition::Manual,
               .backColor = kColor3DLight},
              Picture::None);
    for (CheckBox* box : {&Check1, &Check2, &Check3, &Check4}) box->withBackColor(kColor3DLight);
    Command3.withBackColor(kColor3DLight);
    lblWorking.withFont({u"MS Sans Serif", 9.75, true}).withBackColor(kColor3DLight);
    lblWorking.withTransparentBack();
    Command3.onClick = [this] { Command3_Click(); };
}

void frmPrivacy::Form_Load() {
    try {
        history_ = std::make_unique<CURLHistory>(privacy_.history);
    } catch (const HistoryError&) {
        // Told only if the history is to be cleared: the delete handler
        // tries the store again then and reports what it left.
        history_.reset();
    }
    setTop(mainWindow_.top() + 600);
    setLeft(mainWindow_.left() + 600);
}

void frmPrivacy::NoteHistoryError(const HistoryError& e) {
    // An error that names no places is still recorded, once and with its own code. Otherwise each
    // place is reported with the code that applies to it, and the error's overall code is not
    // used.
    if (e.places().empty()) {
        report_.left(TraceKind::History, {}, e.code());
        return;
    }
    for (const HistoryPlaceLeft& p : e.places()) report_.left(TraceKind::History, p.place, p.why);
}

void frmPrivacy::ClearHistory() {
    try {
        // The connection is missing when loading the form failed to make it. A second failure is
        // caught below, so the remaining steps of the clean still run.
        if (!history_) history_ = std::make_unique<CURLHistory>(privacy_.history);
        history_->Clear();
    } catch (const HistoryError& e) {
        NoteHistoryError(e);
    }
}

void frmPrivacy::Command3_Click() {
    // The deletions run inside this handler, so the label is refreshed explicitly rather than left
    // to a later repaint.
    lblWorking.setVisible(true);
    ports_.toolkit.refresh(lblWorking);
    report_ = {};

    // Running browsers that delete their own traces are asked first, so that
    // they work while the stores below do theirs.
    std::vector<TraceKind> ticked;
    for (const auto& [box, kind] : {std::pair{&Check1, TraceKind::Cache}, std::pair{&Check2, TraceKind::Cookies},
                                    std::pair{&Check3, TraceKind::History}, std::pair{&Check4, TraceKind::TypedUrls}}) {
        if (box->value() == 1) ticked.push_back(kind);
    }
    // This opens a pair with finishDeleting, which is called after the deletions below and brings
    // the browsers' failures into the report.
    privacy_.running.startDeleting(ticked);

    // The URLs are all gathered before the first deletion, so the enumeration does not walk a
    // cache that the loop below is changing.
    GetCacheURLList();
    const int n = List1.listCount();
    privacy_.cache.beginDeletes();
    for (int i = 0; i < n; ++i) {
        const Text& url = List1.list(i);
        // Cookies and cached pages come from the same enumeration and are told apart by the text
        // Cookie, matched with its case. A URL such as Cookie:user@site follows the second box,
        // the others follow the first.
        const CheckBox& box = url.find(u"Cookie") != Text::npos ? Check2 : Check1;
        // The result is dropped because failures are taken together from endDeletes.
        if (box.value() == 1) (void)privacy_.cache.deleteEntry(ports_.app.toAnsi(url));
    }
    for (const CacheEntryLeft& e : privacy_.cache.endDeletes()) {
        // The same test as in the loop above, so that a failure is reported under the kind whose
        // box led to the deletion.
        const bool cookie = ports_.app.fromAnsi(e.url).find(u"Cookie") != Text::npos;
        report_.left(cookie ? TraceKind::Cookies : TraceKind::Cache, e.place, static_cast<std::int32_t>(e.error));
    }
    if (Check3.value() == 1) ClearHistory();
    if (Check4.value() == 1) DeleteRecentURLs();
    for (const TracesLeft& left : privacy_.running.finishDeleting()) report_.left(left.kind, left.place, left.error);
    if (!report_.empty())
        (void)ports_.toolkit.msgBox(report_.message(), MsgBoxStyle::OkOnly, MsgBoxIcon::Exclamation,
                                    u"Internet Privacy");
    Unload();
}

void frmPrivacy::GetCacheURLList() {
    UrlCache& cache = privacy_.cache;
    LocalMemory& memory = privacy_.memory;
    List1.clear();

    void* block = nullptr;
    CacheEnumHandle handle = 0;
    std::uint32_t size = 0;
    // With no block this call can only report the size needed. Enumeration goes on only if the
    // error says the buffer was too small and the size covers at least a header; an empty cache
    // gives another error and leaves the list empty.
    handle = cache.findFirst(nullptr, size);
    if (handle == 0 && cache.lastError() == kErrorInsufficientBuffer && size >= kCacheEntryHeaderSize &&
        (block = memory.localAlloc(size)) != nullptr) {
        WriteSize(block, size);
        handle = cache.findFirst(block, size);
        while (handle != 0) {
            CacheEntryHeader header;
            std::memcpy(&header, block, sizeof header);
            if ((header.entryType & kNormalCacheEntry) != 0) {
                // The URL's offset must lie behind the block's start and inside its size.
                // Otherwise the pointer is null and an empty text is listed.
                const char* url = header.urlOffset > 0 && header.urlOffset < size
                                      ? static_cast<const char*>(block) + header.urlOffset
                                      : nullptr;
                List1.addItem(GetStrFromPtrA(url));
            }
            // Entries differ in size, so each gets its own block. Clearing the pointer keeps the
            // release after the loop from freeing this one twice.
            memory.localFree(block);
            block = nullptr;

            // Zero marks the end: a probe that finds no further entry leaves the size alone, and
            // the check below stops the loop. For a URL of 30 bytes the probe sets 111, which is
            // the 80-byte header, the text and its terminator.
            size = 0;
            (void)cache.findNext(handle, nullptr, size);
            if (size < kCacheEntryHeaderSize || (block = memory.localAlloc(size)) == nullptr) break;
            WriteSize(block, size);
            if (!cache.findNext(handle, block, size)) break;
        }
    }
    // A failed fetch leaves the loop with its block still allocated, and every way out of a begun
    // enumeration leaves the handle open, so both are released here.
    if (block != nullptr) memory.localFree(block);
    if (handle != 0) cache.findClose(handle);
}

Text frmPrivacy::GetStrFromPtrA(const char* text) {
    if (text == nullptr) return {};
    return ports_.app.fromAnsi(std::string(text));
}

void frmPrivacy::DeleteRecentURLs() {
    Registry& registry = ports_.registry;
    RegKey key = 0;
    if (registry.openKey(kHkeyCurrentUser, kTypedUrlsKey, kKeyRead, key) != kErrorSuccess) return;
    // Names are collected and the key is closed before anything is deleted, because deleting
    // values while enumerating by index would shift the ones that follow.
    std::vector<Text> names;
    for (std::uint32_t index = 0;; ++index) {
        Text name;
        std::uint32_t length = 2000;
        if (registry.enumValue(key, index, name, length) != kErrorSuccess) break;
        // The length goes in as the capacity and comes back as the name's length. The smaller of
        // the two sizes is used, so the name is only ever cut, not padded.
        name.resize(std::min<std::size_t>(name.size(), length));
        List2.addItem(ModuleRegistry::ReadRegistryValue(registry, ports_.app, key, name));
        names.push_back(std::move(name));
    }
    (void)registry.closeKey(key);

    const int n = List2.listCount();
    std::set<Text> deleted;
    std::int32_t refused = kErrorSuccess;
    auto remove = [&](const Text& name) {
        // A refusal does not stop the other deletions; the first such code is kept for the report.
        // The name is noted below even after a failure, so the second pass does not try it again.
        const std::int32_t rc = ModuleRegistry::DeleteRegistryValue(registry, kHkeyCurrentUser, kTypedUrlsKey, name);
        // A number in a gap of the numbering was never there.
        if (rc != kErrorSuccess && rc != kErrorFileNotFound && refused == kErrorSuccess) refused = rc;
        deleted.insert(name);
    };
    // With url1, url2 and url5 the count is 3: this pass deletes the first two and finds no url3,
    // and the next pass removes url5.
    for (int i = 1; i <= n; ++i) remove(u"url" + decimal(i));
    // Numbers above the count survive a gap in the numbering; the browser's
    // other typed addresses found above go as well.
    for (const Text& name : names) {
        if (IsTypedUrlName(name) && !deleted.count(name)) remove(name);
    }
    // However many values were refused, the typed addresses are reported once, without a place.
    if (refused != kErrorSuccess) report_.left(TraceKind::TypedUrls, {}, refused);
}

}  // namespace tervalon
