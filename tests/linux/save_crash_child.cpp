// Saves the safe-site list to <folder>/tervalon.ini again and again, list A
// and list B in turn, until it is killed. The crash test's child.

#include <cstdio>

#include "platform/linux/files/ini_file.h"
#include "safesites/safe_sites_file.h"
#include "save_crash_lists.h"
#include "support/fake_ports.h"

namespace {

struct Host : tervalon::Form {
    explicit Host(tervalon::Toolkit& t) : Form(t, "Host") {}
    tervalon::ListBox list{*this, {"List2"}};
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tervalon;
    if (argc != 2) {
        std::fprintf(stderr, "usage: save_crash_child <program folder>\n");
        return 2;
    }
    fake::FakePorts fake;
    fake.app.programDir = fromUtf8(argv[1]);
    Host a(fake.toolkit);
    Host b(fake.toolkit);
    for (auto& entry : save_crash::ListA()) a.list.addItem(entry);
    for (auto& entry : save_crash::ListB()) b.list.addItem(entry);
    linux_layer::IniFile ini;
    // The file starts as list A, so the first save already changes it.
    for (unsigned long i = 0;; ++i) {
        SaveSafeSites(ini, fake.app, (i % 2 == 0 ? b : a).list);
        fake.log.clear();
    }
}
