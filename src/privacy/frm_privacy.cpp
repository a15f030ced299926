#include "privacy/frm_privacy.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "privacy/module_registry.h"

namespace tervalon {

namespace {

// "url" and decimal digits: the browser's names for typed addresses.
bool IsTypedUrlName(const Text& name) {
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

Text HistoryErrorMessage(bool clearing, HResult code) {
    Text what =
        clearing ? u"Tervalon could not clear the browser history." : u"Tervalon could not read the browser history.";
    Text why;
    switch (code) {
        case kESharingViolation:
            why = u"The browser is running and keeps its history open. Close the browser, then try again.";
            break;
        case kEDatabaseCorrupt:
            why =
                u"The browser's history database is damaged. Let the browser repair it by starting and closing it "
                u"once, then try again.";
            break;
        case kEAccessDenied:
            why =
                u"Tervalon is not allowed to change the browser's history files. Check their owner and "
                u"permissions, then try again.";
            break;
        default:
            why = u"The history store reported error " + decimal(code) +
                  u". Close the browser and try again; nothing else was changed by this step.";
            break;
    }
    return what + u"\n\n" + why;
}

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
    } catch (const HistoryError& e) {
        ReportHistoryError(false, e.code());
    }
    setTop(mainWindow_.top() + 600);
    setLeft(mainWindow_.left() + 600);
}

void frmPrivacy::ReportHistoryError(bool clearing, HResult code) {
    (void)ports_.toolkit.msgBox(HistoryErrorMessage(clearing, code), MsgBoxStyle::OkOnly, MsgBoxIcon::Exclamation,
                                u"Internet Privacy");
}

void frmPrivacy::Command3_Click() {
    lblWorking.setVisible(true);
    ports_.toolkit.refresh(lblWorking);

    GetCacheURLList();
    const int n = List1.listCount();
    privacy_.cache.beginDeletes();
    for (int i = 0; i < n; ++i) {
        const Text& url = List1.list(i);
        const CheckBox& box = url.find(u"Cookie") != Text::npos ? Check2 : Check1;
        if (box.value() == 1) (void)privacy_.cache.deleteEntry(ports_.app.toAnsi(url));
    }
    privacy_.cache.endDeletes();
    if (Check3.value() == 1) {
        try {
            // A store that could not be opened when the dialog loaded is tried once more.
            if (!history_) history_ = std::make_unique<CURLHistory>(privacy_.history);
            history_->Clear();
        } catch (const HistoryError& e) {
            ReportHistoryError(true, e.code());
        }
    }
    if (Check4.value() == 1) DeleteRecentURLs();
    Unload();
}

void frmPrivacy::GetCacheURLList() {
    UrlCache& cache = privacy_.cache;
    LocalMemory& memory = privacy_.memory;
    List1.clear();

    void* block = nullptr;
    CacheEnumHandle handle = 0;
    std::uint32_t size = 0;
    handle = cache.findFirst(nullptr, size);
    if (handle == 0 && cache.lastError() == kErrorInsufficientBuffer && size >= kCacheEntryHeaderSize &&
        (block = memory.localAlloc(size)) != nullptr) {
        WriteSize(block, size);
        handle = cache.findFirst(block, size);
        while (handle != 0) {
            CacheEntryHeader header;
            std::memcpy(&header, block, sizeof header);
            if ((header.entryType & kNormalCacheEntry) != 0) {
                const char* url = header.urlOffset > 0 && header.urlOffset < size
                                      ? static_cast<const char*>(block) + header.urlOffset
                                      : nullptr;
                List1.addItem(GetStrFromPtrA(url));
            }
            memory.localFree(block);
            block = nullptr;

            size = 0;
            (void)cache.findNext(handle, nullptr, size);
            if (size < kCacheEntryHeaderSize || (block = memory.localAlloc(size)) == nullptr) break;
            WriteSize(block, size);
            if (!cache.findNext(handle, block, size)) break;
        }
    }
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
    std::vector<Text> names;
    for (std::uint32_t index = 0;; ++index) {
        Text name;
        std::uint32_t length = 2000;
        if (registry.enumValue(key, index, name, length) != kErrorSuccess) break;
        name.resize(std::min<std::size_t>(name.size(), length));
        List2.addItem(ModuleRegistry::ReadRegistryValue(registry, ports_.app, key, name));
        names.push_back(std::move(name));
    }
    (void)registry.closeKey(key);

    const int n = List2.listCount();
    std::set<Text> deleted;
    for (int i = 1; i <= n; ++i) {
        const Text name = u"url" + decimal(i);
        ModuleRegistry::DeleteRegistryValue(registry, kHkeyCurrentUser, kTypedUrlsKey, name);
        deleted.insert(name);
    }
    // Numbers above the count survive a gap in the numbering; the browser's
    // other typed addresses found above go as well.
    for (const Text& name : names) {
        if (IsTypedUrlName(name) && !deleted.count(name)) {
            ModuleRegistry::DeleteRegistryValue(registry, kHkeyCurrentUser, kTypedUrlsKey, name);
            deleted.insert(name);
        }
    }
}

}  // namespace tervalon
