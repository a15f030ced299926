// The native host as the browser runs it: the test plays the extension on
// its stdin and stdout and Tervalon on the socket in a private runtime
// folder (or runs the program's real layer there).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <chrono>
#include <cstring>
#include <thread>

#include "host_cases.h"
#include "platform/companion/message_frames.h"
#include "platform/linux/companion/companion_automation.h"
#include "scripted_peer.h"

namespace tervalon::linux_layer {

using namespace tervalon::companion;
namespace {

using testing::EnsureApplication;
using testing::Frame;
using testing::Json;
using testing::RunEventsUntil;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits that should succeed use this bound. They return as soon as the event comes, so the ten
// seconds are spent only on a failure.
constexpr milliseconds kPatient{10000};

// Broken JSON and valid JSON that is not an object, such as "[]", both give nullopt, so a
// comparison with an expected object simply fails.
std::optional<QJsonObject> Parse(const std::string& payload) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(payload));
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

// Reads whole frames from a descriptor, waiting at most `wait` for one.
std::optional<std::string> ReadFrame(int fd, FrameReader& reader, milliseconds wait, bool* ended = nullptr) {
    // The deadline is fixed once, so a message that trickles in cannot stretch the wait.
    const auto deadline = Clock::now() + wait;
    for (;;) {
        // Buffered frames come out before the descriptor is touched. One read may bring two
        // messages, and polling for the second would wait on an empty pipe.
        if (auto frame = reader.next()) return frame;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        // The cast cuts toward zero: a deadline passed by 0.4 ms gives 0, not a negative number. A
        // wait of zero can therefore still poll once and pick up bytes already there.
        if (left < 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A timeout and an interrupted poll both go back to the top, where the time left decides.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[65536];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        // End of file and a read error both set `ended`; a timeout leaves it alone. The caller
        // must start it as false to tell a closed connection from silence.
        if (n <= 0) {
            if (ended) *ended = true;
            return std::nullopt;
        }
        reader.append(chunk, static_cast<std::size_t>(n));
    }
}

// One write may take only part of the bytes, so the loop goes on from `done`. A failure is not
// reported; tests notice it by a missing answer or by the exit code.
void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// A runtime folder with the private Tervalon folder in it, as the program
// makes it.
struct RuntimeDir {
    // create_directory makes a single level, so dir.path must exist first. As a member, `dir` is
    // constructed before this body runs.
    RuntimeDir() { std::filesystem::create_directory(socket().parent_path()); }
    std::filesystem::path socket() const { return dir.path / "Tervalon" / "companion"; }
    TempDir dir;
};

// The host started as a browser starts it.
class HostProcess {
public:
    // The constructor returns while the host may still be starting, so tests wait for a
    // connection, a message or a line on stderr before relying on it.
    HostProcess(const std::vector<std::string>& args, const RuntimeDir& runtime) {
        // A host that has ended shows as a failed write, not a signal.
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2], err[2];
        // Close-on-exec drops the host's spare copies of the pipe ends. With a copy of in[1] left
        // open it would hold its own input open and get no end of file after closeInput().
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The copies dup2 makes do not carry the close-on-exec flag, so 0, 1 and 2 stay open
            // in the host.
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            setenv("XDG_RUNTIME_DIR", runtime.dir.path.c_str(), 1);
            // Where the host looks when the runtime folder is not ours.
            setenv("XDG_CONFIG_HOME", (runtime.dir.path / "config").c_str(), 1);
            // argv[0] is the program itself and a null pointer must end the list. The pointers
            // lead into `args`, which outlives the call.
            std::vector<char*> argv{const_cast<char*>(COMPANION_HOST)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(COMPANION_HOST, argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and buffered output
            // copied from the test process; 127 then shows in exitCode().
            _exit(127);
        }
        // The parent lets go of the host's ends. If it kept out[1], stdout would not reach end of
        // file when the host ends, and with in[0] kept, writes to a dead host would not fail.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        // errors() reads until nothing is left, which would block on a quiet host without this.
        // stdout needs no such flag because ReadFrame polls before it reads.
        fcntl(stderr_, F_SETFL, O_NONBLOCK);
    }
    ~HostProcess() {
        // A process already reaped must not be signalled, since its pid may belong to another by
        // now. waitpid after the kill leaves no zombie.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdin_, stdout_, stderr_})
            if (fd >= 0) close(fd);
    }

    void write(const std::string& bytes) { WriteAll(stdin_, bytes); }
    // Lengths are in native order on the browser's side and little-endian on the socket, so this
    // frame would not do for FakeTervalon::send.
    void send(const QJsonObject& message) { write(EncodeFrame(Json(message), FrameOrder::Native)); }
    void closeInput() {
        close(stdin_);
        // Keeps the destructor from closing the same number again, which may have been given to
        // another file.
        stdin_ = -1;
    }
    // The next message the host wrote for the extension.
    std::optional<QJsonObject> receive(milliseconds wait = kPatient) {
        // The reader lives as long as the process object, so bytes read past this message wait for
        // the next call.
        auto frame = ReadFrame(stdout_, fromHost_, wait);
        return frame ? Parse(*frame) : std::nullopt;
    }
    std::optional<int> exitCode(milliseconds wait = kPatient) {
        const auto deadline = Clock::now() + wait;
        while (!exited_ && Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // A child can be reaped once only; the flag and code_ answer later calls.
                exited_ = true;
                // Death by signal n becomes 128 + n, so SIGKILL (9) gives 137 and a crash cannot
                // pass for exit code 0 or 1.
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        if (!exited_) return std::nullopt;
        return code_;
    }
    bool running() { return !exitCode(milliseconds(0)); }
    // Returns everything said so far, not just what is new, so a text split over two reads is
    // still found, and asking twice loses nothing.
    std::string errors() {
        char chunk[4096];
        ssize_t n;
        while ((n = read(stderr_, chunk, sizeof chunk)) > 0) errors_.append(chunk, static_cast<std::size_t>(n));
        return errors_;
    }
    // Waits until the host has said `text` on stderr.
    bool says(const std::string& text) {
        const auto deadline = Clock::now() + kPatient;
        while (errors().find(text) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    FrameReader fromHost_{FrameOrder::Native};
    bool exited_ = false;
    int code_ = 0;
    std::string errors_;
};

// Tervalon's end of the socket, played by the test.
class FakeTervalon {
public:
    // The socket listens once this returns. A host started later can connect before the test calls
    // accept(); the connection waits in the queue.
    explicit FakeTervalon(const std::filesystem::path& socket) : path_(socket) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The struct is zeroed, so copying at most one byte less than the array leaves the path
        // terminated.
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::unlink(socket.c_str());
        // bind fails if a file already has that name, hence the unlink before it. After a failure
        // listen_ is -1, which poll ignores, so accept() times out and returns false.
        if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 4) != 0) {
            close(listen_);
            listen_ = -1;
        }
    }
    ~FakeTervalon() {
        hangUp();
        if (listen_ >= 0) {
            close(listen_);
            ::unlink(path_.c_str());
        }
    }
    bool accept(milliseconds wait = kPatient) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        hangUp();
        connection_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        // A fresh reader, or half a message from the former connection would be taken as the start
        // of this one.
        reader_ = FrameReader(FrameOrder::LittleEndian);
        return connection_ >= 0;
    }
    std::optional<std::string> receiveRaw(milliseconds wait = kPatient, bool* ended = nullptr) {
        return ReadFrame(connection_, reader_, wait, ended);
    }
    std::optional<QJsonObject> receive(milliseconds wait = kPatient) {
        auto frame = receiveRaw(wait);
        return frame ? Parse(*frame) : std::nullopt;
    }
    // Whether the host closed the connection with no further message.
    bool endedWithNothingMore() {
        // Three things must hold: the end was seen, no whole message came before it, and no part
        // of one is left in the reader. A mere timeout fails the first.
        bool ended = false;
        const auto frame = receiveRaw(kPatient, &ended);
        return ended && !frame && !reader_.midMessage();
    }
    void send(const std::string& bytes) { WriteAll(connection_, bytes); }
    void hangUp() {
        if (connection_ >= 0) close(connection_);
        connection_ = -1;
    }

private:
    std::filesystem::path path_;
    int listen_ = -1;
    int connection_ = -1;
    FrameReader reader_{FrameOrder::LittleEndian};
};

// Chromium starts a native host with the calling extension's origin as its first argument.
const std::vector<std::string> kChromium{CHROMIUM_ORIGIN};

// Starts the host as Chromium would and takes its connection: the hello
// for Tervalon and the request for a whole picture for the extension.
struct Connected {
    Connected() {
        // EXPECT and not ASSERT: the fatal macros return from the function, which gtest does not
        // allow in a constructor. Hence the checks for an empty optional below.
        EXPECT_TRUE(tervalon.accept());
        const auto hello = tervalon.receive();
        EXPECT_TRUE(hello && hello->value("type") == "hello");
        const auto resync = host.receive();
        EXPECT_TRUE(resync && resync->value("type") == "resync");
    }
    // The order of these members matters. The folder comes first, then the listening socket, then
    // the host, which so finds Tervalon at its first try; destruction runs in reverse and ends the
    // host first.
    RuntimeDir runtime;
    FakeTervalon tervalon{runtime.socket()};
    HostProcess host{kChromium, runtime};
};

TEST(CompanionHostTest, AnswersOnlyTheCompanionExtensionOfEitherBrowser) {
    const auto cases = companion::testing::CallerCases(CHROMIUM_ORIGIN, FIREFOX_ID,
                                                       "/home/u/.mozilla/native-messaging-hosts/tervalon.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.back());
        RuntimeDir runtime;
        FakeTervalon tervalon(runtime.socket());
        HostProcess host(c.args, runtime);
        // A null browser marks a caller the host must refuse.
        if (!c.browser) {
            EXPECT_NE(host.exitCode(), std::optional<int>(0));
            EXPECT_NE(host.errors().find("not started by the Tervalon companion extension"), std::string::npos)
                << host.errors();
            // A connection made before the host exited would still be in the queue, so a short
            // wait is enough.
            EXPECT_FALSE(tervalon.accept(milliseconds(100)));
            continue;
        }
        ASSERT_TRUE(tervalon.accept());
        const auto hello = tervalon.receive();
        ASSERT_TRUE(hello);
        // Comparing the whole object makes an extra field fail too. The test process forked the
        // host, so its own pid is the browser's.
        EXPECT_EQ(*hello, (QJsonObject{{"type", "hello"},
                                       {"protocol", 1},
                                       {"browser", c.browser},
                                       {"extension", QString::fromStdString(c.args.back())},
                                       {"browserPid", static_cast<qint64>(getpid())}}));
        EXPECT_EQ(host.receive(), (QJsonObject{{"type", "resync"}}));
    }
}

TEST(CompanionHostTest, RelaysWholeMessagesSplitOrJoinedBothWays) {
    Connected c;
    const std::string a = Json({{"type", "tab"}, {"id", 1}, {"windowId", 1}, {"url", "http://a.example/"}});
    const std::string b = Json({{"type", "tabRemoved"}, {"id", 1}});
    const std::string d = Json({{"type", "synced"}});
    const std::string first = EncodeFrame(a, FrameOrder::Native);
    // The first cut falls inside the four-byte length. The next piece brings its other two bytes
    // and eight of the payload, and the pauses give the host time to read each piece alone.
    c.host.write(first.substr(0, 2));
    std::this_thread::sleep_for(milliseconds(30));
    c.host.write(first.substr(2, 10));
    std::this_thread::sleep_for(milliseconds(30));
    c.host.write(first.substr(12));
    c.host.write(EncodeFrame(b, FrameOrder::Native) + EncodeFrame(d, FrameOrder::Native));
    // Raw bytes are compared here, so a host that parsed and rewrote the JSON with other spacing
    // or key order would fail.
    EXPECT_EQ(c.tervalon.receiveRaw(), a) << "the same bytes, reframed little-endian";
    EXPECT_EQ(c.tervalon.receiveRaw(), b);
    EXPECT_EQ(c.tervalon.receiveRaw(), d);

    c.tervalon.send(Frame(Json({{"type", "close"}, {"tab", 3}})) +
                    Frame(Json({{"type", "query"}, {"id", 1}, {"tab", 4}})));
    EXPECT_EQ(c.host.receive(), (QJsonObject{{"type", "close"}, {"tab", 3}}));
    EXPECT_EQ(c.host.receive(), (QJsonObject{{"type", "query"}, {"id", 1}, {"tab", 4}}));
}

TEST(CompanionHostTest, BadInputFromTheBrowserEndsTheHostWithNothingHalfReadPassedOn) {
    const auto cases = companion::testing::BadBrowserInput();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Connected c;
        // A good message first proves that the relay works, so the silence checked later is not
        // just a dead connection.
        c.host.send({{"type", "synced"}});
        EXPECT_EQ(c.tervalon.receive(), (QJsonObject{{"type", "synced"}}));
        c.host.write(k.bytes);
        // With the input closed, a message cut short can no longer be completed.
        c.host.closeInput();
        // Bad input ends with 1, while an orderly close by the browser ends with 0, as the restart
        // test checks.
        EXPECT_EQ(c.host.exitCode(), std::optional<int>(1));
        EXPECT_NE(c.host.errors().find(k.said), std::string::npos) << c.host.errors();
        EXPECT_TRUE(c.tervalon.endedWithNothingMore());
    }
}

