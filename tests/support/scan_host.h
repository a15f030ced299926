#pragma once
// A form holding what the pop-up scanner works on (the safe-site list, the
// blocked list, the count line, the beep box and the count) and a scanner
// over the given browser.

#include <cstdint>

#include "blocking/popup_scanner.h"
#include "platform/form.h"
#include "support/fake_ports.h"

namespace tervalon::fake {

struct ScanHost : Form {
    ScanHost(FakePorts& fake, BrowserAutomation& browser)
        : Form(fake.toolkit, "Host"), scanner(browser, fake.sound, fake.app, {safe, blocked, count, beep, blocks}) {}
    ListBox safe{*this, {"List2"}};
    ListBox blocked{*this, {"List1"}};
    Label count{*this, {"lblCount"}};
    CheckBox beep{*this, {"chkBeep"}, 0};
    std::int32_t blocks = 0;
    PopupScanner scanner;
};

}  // namespace tervalon::fake
