// One scan through the in-memory browser: 1,000 windows, 100 of them pop-ups,
// against safe-site lists that never match.

#include <benchmark/benchmark.h>

#include "blocking/popup_scanner.h"
#include "support/fake_ports.h"

namespace tervalon {
namespace {

struct Host : Form {
    explicit Host(Toolkit& t) : Form(t, "Host") {}
    ListBox safe{*this, {"List2"}};
    ListBox blocked{*this, {"List1"}};
    Label count{*this, {"lblCount"}};
    CheckBox beep{*this, {"chkBeep"}, 0};
};

void BM_Scan(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    fake::FakePorts f;
    // Recording each call would add its own cost to the scans.
    f.browser.logCalls = false;
    Host h(f.toolkit);
    std::int32_t count = 0;
    PopupScanner scanner(f.browser, f.sound, f.app, {h.safe, h.blocked, h.count, h.beep, count});
    // No pop-up address contains any of these hosts, so no entry can end a search early by
    // matching.
    for (int i = 0; i < entries; ++i) h.safe.addItem(u"http://safe-" + decimal(i) + u".example.org/");
    // Every tenth window is a pop-up: 0, 10 and so on up to 990, which makes 100.
    for (int i = 0; i < 1000; ++i) {
        if (i % 10 == 0) {
            f.browser.addPopup(u"http://ads.example.com/campaign/" + decimal(i));
        } else {
            f.browser.addTab(u"http://news.example.com/article/" + decimal(i));
        }
    }
    for (auto _ : state) {
        scanner.scan();
        // Keeps the list from growing without bound over a long run, which would slow later scans.
        if (h.blocked.listCount() > 10000) h.blocked.clear();
    }
    // One scan makes 100 comparisons per entry, so 100,000 with 1000 entries. The library
    // multiplies by the iterations and divides by the time: at 500 µs a scan that is 200 million a
    // second.
    state.counters["comparisons"] = benchmark::Counter(100.0 * entries, benchmark::Counter::kIsIterationInvariantRate,
                                                       benchmark::Counter::kIs1000);
    // The same rate inverted, in seconds: 200 million a second becomes 5e-9, shown as 5n.
    state.counters["ns_per_comparison"] = benchmark::Counter(
        100.0 * entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// The run with 0 entries gives the cost of a scan without list comparisons, to hold the others
// against.
BENCHMARK(BM_Scan)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tervalon
