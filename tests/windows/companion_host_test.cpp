// tervalon-companion-host.exe as a browser runs it: the test plays the
// extension on its standard input and output, and Tervalon behind a
// stand-in tervalon.exe that serves this user's pipe. Also its
// registration with the browsers. These tests use the user's own pipe name,
// so they take turns with each other.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>

#include "companion_test_peers.h"
#include "host_cases.h"
#include "platform/windows/companion/host_registration.h"
#include "platform/windows/companion/process_facts.h"
#include "windows_test_support.h"

namespace tervalon::windows_layer {
namespace {

using namespace tervalon::windows_test;
using companion::EncodeFrame;
using companion::FrameOrder;
using companion::Json;

// Both programs are found beside the test's own executable, so the folder the tests are started
// from does not matter.
const std::wstring kHost = BesideTest(COMPANION_HOST_FROM_TESTS);
const std::wstring kFakeTervalon = BesideTest(L"fake-tervalon\\tervalon.exe");
const std::string kOrigin = CHROMIUM_ORIGIN;

// One wchar_t for each char, with no decoding: right for the ASCII arguments used here, not for
// UTF-8 beyond ASCII.
std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// Each argument gets its own quotes, so one with spaces in it stays one argument. Quoted escapes
// nothing: an argument must hold no quote mark of its own.
std::wstring HostCommand(const std::vector<std::string>& args) {
    std::wstring line = Quoted(kHost);
    for (const std::string& a : args) line += L" " + Quoted(Wide(a));
    return line;
}

// The host started as a browser starts it.
class Host : public ChildProcess {
public:
    explicit Host(const std::vector<std::string>& args) : ChildProcess(HostCommand(args)) {}
    // The browser's side frames in the machine's native byte order, the pipe's side in
    // little-endian; the tests keep the two apart by the FrameOrder they pass.
    void send(const Json& message) { write(EncodeFrame(companion::Serialize(message), FrameOrder::Native)); }
    // The next whole message for the extension, as raw bytes.
    std::optional<std::string> receiveRaw(milliseconds wait = kPatient) {
        // The length first, then that many bytes. Each read has the full wait to itself, so a slow
        // message may take twice that. What was read is gone from the buffer even when the rest
        // does not come, so after a nullopt here the stream can no longer be trusted to start at a
        // header.
        const std::string header = readOutput(4, wait);
        if (header.size() < 4) return std::nullopt;
        std::uint32_t size = 0;
        std::memcpy(&size, header.data(), 4);
        std::string payload = readOutput(size, wait);
        if (payload.size() < size) return std::nullopt;
        return payload;
    }
    // Nothing in time, a cut-off message and one that does not parse all come out as nullopt; a
    // test that must tell them apart uses receiveRaw.
    std::optional<Json> receive(milliseconds wait = kPatient) {
        const auto raw = receiveRaw(wait);
        return raw ? companion::ParseMessage(*raw) : std::nullopt;
    }
};

// tervalon.exe of this user on the user's pipe; each host's connection is
// handed to the test's own pipe, where the test answers as Tervalon.
class FakeTervalon {
public:
    FakeTervalon() : process_(Quoted(kFakeTervalon) + L" " + Quoted(control_)) {
        ready_ = process_.readOutput(6) == "ready\n";
    }
    bool ready() const { return ready_; }
    bool accept(milliseconds wait = kPatient) { return test_.accept(wait); }
    std::optional<std::string> receiveRaw(milliseconds wait = kPatient) { return test_.receive(wait); }
    std::optional<Json> receive(milliseconds wait = kPatient) { return test_.receiveMessage(wait); }
    bool endedWithNothingMore() { return test_.endedWithNothingMore(); }
    void send(const std::string& bytes) { test_.send(bytes); }
    void hangUp() { test_.hangUp(); }

private:
    // The order of these members matters: the name, the pipe served under it, then the process
    // that is told of it. They go in reverse, so the process is ended before the pipe it connects
    // to is closed.
    std::wstring control_ = TestPipeName(L"tervalon");
    PipeServer test_{control_};
    ChildProcess process_;
    bool ready_ = false;
};

// No message gives "", so a comparison with the expected type fails with a readable text instead
// of reading an empty optional.
std::string TypeOf(const std::optional<Json>& message) {
    return message ? message->value("type", "") : "";
}

// Started as Chromium would, its connection taken: the hello for Tervalon
// and the request for a whole picture for the extension.
struct Connected {
    // Both first messages are taken off here, so a test that goes on from this point sees only
    // what it causes itself.
    Connected() {
        EXPECT_TRUE(tervalon.ready());
        EXPECT_TRUE(tervalon.accept());
        EXPECT_EQ(TypeOf(tervalon.receive()), "hello");
        EXPECT_EQ(TypeOf(host.receive()), "resync");
    }
    // Declared before the host, so the pipe is there when the host starts, and still there when
    // the host is ended.
    FakeTervalon tervalon;
    Host host{{kOrigin}};
};

TEST(CompanionHostTest, AnswersOnlyTheCompanionExtensionOfEitherBrowser) {
    // One Tervalon serves all the cases. Each accept lets go of the connection of the case before.
    FakeTervalon tervalon;
    ASSERT_TRUE(tervalon.ready());
    const auto cases = companion::testing::CallerCases(
        kOrigin, FIREFOX_ID, "C:\\Users\\u\\AppData\\Local\\Tervalon\\org.tervalon.companion.firefox.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.back());
        Host host(c.args);
        ASSERT_TRUE(host.started());
        // A case without a browser is a caller the host must refuse: it says why, ends, and does
        // not connect to Tervalon at all.
        if (!c.browser) {
            EXPECT_NE(host.exitCode(), std::optional<DWORD>(0));
            EXPECT_NE(host.errors().find("not started by the Tervalon companion extension"), std::string::npos)
                << host.errors();
            // Passing means waiting out the whole 300 ms, since there is no event for a connection
            // that does not come.
            EXPECT_FALSE(tervalon.accept(milliseconds(300)));
            continue;
        }
        ASSERT_TRUE(tervalon.accept());
        const auto hello = tervalon.receive();
        ASSERT_TRUE(hello);
        // The whole object is compared, so a field too many fails as well as one missing. The test
        // process started the host, so its own id is the browser's.
        EXPECT_EQ(*hello, (Json{{"type", "hello"},
                                {"protocol", 1},
                                {"browser", c.browser},
                                {"extension", c.args.back()},
                                {"browserPid", GetCurrentProcessId()}}));
        EXPECT_EQ(host.receive(), (Json{{"type", "resync"}}));
    }
}

TEST(CompanionHostTest, RelaysWholeMessagesSplitOrJoinedBothWaysWithEveryByteAsItCame) {
    Connected c;
    const std::string a = R"({"type":"tab","id":1,"windowId":1,"url":"http://a.example/"})";
    const std::string b = R"({"type":"tabRemoved","id":1})";
    // Line breaks (as JSON's white space) and lengths of 10 and 26, a line
    // feed and the byte that ends a text file: no text mode may touch them.
    const std::string breaks = "{\"type\":\"tab\",\r\n\"id\":2\n}";
    // The length goes in front of the payload as four bytes: 10 gives a first byte of 0x0A, 26
    // gives 0x1A.
    const std::string ten = R"({"a":"bc"})";
    const std::string twentySix = R"({"type":"synced","a":"bc"})";
    // The lengths are the point of these two messages; an edit that changes them must fail here
    // rather than quietly test nothing.
    ASSERT_EQ(ten.size(), 10u);
    ASSERT_EQ(twentySix.size(), 26u);
    // The payload is 60 bytes and the frame 64, sent as 2, 10 and 52: a cut inside the length,
    // then one inside the payload. The pauses give the host time to read each piece by itself. The
    // four frames after it go in a single write.
    const std::string first = EncodeFrame(a, FrameOrder::Native);
    c.host.write(first.substr(0, 2));
    Sleep(30);
    c.host.write(first.substr(2, 10));
    Sleep(30);
    c.host.write(first.substr(12));
    c.host.write(EncodeFrame(b, FrameOrder::Native) + EncodeFrame(breaks, FrameOrder::Native) +
                 EncodeFrame(ten, FrameOrder::Native) + EncodeFrame(twentySix, FrameOrder::Native));
    EXPECT_EQ(c.tervalon.receiveRaw(), a) << "the same bytes, reframed little-endian";
    EXPECT_EQ(c.tervalon.receiveRaw(), b);
    // Compared as raw bytes: a host that parsed the message and wrote it out again would lose the
    // line breaks and still pass a comparison of Json.
    EXPECT_EQ(c.tervalon.receiveRaw(), breaks);
    EXPECT_EQ(c.tervalon.receiveRaw(), ten);
    EXPECT_EQ(c.tervalon.receiveRaw(), twentySix);

    const std::string toBrowser = "{\"type\":\"query\",\r\n\"id\":1,\n\"tab\":4}";
    c.tervalon.send(EncodeFrame(R"({"type":"close","tab":3})", FrameOrder::LittleEndian) +
                    EncodeFrame(toBrowser, FrameOrder::LittleEndian) + EncodeFrame(ten, FrameOrder::LittleEndian) +
                    EncodeFrame(twentySix, FrameOrder::LittleEndian));
    EXPECT_EQ(c.host.receive(), (Json{{"type", "close"}, {"tab", 3}}));
    EXPECT_EQ(c.host.receiveRaw(), toBrowser);
    EXPECT_EQ(c.host.receiveRaw(), ten);
    EXPECT_EQ(c.host.receiveRaw(), twentySix);
}

TEST(CompanionHostTest, BadInputFromTheBrowserEndsTheHostWithNothingHalfReadPassedOn) {
    for (const auto& k : companion::testing::BadBrowserInput()) {
        SCOPED_TRACE(k.what);
        Connected c;
        // A good message goes through first, so silence afterwards is due to the bad input and not
        // to a relay that never worked.
        c.host.send({{"type", "synced"}});
        EXPECT_EQ(c.tervalon.receive(), (Json{{"type", "synced"}}));
        c.host.write(k.bytes);
        // Some input is bad only because it stops short, which the host can tell only once its
        // input ends.
        c.host.closeInput();
        // exitCode waits for the end of the process, so errors(), which takes just what is waiting
        // in the pipe, finds the whole complaint.
        EXPECT_EQ(c.host.exitCode(), std::optional<DWORD>(1));
        EXPECT_NE(c.host.errors().find(k.said), std::string::npos) << c.host.errors();
        EXPECT_TRUE(c.tervalon.endedWithNothingMore());
    }
}

TEST(CompanionHostTest, BadInputFromTervalonDropsThatConnectionAndTheHostConnectsAgain) {
    for (const auto& k : companion::testing::BadTervalonInput()) {
        SCOPED_TRACE(k.what);
        Connected c;
        c.tervalon.send(k.bytes);
        // Tervalon's side is held to less than the browser's: bad input costs this connection,
        // while the host and its tie to the browser live on.
        EXPECT_TRUE(c.tervalon.endedWithNothingMore());
        EXPECT_TRUE(c.host.says("dropped the connection"));
        ASSERT_TRUE(c.tervalon.accept()) << "the host tries again";
        EXPECT_EQ(TypeOf(c.tervalon.receive()), "hello");
        // The next message the extension gets must be the resync of the new connection. Anything
        // passed on from the bad input would come out here in its place.
        EXPECT_EQ(c.host.receive(), (Json{{"type", "resync"}})) << "and nothing of the bad message before it";
        EXPECT_TRUE(c.host.running());
    }
}

TEST(CompanionHostTest, WaitsForTervalonAndFindsItAgainAfterARestart) {
    Host host({kOrigin});
    // Tervalon is not running yet: the browser's connection stays.
    Sleep(1500);
    EXPECT_TRUE(host.running());
    host.send({{"type", "synced"}});  // nobody to tell; dropped

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        FakeTervalon tervalon;
        ASSERT_TRUE(tervalon.ready());
        ASSERT_TRUE(tervalon.accept());
        EXPECT_EQ(TypeOf(tervalon.receive()), "hello");
        EXPECT_EQ(host.receive(), (Json{{"type", "resync"}}));
        host.send({{"type", "reset"}});
        // On the first run a host that had kept the "synced" sent before Tervalon was there would
        // deliver that first, and fail here.
        EXPECT_EQ(tervalon.receive(), (Json{{"type", "reset"}})) << "what came while away is not replayed";
    }
    EXPECT_TRUE(host.running());
    host.closeInput();
    EXPECT_EQ(host.exitCode(), std::optional<DWORD>(0)) << "the browser closed the connection";
}

// What the browser shows goes to tervalon.exe alone: a server of the pipe
// that runs another program is told nothing.
TEST(CompanionHostTest, APipeServedByAnotherProgramIsNotUsed) {
    const auto user = UserSid::Current();
    ASSERT_TRUE(user);
    // Served by the test process under the user's real pipe name. The second argument asks to be
    // the first to serve it: if anyone else does, creation fails and serving() tells.
    PipeServer impostor(CompanionPipeName(*user), true);
    ASSERT_TRUE(impostor.serving());
    Host host({kOrigin});
    EXPECT_TRUE(host.says("not Tervalon; not using it")) << host.errors();
    // The host has to connect before it can see who serves the pipe, so a connection is expected;
    // it is what follows that must be nothing.
    EXPECT_TRUE(impostor.accept());
    EXPECT_TRUE(impostor.endedWithNothingMore()) << "no hello, nothing of the browser's";
    EXPECT_FALSE(host.receive(milliseconds(300))) << "no picture asked for";
    EXPECT_TRUE(host.running());
}

TEST(CompanionHostTest, StartedThroughCmdExeTheBrowserIsStillItsParent) {
    FakeTervalon tervalon;
    ASSERT_TRUE(tervalon.ready());
    // cmd takes the outer quotes off what follows /c.
    ChildProcess shell(L"cmd.exe /c \"" + HostCommand({kOrigin}) + L"\"");
    ASSERT_TRUE(tervalon.accept());
    const auto hello = tervalon.receive();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->value("browserPid", 0), static_cast<long>(GetCurrentProcessId()));
}

