#pragma once
// The privacy dialog over a cache, driven as a user would: what it lists,
// and "Delete All Checked" with some of its boxes ticked.

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/profiles/heap_memory.h"
#include "privacy/frm_privacy.h"
#include "support/fake_privacy.h"

namespace tervalon::profiles::testing {

struct DialogOwner : Form {
    explicit DialogOwner(Toolkit& t) : Form(t, "Tervalon") {}
};

// What the dialog lists, through its own listing steps.
inline std::vector<std::string> DialogList(UrlCache& cache) {
    fake::FakePorts f;
    fake::FakeHistoryStore history;
    HeapMemory memory;
    DialogOwner owner(f.toolkit);
    frmPrivacy dialog(f.ports, {cache, memory, history}, owner);
    dialog.GetCacheURLList();
    std::vector<std::string> urls;
    for (int i = 0; i < dialog.List1.listCount(); ++i) urls.push_back(toUtf8(dialog.List1.list(i)));
    return urls;
}

// "Delete All Checked" with the boxes given ticked; the one message, if any.
inline std::optional<std::string> DialogClean(UrlCache& cache, std::initializer_list<CheckBox frmPrivacy::*> ticked) {
    fake::FakePorts f;
    fake::FakeHistoryStore history;
    HeapMemory memory;
    DialogOwner owner(f.toolkit);
    frmPrivacy dialog(f.ports, {cache, memory, history}, owner);
    f.toolkit.onModal = [&](Form&) {
        for (CheckBox frmPrivacy::*box : ticked) (dialog.*box).setValue(1);
        dialog.Command3.click();
    };
    dialog.Show(ShowMode::Modal, &owner);
    if (f.toolkit.msgBoxes.empty()) return std::nullopt;
    return toUtf8(f.toolkit.msgBoxes[0].prompt);
}

}  // namespace tervalon::profiles::testing
