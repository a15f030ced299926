// Whatever answers in a browser's place, or lies in a browser's folder: the
// window keeps answering (an event loop turn is served within a bound) and
// memory stays bounded. The figures themselves are printed by
// bench/attack_bench, not held here.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <future>

#include "attacks.h"
#include "blocking/popup_scanner.h"
#include "platform/linux/browsers/browser_dirs.h"
#include "platform/linux/chromium/chromium_automation.h"
#include "platform/linux/files/ini_file.h"
#include "support/fake_ports.h"
#include "support/scan_host.h"
#include "test_servers.h"

namespace tervalon::linux_layer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HostilePeer;
namespace attacks = testing::attacks;

// Far above what the layer itself takes per turn of the event loop (a few
// milliseconds) or per scan (its deadline), so that it holds on a loaded
// machine and under the sanitizers; far below the seconds to minutes that an
// unbounded reader froze the window for.
constexpr std::chrono::milliseconds kAnswerBound{1500};
// The largest message the layer takes is 16 MB; what it holds beyond that
// stays well under this. AddressSanitizer keeps up to 256 MB of freed memory
// back (to catch its later use), and a shadow of all of it.
#ifdef __SANITIZE_ADDRESS__
constexpr long kMemoryBoundKb = 768 * 1024;
#else
constexpr long kMemoryBoundKb = 300 * 1024;
#endif

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/tervalon-hostile-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// The layer watching a hostile peer, as the program would with the peer's
// port in a browser's folder.
struct AttackedLayer {
    explicit AttackedLayer(HostilePeer::Attack attack) : peer(std::move(attack)) { peer.advertise(dir.path); }
    std::size_t windows() {
        std::size_t n = 0;
        auto e = layer.enumerate(layer.createShellWindows().value());
        while (auto w = layer.next(e.value())) {
            if (!w.value()) break;
            ++n;
        }
        layer.release(e.value());
        return n;
    }
    TempDir dir;
    HostilePeer peer;
    ChromiumAutomation layer{[this] { return std::vector{dir.path}; }};
    fake::FakePorts fake;
    fake::ScanHost host{fake, layer};
};

class HostilePeerTest : public ::testing::Test {
protected:
    int argc_ = 1;
    char name_[5] = "test";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
};

TEST_F(HostilePeerTest, FloodsAndBrokenStreamsNeitherFreezeTheWindowNorGrowMemory) {
    constexpr std::size_t kFlood = 512u * 1024 * 1024;
    struct Case {
        const char* what;
        HostilePeer::Attack attack;
        bool dropped;  // the layer must give the connection up
    };
    const std::vector<Case> cases = {
        {"small messages", attacks::SmallFrames(kFlood), false},
        {"binary frames", attacks::BinaryFrames(kFlood), false},
        {"a message that never ends", attacks::EndlessMessage(kFlood), true},
        {"a masked frame", attacks::MaskedFrame(), true},
        {"100,000 new pop-ups a second", attacks::PopupFlood(100'000, 3s), false},
    };
    for (const Case& c : cases) {
        AttackedLayer a(c.attack);
        const auto figures = testing::RunEventLoop(
            a.host.scanner, [&] { return c.dropped ? a.peer.clientGone() : a.peer.finished(); }, 4s);
        EXPECT_TRUE(a.peer.attacking()) << c.what << ": the layer took the peer for a browser";
        EXPECT_LT(figures.longestGap, kAnswerBound) << c.what;
        EXPECT_LT(figures.grownKb, kMemoryBoundKb) << c.what;
        if (c.dropped) {
            EXPECT_TRUE(a.peer.clientGone()) << c.what;
            EXPECT_LT(a.peer.sent(), 2 * ws::kMaxMessageBytes) << c.what;
        }
    }
}

TEST_F(HostilePeerTest, FiftyThousandPagesEndingAtOnceAreForgottenInOneGo) {
    AttackedLayer a(attacks::ManyTargets(50'000));
    const auto sent = testing::RunEventLoop(
        a.host.scanner, [&] { return a.peer.finished(); }, 20s);
    ASSERT_TRUE(sent.done) << "the peer could not send its pages";
    // The scans that follow forget the pages that went.
    const auto after = testing::RunEventLoop(
        a.host.scanner, [] { return false; }, 1200ms);
    EXPECT_LT(sent.longestGap, kAnswerBound);
    EXPECT_LT(after.longestGap, kAnswerBound);
    EXPECT_EQ(a.windows(), 0u);
    EXPECT_FALSE(a.peer.clientGone()) << "a browser with many pages is still a browser";
}

// Runs `call`; when it has not returned after a few seconds, the FIFO it is
// stuck on gets a writer, which lets it go on, and the answer is false.
bool ReturnsWithoutAWriter(const fs::path& fifo, const std::function<void()>& call) {
    auto running = std::async(std::launch::async, call);
    if (running.wait_for(5s) == std::future_status::ready) return true;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    running.wait();
    return false;
}

TEST(HostileFiles, AFifoInPlaceOfAFileTheLayerReadsIsPassedOver) {
    TempDir home;
    const fs::path config = home.path / "config";
    const fs::path browser = config / "chromium";
    fs::create_directories(browser);
    fs::create_directories(config / "Tervalon");
    const fs::path devToolsPort = browser / "DevToolsActivePort";
    const fs::path browsersIni = config / "Tervalon" / "browsers.ini";
    const fs::path settings = home.path / "tervalon.ini";
    for (const fs::path& fifo : {devToolsPort, browsersIni, settings}) ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    std::optional<DevToolsEndpoint> endpoint{DevToolsEndpoint{}};
    EXPECT_TRUE(ReturnsWithoutAWriter(devToolsPort, [&] { endpoint = ChromiumBrowsers::endpoint(browser); }));
    EXPECT_EQ(endpoint, std::nullopt);

    std::vector<fs::path> dirs;
    EXPECT_TRUE(ReturnsWithoutAWriter(browsersIni, [&] {
        dirs = BrowserUserDataDirs(BrowserHomes{home.path, config, home.path / "cache"});
    }));
    EXPECT_EQ(dirs, std::vector<fs::path>{browser}) << "no list: the standard folders";

    std::optional<Text> value{u"unset"};
    IniFile ini(IniFile::Location::AsGiven);
    EXPECT_TRUE(ReturnsWithoutAWriter(
        settings, [&] { value = ini.readString(u"SafeSites", u"key", fromUtf8(settings.string())); }));
    EXPECT_EQ(value, std::nullopt);
    Status written;
    EXPECT_TRUE(ReturnsWithoutAWriter(
        settings, [&] { written = ini.writeString(u"SafeSites", u"key", u"value", fromUtf8(settings.string())); }));
    EXPECT_FALSE(written) << "what could not be read is not written over";
}

}  // namespace
}  // namespace tervalon::linux_layer