// --- registration ------------------------------------------------------------

std::wstring WideOf(const Text& text) {
    // Text holds UTF-16 units and so does wchar_t on Windows, so they are copied over one for one.
    return std::wstring(text.begin(), text.end());
}

// A null value name reads the key's default value. A missing key, a missing value, another type
// than a string and one too long for the buffer all give nullopt.
std::optional<std::wstring> DefaultValue(const std::wstring& key) {
    wchar_t data[1024];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

// Asks for the key itself, with or without a value. A key that cannot be opened for any reason
// counts as absent.
bool KeyExists(const std::wstring& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// nullopt for a file that cannot be read and for one that does not parse.
std::optional<Json> ManifestAt(const std::wstring& path) {
    const auto bytes = ReadBytes(Text(path.begin(), path.end()));
    if (!bytes) return std::nullopt;
    return companion::ParseMessage(*bytes);
}

std::string Utf8(const std::wstring& s) {
    return toUtf8(Text(s.begin(), s.end()));
}

// Run as a user runs it: from a console, its input left open (it must read
// none of it).
struct Registering : ChildProcess {
    explicit Registering(const std::wstring& host, const wchar_t* what) : ChildProcess(Quoted(host) + L" " + what) {}
    // Asks for more than one line can hold, so the read goes on until the process has closed its
    // output or the time is up.
    std::string said() { return readOutput(4096, milliseconds(500)); }
};

TEST(CompanionHostRegistrationTest, RegisterWritesBothManifestsAndEveryBrowsersValueAndUnregisterTakesThemAway) {
    TempFolder folder;
    const std::wstring host = WideOf(folder.file(u"tervalon-companion-host.exe"));
    // Run from a copy in a folder of its own, because the manifests are written beside the program
    // and name its path.
    ASSERT_TRUE(CopyFileW(kHost.c_str(), host.c_str(), FALSE));
    const std::wstring chromium = WideOf(folder.file(u"org.tervalon.companion.chromium.json"));
    const std::wstring firefox = WideOf(folder.file(u"org.tervalon.companion.firefox.json"));
    const auto keys = BrowserHostKeys(L"");
    ASSERT_EQ(keys.size(), 5u);

    {
        Registering r(host, L"--register");
        EXPECT_EQ(r.exitCode(), std::optional<DWORD>(0)) << r.errors();
        const std::string said = r.said();
        // The first line feed must be the last byte. With no output at all both sides are npos and
        // this holds, so the search for the word below is what rules out silence.
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
        EXPECT_NE(said.find("registered"), std::string::npos) << said;
    }
    const auto c = ManifestAt(chromium);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->value("name", ""), "org.tervalon.companion");
    EXPECT_EQ(c->value("type", ""), "stdio");
    EXPECT_EQ(c->value("path", ""), Utf8(host));
    EXPECT_EQ((*c)["allowed_origins"], Json::array({kOrigin}));
    EXPECT_FALSE(c->contains("allowed_extensions"));
    const auto f = ManifestAt(firefox);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->value("name", ""), "org.tervalon.companion");
    EXPECT_EQ(f->value("type", ""), "stdio");
    EXPECT_EQ(f->value("path", ""), Utf8(host));
    EXPECT_EQ((*f)["allowed_extensions"], Json::array({FIREFOX_ID}));
    EXPECT_FALSE(f->contains("allowed_origins"));
    for (const BrowserHostKey& k : keys) {
        SCOPED_TRACE(Utf8(k.key));
        EXPECT_EQ(DefaultValue(k.key), k.firefox ? firefox : chromium);
    }
    // The loop above goes by the list the program itself uses; spelling the keys out catches a
    // wrong name in that list.
    EXPECT_EQ(keys[0].key, L"Software\\Google\\Chrome\\NativeMessagingHosts\\org.tervalon.companion");
    EXPECT_EQ(keys[1].key, L"Software\\Chromium\\NativeMessagingHosts\\org.tervalon.companion");
    EXPECT_EQ(keys[2].key, L"Software\\Microsoft\\Edge\\NativeMessagingHosts\\org.tervalon.companion");
    EXPECT_EQ(keys[3].key, L"Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts\\org.tervalon.companion");
    EXPECT_EQ(keys[4].key, L"Software\\Mozilla\\NativeMessagingHosts\\org.tervalon.companion");

    {
        Registering r(host, L"--unregister");
        EXPECT_EQ(r.exitCode(), std::optional<DWORD>(0)) << r.errors();
        const std::string said = r.said();
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
        EXPECT_NE(said.find("removed"), std::string::npos) << said;
    }
    // The keys themselves must be gone, not just their values.
    for (const BrowserHostKey& k : keys) EXPECT_FALSE(KeyExists(k.key)) << Utf8(k.key);
    EXPECT_EQ(folder.files(), std::vector<Text>{u"tervalon-companion-host.exe"});
    // The browsers' own keys above stay.
    EXPECT_TRUE(KeyExists(L"Software\\Google\\Chrome"));
}

