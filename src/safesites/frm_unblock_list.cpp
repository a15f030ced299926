#include "safesites/frm_unblock_list.h"

namespace tervalon {

frmUnBlockList::frmUnBlockList(Ports& ports, ListBox& safeSites)
    : Form(ports.toolkit, "frmUnBlockList"),
      Label1(*this,
             {"Label1",
              {120, 120, 5535, 735},
              u"Websites in this list will be allowed to display popup windows. You can add/delete items below or "
              u"add items by double-clicking an item from the List of Windows Blocked from on the main screen "
              u"window."},
             Alignment::Left, true),
      List1(*this, {"List1", {120, 840, 5415, 2010}, u"", 0}),
      Command1(*this, {"Command1", {120, 3000, 1575, 375}, u"Add URL", 1}),
      Command2(*this, {"Command2", {2040, 3000, 1575, 375}, u"Delete URL", 2}),
      Command3(*this, {"Command3", {3960, 3000, 1575, 375}, u"Close List", 3}),
      ports_(ports),
      safeSites_(safeSites) {
    setDesign({.caption = u"Safe Sites List",
               .clientWidth = 5670,
               .clientHeight = 3480,
               .startPosition = StartPosition::CenterOwner},
              Picture::EnabledIcon);
    Command1.onClick = [this] { Command1_Click(); };
    Command2.onClick = [this] { Command2_Click(); };
    Command3.onClick = [this] { Command3_Click(); };
}

void frmUnBlockList::Open(Form* owner) {
    Load();
    const int count = safeSites_.listCount();
    for (int i = 0; i < count; ++i) List1.addItem(safeSites_.list(i));
    Show(ShowMode::Modal, owner);
}

void frmUnBlockList::Command1_Click() {
    const Text answer = ports_.toolkit.inputBox(u"Insert a website URL to allow popup windows to be displayed",
                                                u"Safe List", u"http://");
    if (answer.empty() || ports_.app.upperCase(answer) == u"HTTP://") return;
    List1.addItem(answer);
}

void frmUnBlockList::Command2_Click() {
    if (List1.listIndex() == -1) return;
    List1.removeItem(List1.listIndex());
}

void frmUnBlockList::Command3_Click() {
    Unload();
}

void frmUnBlockList::Form_Unload(bool& /*cancel*/) {
    safeSites_.clear();
    const int count = List1.listCount();
    for (int i = 0; i < count; ++i) safeSites_.addItem(List1.list(i));
}

}  // namespace tervalon
