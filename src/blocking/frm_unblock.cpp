/*
 * Lets the user exempt a blocked address, either whole or by its site prefix. Open shows the parts
 * of the address and keeps the full text as the caption of Label2, where the button handlers read
 * it back. The scanner treats each list entry as the beginning of an address, so a shorter entry
 * exempts more pages.
 */
#include "blocking/frm_unblock.h"

namespace tervalon {

AddressParts SplitAddress(const Text& a) {
    // p and q are 1-based positions, 0 for "not found".
    const std::size_t slashes = a.find(u"//");
    const std::size_t p = slashes == Text::npos ? 0 : slashes + 1;
    std::size_t q = 0;
    if (p + 2 <= a.size()) {
        const std::size_t slash = a.find(u'/', p + 1);
        q = slash == Text::npos ? 0 : slash + 1;
    }
    AddressParts parts;
    if (q != 0) {
        parts.host = a.substr(p + 1, q - p - 2);
        parts.sitePrefix = a.substr(0, q - 1);
    } else {
        parts.host = p != 0 ? (p + 1 <= a.size() ? a.substr(p + 1) : Text{}) : a;
        parts.sitePrefix = a;
    }
    return parts;
}

bool IsWebAddress(const Text& address) {
    auto startsWithNoCase = [&](std::u16string_view prefix) {
        if (address.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char16_t c = address[i];
            // Only A to Z are folded, so the prefixes passed in must be in lower case.
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return startsWithNoCase(u"http://") || startsWithNoCase(u"https://");
}

frmUnblock::frmUnblock(Ports& ports, ListBox& safeSites)
    : Form(ports.toolkit, "frmUnblock"),
      OKButton(*this, {"OKButton", {4800, 120, 1215, 375}, u"OK", 0}),
      CancelButton(*this, {"CancelButton", {4800, 600, 1215, 375}, u"Cancel", 1}),
      Option1(*this, {"Option1", {120, 120, 4335, 255}, u"Unblock all Popups at Domain Level for :", 2}, true),
      Option2(*this, {"Option2", {120, 960, 4575, 255}, u"Unblock This Popup Link Only :", 3}, false),
      Label1(*this, {"Label1", {360, 480, 4335, 375}, u"Label1", 4}),
      Label2(*this, {"Label2", {360, 1320, 4335, 375}, u"Label2", 5}),
      Command1(*this, {"Command1", {4800, 1320, 1215, 375}, u"Run Webpage", 6}),
      ports_(ports),
      safeSites_(safeSites) {
    setDesign({.caption = u"UnBlock Ads From",
               .clientWidth = 6030,
               .clientHeight = 1815,
               .startPosition = StartPosition::CenterOwner},
              Picture::EnabledIcon);
    OKButton.onClick = [this] { OKButton_Click(); };
    CancelButton.onClick = [this] { CancelButton_Click(); };
    Command1.onClick = [this] { Command1_Click(); };
}

void frmUnblock::Open(const Text& address, Form* owner) {
    Load();
    const AddressParts parts = SplitAddress(address);
    setCaption(u"Unblock Popups From " + parts.host);
    Label1.setCaption(parts.host);
    Label2.setCaption(address);
    Show(ShowMode::Modal, owner);
}

void frmUnblock::OKButton_Click() {
    const Text& address = Label2.caption();
    // The address is split again because Label1 holds the host without its scheme, while the
    // scanner compares from the first character.
    safeSites_.addItem(Option1.value() ? SplitAddress(address).sitePrefix : address);
    Unload();
}

void frmUnblock::CancelButton_Click() {
    Unload();
}

void frmUnblock::Command1_Click() {
    // The address came from a web page: only a web address goes to the
    // desktop's opener, never a file, a script or another scheme.
    const Text& address = Label2.caption();
    // Any other address is passed over without a message. The dialog closes either way, and the
    // safe-site list is left as it was.
    if (IsWebAddress(address)) {
        (void)ports_.shell.execute(ports_.toolkit.hwnd(*this), u"Open", address, kShowMaximized);
    }
    Unload();
}

}  // namespace tervalon
