// One scan through the real browser layer with 100 open pages in a headless
// Chromium: 59 tabs the user opened, 30 tabs opened by script and 10 pop-up
// windows on a safe site (they take every test and stay open), beside their
// opener. Skipped when Chromium is not installed.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "blocking/popup_scanner.h"
#include "platform/linux/chromium/chromium_automation.h"
#include "real_chromium.h"
#include "support/fake_ports.h"
#include "test_servers.h"

namespace tervalon::linux_layer {
namespace {

constexpr int kUserTabs = 59;
constexpr int kScriptTabs = 30;
constexpr int kSafePopups = 10;
// The leading 1 is the opener: 1 + 59 + 30 + 10 = 100.
constexpr std::size_t kPages = 1 + kUserTabs + kScriptTabs + kSafePopups;
const std::string kHtml = "<!doctype html><title>p</title><p>page</p>";

struct Host : Form {
    explicit Host(Toolkit& t) : Form(t, "Host") {}
    ListBox safe{*this, {"List2"}};
    ListBox blocked{*this, {"List1"}};
    Label count{*this, {"lblCount"}};
    CheckBox beep{*this, {"chkBeep"}, 0};
};

// The browser and its pages, made once for every run of the benchmark.
struct Browser {
    // A constructor cannot skip the benchmark itself, so each failure leaves its reason in error
    // and returns early. Members not reached by then stay empty, which the destructor allows for.
    Browser() {
        if (!std::filesystem::exists(testing::kChromiumPath)) {
            error = "no Chromium installed";
            return;
        }
        char pattern[] = "/tmp/tervalon-scan-bench-XXXXXX";
        // mkdtemp writes the final name into pattern, so root is set only after it succeeds. An
        // empty root tells the destructor that there is no folder to delete.
        if (!::mkdtemp(pattern)) {
            error = "no temporary directory";
            return;
        }
        root = pattern;
        chromium = std::make_unique<testing::RealChromium>(root / "profile");
        if (!chromium->started()) {
            error = "Chromium's DevTools endpoint did not come up";
            return;
        }
        const std::string opener = chromium->createTarget(pages.url("/opener.html"));
        // The script below runs inside the opener, so the opener must first answer an evaluation.
        // Any value will do, not just "complete". A timeout is not reported here; missing pages
        // show up in the count at the end.
        testing::Eventually([&] { return chromium->evaluate(opener, "document.readyState").has_value(); });
        for (int i = 0; i < kUserTabs; ++i) chromium->createTarget(pages.url("/user.html") + "?" + std::to_string(i));
        // Without a features argument window.open makes tabs; the width and height in the second
        // loop ask for pop-up windows. The number after "?" gives each page its own address. The
        // closing true makes the result a plain value instead of a window object.
        const std::string script = "for (let i = 0; i < " + std::to_string(kScriptTabs) + "; ++i) window.open('" +
                                   pages.url("/tab.html") + "?' + i); for (let i = 0; i < " +
                                   std::to_string(kSafePopups) + "; ++i) window.open('" +
                                   pages.url("/safe/popup.html") + "?' + i, '', 'width=300,height=200'); true";
        chromium->evaluate(opener, script);
        // At least kPages, not exactly: an extra page that the browser opens by itself does not
        // fail the setup.
        if (!testing::Eventually([&] { return chromium->pages().size() >= kPages; }))
            error = "the pages did not all open";
    }
    ~Browser() {
        // The browser object goes first, since its profile lies inside the folder removed next.
        chromium.reset();
        if (!root.empty()) std::filesystem::remove_all(root);
    }

    // Declared before chromium, so it is destroyed after it and the pages' server outlasts the
    // browser.
    testing::PageServer pages{{{"/opener.html", {"text/html", kHtml}},
                               {"/user.html", {"text/html", kHtml}},
                               {"/tab.html", {"text/html", kHtml}},
                               {"/safe/popup.html", {"text/html", kHtml}}}};
    std::filesystem::path root;
    std::unique_ptr<testing::RealChromium> chromium;
    // Null means that the setup succeeded.
    const char* error = nullptr;
};

void BM_ScanOfHundredPages(benchmark::State& state) {
    // The library calls this function several times, to settle the iteration count and for each
    // repetition. Being static, the browser is started by the first call only and kept until the
    // process ends.
    static Browser browser;
    if (browser.error) {
        state.SkipWithError(browser.error);
        return;
    }
    fake::FakePorts f;
    Host host(f.toolkit);
    host.safe.addItem(fromUtf8(browser.pages.url("/safe/")));
    std::int32_t count = 0;
    // The layer is told of the temporary profile alone. The lambda holds its own copy of the path.
    ChromiumAutomation automation([dir = browser.root / "profile"] { return std::vector{dir}; });
    PopupScanner scanner(automation, f.sound, f.app, {host.safe, host.blocked, host.count, host.beep, count});
    // Let the layer learn every page (events, documents, windows) first.
    for (int i = 0; i < 20; ++i) {
        // Twenty rounds with 100 ms between them give the layer about two seconds, all before
        // timing starts.
        scanner.scan();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto _ : state) scanner.scan();
    // Counted after the timed loop: a figure below 100 would mean that pages had gone while the
    // scans ran.
    state.counters["pages"] = static_cast<double>(browser.chromium->pages().size());
    state.counters["blocked"] = count;
}
BENCHMARK(BM_ScanOfHundredPages)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tervalon::linux_layer