TEST(CompanionHostRegistrationTest, AManifestThatCannotBeWrittenFailsWithOneLineAndNoValueSet) {
    TempFolder folder;
    const std::wstring host = WideOf(folder.file(u"tervalon-companion-host.exe"));
    ASSERT_TRUE(CopyFileW(kHost.c_str(), host.c_str(), FALSE));
    // A folder where the manifest goes: as root, a folder without write
    // permission would still take it.
    ASSERT_TRUE(CreateDirectoryW(WideOf(folder.file(u"org.tervalon.companion.firefox.json")).c_str(), nullptr));
    Registering r(host, L"--register");
    EXPECT_EQ(r.exitCode(), std::optional<DWORD>(1));
    // A failure is told on the error stream; standard output stays empty, as checked below.
    const std::string said = r.errors();
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    EXPECT_NE(said.find("cannot write the host manifests"), std::string::npos) << said;
    EXPECT_EQ(r.said(), "");
    // These are the user's real keys, so a value left over from an earlier registration would fail
    // here too.
    for (const BrowserHostKey& k : BrowserHostKeys(L"")) EXPECT_FALSE(DefaultValue(k.key)) << Utf8(k.key);
    RemoveDirectoryW(WideOf(folder.file(u"org.tervalon.companion.firefox.json")).c_str());
}

}  // namespace
}  // namespace tervalon::windows_layer
