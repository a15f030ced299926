// Attack figures for the companion's browser layer: a browser that floods
// it with new tabs, or with tabs of megabyte addresses. Over several runs,
// the medians of: the time to take the whole flood, the longest the event
// loop was held up meanwhile in processor time (against the same loop left
// idle), the resident
// memory the picture holds afterwards, and one scan of the full picture.
//
//   companion_flood [runs]

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "blocking/popup_scanner.h"
#include "platform/linux/companion/companion_automation.h"
#include "scripted_peer.h"
#include "support/fake_ports.h"
#include "support/scan_host.h"

namespace {

using namespace tervalon;
using namespace tervalon::linux_layer;
using testing::Frame;
using testing::Json;
using testing::ScriptedHost;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
    double takeMs;
    double longestTurnMs;
    double residentMiB;
    double scanMs;
    std::size_t pages;
};

// Processor time of this thread: the work done between two turns, which a
// busy machine's other processes do not stretch.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The longest the event loop was held between two turns until `done`
// holds, in processor time.
double LongestTurn(const std::function<bool()>& done) {
    double longest = 0;
    double last = CpuMs();
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const double now = CpuMs();
        longest = std::max(longest, now - last);
        last = now;
    });
    turn.start(0);
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return longest;
}

// The flood comes from another process, so that what it holds is not
// counted as the layer's memory.
Figures Flood(int tabs, std::size_t addressLength) {
    TempDir dir;
    const auto path = dir.path / "companion";
    const long before = ResidentKiB();
    Figures f{};
    CompanionAutomation layer(path.string());
    layer.listen();
    // A pop-up that comes last with its document asks for a scan: then
    // everything before it has been read.
    bool ended = false;
    layer.setPageReadyHandler([&] { ended = true; });
    int done[2];
    if (pipe(done) != 0) return f;
    const pid_t browser = fork();
    if (browser == 0) {
        ScriptedHost host(path);
        host.hello();
        host.window(1, "normal");
        const std::string tail(addressLength, 'a');
        for (int i = 1; i <= tabs; ++i) host.tab(i, 1, "http://flood.example/" + std::to_string(i) + "/" + tail);
        host.send({{"type", "tabRemoved"}, {"id", 1}});
        host.window(2, "popup");
        host.tab(0, 2, "http://ads.example/", 2, "text/html");
        host.waitWritten();
        char x;
        (void)read(done[0], &x, 1);
        _exit(0);
    }
    const auto start = Clock::now();
    f.longestTurnMs = LongestTurn([&] { return ended; });
    f.takeMs = Ms(Clock::now() - start);
    f.residentMiB = static_cast<double>(ResidentKiB() - before) / 1024.0;

    fake::FakePorts fake;
    fake::ScanHost scan(fake, layer);
    scan.safe.addItem(u"http://safe.example/");
    constexpr int kScans = 20;
    const auto scanStart = Clock::now();
    for (int i = 0; i < kScans; ++i) scan.scanner.scan();
    f.scanMs = Ms(Clock::now() - scanStart) / kScans;
    auto e = layer.enumerate(layer.createShellWindows().value());
    while (auto w = layer.next(e.value())) {
        if (!w.value()) break;
        ++f.pages;
    }
    layer.release(e.value());

    (void)write(done[1], "x", 1);
    waitpid(browser, nullptr, 0);
    close(done[0]);
    close(done[1]);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> idle;
    for (int i = 0; i < runs; ++i) {
        const auto until = Clock::now() + std::chrono::milliseconds(300);
        idle.push_back(LongestTurn([&] { return Clock::now() >= until; }));
    }
    const double idleMs = Median(idle);
    std::printf("idle event loop: longest turn %.3f ms of processor time (median of %d)\n", idleMs, runs);

    struct Scenario {
        const char* name;
        int tabs;
        std::size_t addressLength;
    };
    for (const Scenario& s : {Scenario{"20000 new tabs", 20000, 0}, Scenario{"200 tabs of 1 MB", 200, 1024 * 1024}}) {
        std::vector<Figures> all;
        for (int i = 0; i < runs; ++i) all.push_back(Flood(s.tabs, s.addressLength));
        const auto median = [&](double Figures::*field) {
            std::vector<double> v;
            for (const auto& f : all) v.push_back(f.*field);
            return Median(v);
        };
        const double longest = median(&Figures::longestTurnMs);
        std::printf(
            "%s: kept %zu pages; taken in %.0f ms; longest turn %.2f ms of processor time (%.0fx idle); resident +%.1f "
            "MiB; one scan "
            "of the kept pages %.2f ms (medians of %d)\n",
            s.name, all.front().pages, median(&Figures::takeMs), longest, idleMs > 0 ? longest / idleMs : 0,
            median(&Figures::residentMiB), median(&Figures::scanMs), runs);
    }
    return 0;
}