TEST(CompanionHostTest, BadInputFromTervalonDropsThatConnectionAndTheHostConnectsAgain) {
    const auto cases = companion::testing::BadTervalonInput();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Connected c;
        c.tervalon.send(k.bytes);
        EXPECT_TRUE(c.tervalon.endedWithNothingMore());
        EXPECT_TRUE(c.host.says("dropped the connection"));
        // The listening socket stayed open throughout, so the new connection arrives on the same
        // path.
        ASSERT_TRUE(c.tervalon.accept()) << "the host tries again";
        // value_or turns a missing message into a failed comparison instead of a read from an
        // empty optional.
        EXPECT_EQ(c.tervalon.receive().value_or(QJsonObject{}).value("type"), "hello");
        EXPECT_EQ(c.host.receive(), (QJsonObject{{"type", "resync"}})) << "and nothing of the bad message before it";
        EXPECT_TRUE(c.host.running());
    }
}

TEST(CompanionHostTest, WaitsForTervalonAndFindsItAgainAfterARestart) {
    RuntimeDir runtime;
    HostProcess host(kChromium, runtime);
    // Tervalon is not running yet: the browser's connection stays.
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_TRUE(host.running());
    host.send({{"type", "synced"}});  // nobody to tell; dropped

    // Each pass is one run of Tervalon. Leaving the scope closes the connection and removes the
    // socket file, while the host lives on.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        FakeTervalon tervalon(runtime.socket());
        ASSERT_TRUE(tervalon.accept());
        EXPECT_EQ(tervalon.receive().value_or(QJsonObject{}).value("type"), "hello");
        EXPECT_EQ(host.receive(), (QJsonObject{{"type", "resync"}}));
        // If the earlier "synced" had been kept, it would arrive ahead of this reset.
        host.send({{"type", "reset"}});
        EXPECT_EQ(tervalon.receive(), (QJsonObject{{"type", "reset"}})) << "what came while away is not replayed";
    }
    EXPECT_TRUE(host.running());
    host.closeInput();
    EXPECT_EQ(host.exitCode(), std::optional<int>(0)) << "the browser closed the connection";
}

