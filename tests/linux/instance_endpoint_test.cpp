// One instance per user: the lock, the endpoint and its lookup over a real
// local socket.

#include "platform/linux/desktop/instance_endpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/linux/desktop/endpoint_window_lookup.h"

namespace tervalon::linux_layer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The Tervalon folder inside the temporary one is only named, not made, so an endpoint has to
// create it itself. Clean-up removes the parent and with it whatever a test put beside the folder.
struct InstanceTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/tervalon-instance-XXXXXX";
        dir = std::string(mkdtemp(tmpl)) + "/Tervalon";
    }
    void TearDown() override { fs::remove_all(fs::path(dir).parent_path()); }
    fs::path root() const { return fs::path(dir).parent_path(); }
};

// The address of the endpoint's socket in `dir`.
sockaddr_un SocketIn(const std::string& dir) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir + "/instance.sock";
    // The added byte copies the terminating null along with the path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Connects to the endpoint's socket in `dir` as a plain client would; -1
// at once when its queue is full.
int ConnectTo(const std::string& dir) {
    // Non-blocking, because connecting to a local socket whose queue is full would otherwise wait
    // for room.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = SocketIn(dir);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    // Blocking again once connected, so that a later recv waits for the reply.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Sets an environment variable for one test, or unsets it.
struct ScopedEnv {
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied at once, since the text getenv points to may not survive the setenv that follows.
        // A variable that was not set leaves old_ empty and is unset again at the end.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(InstanceTest, TheFirstHoldsTheLockAndALaterOneDoesNot) {
    InstanceEndpoint first(dir);
    EXPECT_TRUE(first.acquire());
    InstanceEndpoint second(dir);
    EXPECT_FALSE(second.acquire());
    // The mask leaves the nine permission bits, which must come to 0700: everything for the owner
    // and nothing for others.
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST_F(InstanceTest, ALockLeftByAKilledInstanceNeverStopsTheNextStart) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The lock is held by a real second process, so that it can be killed without running a
    // destructor that would release it.
    const pid_t child = fork();
    if (child == 0) {
        InstanceEndpoint held(dir);
        // The result goes through the pipe, so the parent tries only after the child has the lock;
        // a '0' ends the test at the check below.
        const char ok = held.acquire() ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    InstanceEndpoint blocked(dir);
    EXPECT_FALSE(blocked.acquire());
    kill(child, SIGKILL);
    // kill only sends the signal; waiting for the child makes sure the process has ended before
    // the next attempt.
    waitpid(child, nullptr, 0);
    InstanceEndpoint next(dir);
    EXPECT_TRUE(next.acquire());
}

TEST_F(InstanceTest, AnswersFindByTitleAndClassAndActsOnItsMainWindow) {
    InstanceEndpoint endpoint(dir);
    ASSERT_TRUE(endpoint.acquire());
    int restored = 0, raised = 0;
    endpoint.setOwner({[] { return Text(u"Tervalon"); }, [] { return WindowHandle{0x1234}; }, [&] { ++restored; },
                       [&] { ++raised; }});
    struct Case {
        std::string request, reply;
    };
    // FIND takes a class and a title parted by a tab, and both have to match. Its reply, 16, is
    // the handle that ABOVE then turns into the main window, 0x1234 or 4660 in decimal. RESTORE
    // and FOREGROUND accept that main window and answer ERROR or 0 is given for whatever is
    // unknown.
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
    // One each: the refused FOREGROUND 1 must not have reached the owner's callback.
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

    Result<WindowHandle> found = kNoWindow;
    Result<WindowHandle> main = kNoWindow;
    Status foreground;
    // The lookup runs on a thread of its own because this one has to run the event loop meanwhile.
    // Each step uses the handle from the step before and is skipped if that one failed.
    std::thread second([&] {
        EndpointWindowLookup lookup(dir);
        found = lookup.findWindow(u"ThunderRT6Main", u"Tervalon");
        if (found) main = lookup.getWindow(found.value(), kGwHwndPrev);
        if (main) foreground = lookup.setForegroundWindow(main.value());
        // Queued to the application's thread, so the quit takes effect inside exec() even if the
        // lookup is done before the loop starts.
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QTimer::singleShot(10000, &app, [] { QCoreApplication::quit(); });  // never hang the suite
    app.exec();
    // The results are plain variables written by the other thread, so they are read only after the
    // join.
    second.join();
    ASSERT_TRUE(found.ok());
    EXPECT_NE(found.value(), kNoWindow);
    ASSERT_TRUE(main.ok());
    // 0x99 is what the owner's callback returns, so the second step really got from the found
    // handle to the main window.
    EXPECT_EQ(main.value(), 0x99u);
    EXPECT_TRUE(foreground.ok());
    EXPECT_EQ(raised.load(), 1);
}

TEST_F(InstanceTest, WithNoInstanceRunningNothingIsFound) {
    EndpointWindowLookup lookup(dir);
    auto found = lookup.findWindow(u"ThunderRT6Main", u"Tervalon");
    // Having no instance is a successful lookup with an empty result, not an error, even though
    // the folder does not exist.
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value(), kNoWindow);
}

TEST_F(InstanceTest, ASlowOrSilentClientNeverHoldsTheWindowNorKeepsOthersWaiting) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    InstanceEndpoint endpoint(dir);
    ASSERT_TRUE(endpoint.acquire());
    endpoint.setOwner({[] { return Text(u"Tervalon"); }, [] { return WindowHandle{0x99}; }, [] {}, [] {}});

    // One client drips its request a byte at a time, others connect and say
    // nothing; the real request comes in the middle of it.
    // Both stop on their own, so that a window that does freeze fails the
    // test rather than holding it.
    const auto end = std::chrono::steady_clock::now() + 3s;
    std::atomic<bool> dripperCutOff{false};
    std::thread dripper([&] {
        const int fd = ConnectTo(dir);
        // The request has 29 bytes, so at 300 ms each it would take 8.7 seconds. Sending stops
        // after about three, so the endpoint never sees the whole line.
        for (const char c : std::string("FIND ThunderRT6Main\tTervalon\n")) {
            if (std::chrono::steady_clock::now() > end || send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(300ms);
        }
        const timeval patience{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char reply = 0;
        // Zero means that the other end closed the connection. If it stays open, the receive
        // timeout gives -1 after five seconds, which does not count as cut off.
        dripperCutOff = recv(fd, &reply, 1, 0) == 0;
        close(fd);
    });
    std::vector<int> silent;
    std::thread silentOnes([&] {
        for (int i = 0; i < 8 && std::chrono::steady_clock::now() < end; ++i) {
            // A failed connection is kept as -1 and skipped when the descriptors are closed. The
            // vector has no lock, since the main thread touches it only after the join.
            silent.push_back(ConnectTo(dir));
            std::this_thread::sleep_for(200ms);
        }
    });
    std::atomic<bool> answered{false};
    Result<WindowHandle> found = kNoWindow;
    std::thread second([&] {
        // By half a second the dripping client and about three silent ones, started 200 ms apart,
        // are there before the real request.
        std::this_thread::sleep_for(500ms);
        found = EndpointWindowLookup(dir).findWindow(u"ThunderRT6Main", u"Tervalon");
        answered = true;
    });

    // The window's own timer must keep its pace meanwhile.
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    Clock::duration longest{};
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        // The timer is due every 20 ms, so anything that blocks the event loop shows as a longer
        // gap between two beats. The largest gap is kept for the check at the end.
        longest = std::max(longest, Clock::now() - last);
        last = Clock::now();
    });
    beat.start(20);
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    dripper.join();
    silentOnes.join();
    second.join();
    for (int fd : silent)
        if (fd >= 0) close(fd);

    EXPECT_LT(longest, 1000ms) << "the window went unanswered";
    EXPECT_TRUE(answered);
    ASSERT_TRUE(found.ok());
    EXPECT_NE(found.value(), kNoWindow) << "a later instance is answered all the same";
    EXPECT_TRUE(dripperCutOff) << "a request gets one deadline, not one per byte";
}

TEST_F(InstanceTest, WithoutARuntimeFolderTheLockLivesInAPrivateFolderOfTheConfigHome) {
    // A null value unsets the variable for the length of the test.
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", (root() / "config").c_str());
    EXPECT_EQ(InstanceDirectory(), (root() / "config" / "Tervalon" / "instance").string())
        << "never a folder under /tmp, which another user could have made first";
}

TEST_F(InstanceTest, ARuntimeFolderThatIsNotPrivateIsRefusedForTheConfigHomes) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", (root() / "run").c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (root() / "config").c_str());
    const fs::path planted = root() / "run" / "Tervalon";
    // Made by the user running the test, so at first only the mode can speak against the folder.
    // The modes are set with chmod because, unlike those of a new folder, they do not depend on
    // the umask.
    fs::create_directories(planted);
    const std::string fallback = (root() / "config" / "Tervalon" / "instance").string();

    // Ours, but anyone may write into it (and could have put a lock there).
    chmod(planted.c_str(), 0777);
    EXPECT_EQ(InstanceDirectory(), fallback);
    chmod(planted.c_str(), 0700);
    // The same folder is accepted once only its owner can use it.
    EXPECT_EQ(InstanceDirectory(), planted.string());

    // The checks above have already run for every user; only the change of owner needs root.
    if (getuid() != 0) GTEST_SKIP() << "needs root to plant a folder of another user";
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    // The mode is still 0700, so the owner alone rules the folder out.
    EXPECT_EQ(InstanceDirectory(), fallback);
    InstanceEndpoint first(InstanceDirectory());
    // The folder is worked out separately for each endpoint; both must arrive at the same one for
    // the second to be refused.
    InstanceEndpoint second(InstanceDirectory());
    EXPECT_TRUE(first.acquire());
    EXPECT_FALSE(second.acquire()) << "another user's folder must not switch the lock off";
}

TEST_F(InstanceTest, ALookupTakesNoAnswerFromAnotherUsersSocket) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    fs::create_directories(dir);
    // mkdtemp made the parent 0700; the search bit lets the other user reach the folder inside it,
    // which is handed over next so that a socket can be created there.
    ASSERT_EQ(chmod(root().c_str(), 0711), 0);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    // The group is changed before the user, because after giving up root the process may no longer
    // change it. A failed step exits without writing to the pipe.
    if (child == 0) {
        // Another user's program that answers like an instance.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = SocketIn(dir);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) _exit(3);
        (void)!write(ready[1], "1", 1);
        for (;;) {
            const int client = accept(fd, nullptr, nullptr);
            char buffer[256];
            (void)!recv(client, buffer, sizeof buffer, 0);
            (void)!send(client, "16\n", 3, MSG_NOSIGNAL);
            close(client);
        }
    }
    // With the parent's copy of the write end closed, a child that exits early makes the read
    // return 0 instead of waiting for ever.
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1) << "the other user's program did not start";
    // The child replies 16, just what a real endpoint gives for this class and title, so an empty
    // result cannot come from the reply's wording.
    auto found = EndpointWindowLookup(dir).findWindow(u"ThunderRT6Main", u"Tervalon");
    // The child accepts clients in an endless loop and has to be killed.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value(), kNoWindow);
}

TEST_F(InstanceTest, AnotherUserCannotOpenTheSocket) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    InstanceEndpoint endpoint(dir);
    ASSERT_TRUE(endpoint.acquire());
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = SocketIn(dir);
        // The exit code carries the result: 0 when connecting failed, 1 when it succeeded. The 2
        // above means the user could not be changed, so that also fails the test instead of
        // passing for a refusal.
        _exit(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit code to read, so this comes first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connect must fail";
}

}  // namespace
}  // namespace tervalon::linux_layer
