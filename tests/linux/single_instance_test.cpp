// One instance per user: the lock, the endpoint and its lookup over a real
// local socket.

#include "platform/linux/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <thread>

namespace tervalon::linux_layer {
namespace {

// The folder given to the endpoint does not exist yet; only its parent does, made by mkdtemp. The
// endpoint has to create it, which is what lets a test check the permissions it gets. TearDown
// removes the parent and so both.
struct InstanceTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/tervalon-instance-XXXXXX";
        dir = std::string(mkdtemp(tmpl)) + "/Tervalon";
    }
    void TearDown() override { std::filesystem::remove_all(std::filesystem::path(dir).parent_path()); }
};

TEST_F(InstanceTest, TheFirstHoldsTheLockAndALaterOneDoesNot) {
    InstanceEndpoint first(dir);
    EXPECT_TRUE(first.acquire());
    // The first endpoint is still in scope here, so its lock is held while the second one tries.
    InstanceEndpoint second(dir);
    EXPECT_FALSE(second.acquire());
    // The mask leaves the nine permission bits: the owner has read, write and search, group and
    // others have nothing.
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST_F(InstanceTest, ALockLeftByAKilledInstanceNeverStopsTheNextStart) {
    // The child writes one byte here after its attempt at the lock. The parent's read waits for
    // it, so the blocked endpoint cannot try before the child holds the lock.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        InstanceEndpoint held(dir);
        const char ok = held.acquire() ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        // Keeps the child alive with the lock until it is killed. SIGKILL runs no destructor, so
        // the endpoint gets no chance to clean up. The _exit keeps a child that wakes from running
        // on into the rest of the suite.
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    InstanceEndpoint blocked(dir);
    EXPECT_FALSE(blocked.acquire());
    kill(child, SIGKILL);
    // Waits until the child is really gone; without this the next acquire could run while the
    // dying process still holds the lock.
    waitpid(child, nullptr, 0);
    InstanceEndpoint next(dir);
    EXPECT_TRUE(next.acquire());
}

TEST_F(InstanceTest, AnswersFindByTitleAndClassAndActsOnItsMainWindow) {
    InstanceEndpoint endpoint(dir);
    ASSERT_TRUE(endpoint.acquire());
    int restored = 0, raised = 0;
    // The callbacks are, in order, the title, the main window's handle, the restore action and the
    // raise action.
    endpoint.setOwner({[] { return Text(u"Tervalon"); }, [] { return WindowHandle{0x1234}; }, [&] { ++restored; },
                       [&] { ++raised; }});
    struct Case {
        std::string request, reply;
    };
    // The requests follow a later instance's path: FIND gives 16 when both class and title match,
    // ABOVE 16 gives the main window, 0x1234 written as 4660, and the actions accept that number.
    // A lookup that fails answers 0, an action that fails answers ERROR.
    for (const Case& c : std::vector<Case>{{"FIND ThunderRT6Main\tTervalon", "16"},
                                           {"FIND ThunderRTMain\tTervalon", "0"},
                                           {"FIND ThunderRT6Main\tunwanted instance", "0"},
                                           {"FIND nonsense", "0"},
                                           {"ABOVE 16", "4660"},
                                           {"ABOVE 99", "0"},
                                           {"RESTORE 4660", "OK"},
                                           {"FOREGROUND 4660", "OK"},
                                           {"FOREGROUND 1", "ERROR"},
                                           {"DELETE everything", "ERROR"}}) {
        EXPECT_EQ(endpoint.answer(c.request), c.reply) << c.request;
    }
    // FOREGROUND 1 was refused, so only the request for 4660 may have counted.
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(raised, 1);
}

TEST_F(InstanceTest, ALaterInstanceFindsAndBringsTheFirstForwardOverTheSocket) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    InstanceEndpoint endpoint(dir);
    ASSERT_TRUE(endpoint.acquire());
    std::atomic<int> raised{0};
    endpoint.setOwner({[] { return Text(u"Tervalon"); }, [] { return WindowHandle{0x99}; }, [] {}, [&] { ++raised; }});

    // If a step below is skipped, main keeps kNoWindow and fails the 0x99 check.
    Result<WindowHandle> found = kNoWindow;
    Result<WindowHandle> main = kNoWindow;
    Status foreground;
    // The lookup gets a thread of its own because this one is busy in app.exec() below.
    std::thread second([&] {
        EndpointWindowLookup lookup(dir);
        found = lookup.findWindow(u"ThunderRT6Main", u"Tervalon");
        if (found) main = lookup.getWindow(found.value(), kGwHwndPrev);
        if (main) foreground = lookup.setForegroundWindow(main.value());
        // Queued to the application's thread, so the quit waits for the loop even when this thread
        // finishes before exec() has started. A direct quit that early would have no effect.
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QTimer::singleShot(10000, &app, [] { QCoreApplication::quit(); });  // never hang the suite
    app.exec();
    // Joined before the results are read, as found, main and foreground are plain variables the
    // thread writes.
    second.join();
    ASSERT_TRUE(found.ok());
    EXPECT_NE(found.value(), kNoWindow);
    ASSERT_TRUE(main.ok());
    EXPECT_EQ(main.value(), 0x99u);
    EXPECT_TRUE(foreground.ok());
    EXPECT_EQ(raised.load(), 1);
}

TEST_F(InstanceTest, WithNoInstanceRunningNothingIsFound) {
    EndpointWindowLookup lookup(dir);
    auto found = lookup.findWindow(u"ThunderRT6Main", u"Tervalon");
    // Nobody to ask is an answer, not an error: the result is ok and holds kNoWindow.
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value(), kNoWindow);
}

TEST_F(InstanceTest, AnotherUserCannotOpenTheSocket) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    InstanceEndpoint endpoint(dir);
    ASSERT_TRUE(endpoint.acquire());
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first, since after setuid the process may no longer change it. Exit code
        // 2 keeps a failed switch of user apart from 1, a connect that succeeded.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir + "/instance.sock";
        // Copies the closing zero too; the path is 52 characters and fits in sun_path.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        _exit(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connect must fail";
}

}  // namespace
}  // namespace tervalon::linux_layer