TEST(CompanionHostTest, ATervalonThatStopsReadingIsDroppedRatherThanBuffered) {
    Connected c;
    // Each message is a little over 1 MiB and the test does not read the socket, so up to 16 of
    // them pile up on the host's side until it complains.
    const std::string big = Json({{"type", "tab"}, {"url", QString(1024 * 1024, 'a')}});
    for (int i = 0; i < 16 && c.host.errors().find("not reading") == std::string::npos; ++i)
        c.host.write(EncodeFrame(big, FrameOrder::Native));
    EXPECT_TRUE(c.host.says("Tervalon is not reading"));
    EXPECT_TRUE(c.host.running());
    ASSERT_TRUE(c.tervalon.accept());
    EXPECT_EQ(c.tervalon.receive().value_or(QJsonObject{}).value("type"), "hello");
}

// What the browser shows goes to no other user: neither through a folder
// another user planted where ours would be, nor through a socket another user
// bound in our folder.
TEST(CompanionHostTest, ASocketOfAnotherUserIsNotUsed) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    for (const bool planted : {true, false}) {
        SCOPED_TRACE(planted ? "a folder planted by another user" : "another user's socket in our folder");
        RuntimeDir runtime;
        const auto folder = runtime.socket().parent_path();
        ::chmod(runtime.dir.path.c_str(), 0755);
        // Mode 0755 lets the other user pass through the outer folder. The inner one then either
        // becomes theirs, or stays ours but open for them to bind in.
        if (planted) {
            ::chown(folder.c_str(), 65534, 65534);
        } else {
            ::chmod(folder.c_str(), 0777);
        }
        // `ready` gets a byte once the other user's socket is bound, `accepted` one for each
        // connection it takes.
        int ready[2], accepted[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(accepted), 0);
        const pid_t other = fork();
        if (other == 0) {
            // The user changes before the socket is made, so the socket file belongs to the other
            // user.
            if (setuid(65534) != 0) _exit(2);
            FakeTervalon tervalon(runtime.socket());
            (void)::write(ready[1], "x", 1);
            while (tervalon.accept(milliseconds(60000))) (void)::write(accepted[1], "x", 1);
            _exit(0);
        }
        char x;
        // Blocks until the socket exists; a host started sooner might find nothing there and prove
        // nothing.
        ASSERT_EQ(read(ready[0], &x, 1), 1);
        // The folder is ours again; the socket in it stays the other user's.
        if (!planted) ::chmod(folder.c_str(), 0700);
        {
            HostProcess host(kChromium, runtime);
            // A planted folder is checked by silence: no byte within 1.5 s means no connection.
            // For the socket in our own folder the refusal shows on stderr.
            if (planted) {
                pollfd p{accepted[0], POLLIN, 0};
                EXPECT_EQ(poll(&p, 1, 1500), 0) << "the host connected to the planted folder's socket";
            } else {
                EXPECT_TRUE(host.says("belongs to another user"));
            }
            EXPECT_FALSE(host.receive(milliseconds(200))) << "no picture asked for";
        }
        // The child would otherwise sit in accept() for up to a minute.
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
        for (const int fd : {ready[0], ready[1], accepted[0], accepted[1]}) close(fd);
    }
}

// The extension's side, through the host, against the program's real layer.
TEST(CompanionHostTest, TheProgramRestartedSeesThePictureAgain) {
    EnsureApplication();
    RuntimeDir runtime;
    HostProcess host(kChromium, runtime);
    // Lists the URLs of the layer's windows. The walk stops on a failed next() or on a success
    // that holds no window, and the enumerator is released either way.
    const auto listedUrls = [](CompanionAutomation& layer) {
        std::vector<std::string> urls;
        auto e = layer.enumerate(layer.createShellWindows().value());
        while (auto w = layer.next(e.value())) {
            if (!w.value()) break;
            urls.push_back(toUtf8(*layer.locationUrl(*w.value()).value()));
        }
        layer.release(e.value());
        return urls;
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        CompanionAutomation layer(runtime.socket().string());
        ASSERT_TRUE(layer.listen());
        std::optional<QJsonObject> asked;
        // The layer runs on this thread's events, so a blocking receive would starve it. A zero
        // wait lets events run between tries.
        ASSERT_TRUE(RunEventsUntil([&] { return (asked = host.receive(milliseconds(0))).has_value(); }));
        EXPECT_EQ(asked->value("type"), "resync");
        // The picture goes in order: reset, the window, the tab that names it by windowId 1, then
        // synced.
        host.send({{"type", "reset"}});
        host.send({{"type", "window"}, {"id", 1}, {"kind", "normal"}});
        host.send(
            {{"type", "tab"}, {"id", 7}, {"windowId", 1}, {"url", "http://news.example/"}, {"opener", QJsonValue()}});
        host.send({{"type", "synced"}});
        // The messages pass through another process, so the list is asked for repeatedly. It must
        // hold exactly this one URL; a doubled tab would fail.
        EXPECT_TRUE(
            RunEventsUntil([&] { return listedUrls(layer) == std::vector<std::string>{"http://news.example/"}; }));
    }
}

}  // namespace
}  // namespace tervalon::linux_layer
