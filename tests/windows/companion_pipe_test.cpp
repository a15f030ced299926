// The companion's pipe on Windows: who may connect, what the pipe is made
// with, and that the message loop is woken by it (nothing polls). Each test
// serves a pipe of its own name; the user's real name is read, not served.

#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "companion_test_peers.h"
#include "platform/windows/companion/companion_automation.h"
#include "platform/windows/desktop/win32_toolkit.h"
#include "platform/windows/desktop/windows_application.h"

namespace tervalon::windows_layer {
namespace {

using namespace tervalon::windows_test;
using companion::Json;

class CompanionPipeTest : public ::testing::Test {
protected:
    CompanionPipeTest() { toolkit.waitAlso(loop); }

    // Turns the real message loop until `done`; a turn is only ever woken
    // by a message or a handle, so the loop is given no deadline and a
    // watchdog ends it instead.
    bool runUntil(const std::function<bool()>& done) {
        const DWORD thread = GetCurrentThreadId();
        std::atomic<bool> finished{false};
        std::thread watchdog([&] {
            for (int i = 0; i < kPatient.count() / 50 && !finished; ++i) Sleep(50);
            if (!finished) PostThreadMessageW(thread, WM_QUIT, 0, 0);
        });
        const bool ok = toolkit.runUntil(done, INFINITE);
        finished = true;
        watchdog.join();
        return ok;
    }

    std::vector<std::string> urls() {
        std::vector<std::string> list;
        auto e = layer.enumerate(layer.createShellWindows().value());
        while (auto w = layer.next(e.value())) {
            if (!w.value()) break;
            list.push_back(toUtf8(*layer.locationUrl(*w.value()).value()));
        }
        layer.release(e.value());
        return list;
    }
    bool listed(const std::string& url) {
        const auto list = urls();
        return std::find(list.begin(), list.end(), url) != list.end();
    }

    WindowsApplication app;
    Win32Toolkit toolkit{app};
    LoopWaits loop;
    std::wstring name = TestPipeName(L"pipe");
    CompanionAutomation layer{loop, name, std::chrono::milliseconds(3000)};
};

TEST_F(CompanionPipeTest, AHostOfThisUserIsTakenAndItsTabsArePagesTheScannerSees) {
    ASSERT_TRUE(layer.listen());
    PipeClient host(name);
    ASSERT_TRUE(host.connected());
    host.send(HelloFrame(4242) + WindowFrame(1, "normal") + TabFrame(10, 1, "http://news.example/"));
    EXPECT_TRUE(runUntil([&] { return listed("http://news.example/"); }));
    EXPECT_EQ(layer.browserCount(), 1u);
    // The scanner's way to close a page: the host is told.
    auto e = layer.enumerate(layer.createShellWindows().value());
    const auto w = layer.next(e.value()).value();
    layer.release(e.value());
    ASSERT_TRUE(w);
    EXPECT_TRUE(layer.quit(*w).ok());
    EXPECT_TRUE(runUntil([&] {
        for (const std::string& frame : host.received()) {
            const auto m = companion::ParseMessage(frame);
            if (m && m->value("type", "") == "close" && m->value("tab", 0) == 10) return true;
        }
        return false;
    }));
}

TEST_F(CompanionPipeTest, AClientThatIsNoCompanionHostIsDropped) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"text that is no frame", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "over the limit"},
        {"a message before any hello", HostFrame({{"type", "reset"}}), "did not begin with hello"},
        {"a hello of another protocol", HostFrame({{"type", "hello"}, {"protocol", 2}}), "another protocol"},
    };
    ASSERT_TRUE(layer.listen());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipeClient client(name);
        ASSERT_TRUE(client.connected());
        ::testing::internal::CaptureStderr();
        client.send(c.bytes);
        const bool ended = runUntil([&] { return client.endedWithin(milliseconds(0)); });
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(layer.browserCount(), 0u);
        EXPECT_TRUE(urls().empty());
    }
}

TEST_F(CompanionPipeTest, AClientThatSaysNothingIsLetGoAfterTheHelloLimit) {
    ASSERT_TRUE(layer.listen());
    PipeClient silent(name);
    ASSERT_TRUE(silent.connected());
    // Taken by the loop, then past the five seconds a host has to say hello.
    toolkit.runUntil([] { return false; }, 500);
    Sleep(5500);
    EXPECT_TRUE(urls().empty());
    EXPECT_TRUE(silent.endedWithin(kPatient));
}

TEST_F(CompanionPipeTest, ANameAnotherProcessAlreadyServesIsNotUsed) {
    PipeServer other(name);
    ASSERT_TRUE(other.serving());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(layer.listen());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("another process already serves"), std::string::npos) << said;
    // The layer only asked whether anyone serves the name, and left.
    ASSERT_TRUE(other.accept());
    EXPECT_TRUE(other.endedWithNothingMore());
    // Its clients are not ours: nothing reaches the layer.
    PipeClient host(name);
    host.send(HelloFrame(1) + WindowFrame(1, "normal") + TabFrame(1, 1, "http://a.example/"));
    EXPECT_TRUE(other.accept());
    EXPECT_EQ(other.receiveMessage().value_or(Json()).value("type", ""), "hello");
    EXPECT_EQ(layer.browserCount(), 0u);
}

// Wine stores the descriptor but does not enforce it (a process of another
// user is let in all the same), and it ignores FILE_FLAG_FIRST_PIPE_INSTANCE;
// PIPE_REJECT_REMOTE_CLIENTS is not told by any query. What can be checked
// here is that the restriction is asked for: the descriptor read back.
TEST(CompanionPipeSettings, ThePipeCarriesTheUsersSidAndADaclForThatUserAlone) {
    const auto user = UserSid::Current();
    ASSERT_TRUE(user);
    LoopWaits loop;
    EXPECT_EQ(CompanionPipe(loop).name(), L"\\\\.\\pipe\\Tervalon.companion." + user->text());

    CompanionPipe pipe(loop, TestPipeName(L"settings"));
    ASSERT_TRUE(pipe.listen([](std::unique_ptr<companion::Channel>) {}));
    const HANDLE instance = pipe.listeningInstance();
    ASSERT_NE(instance, INVALID_HANDLE_VALUE);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(instance, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user->get()));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited lets anyone else in";
    LocalFree(descriptor);

    DWORD flags = 0, out = 0, in = 0, most = 0;
    ASSERT_TRUE(GetNamedPipeInfo(instance, &flags, &out, &in, &most));
    EXPECT_EQ(flags, static_cast<DWORD>(PIPE_SERVER_END | PIPE_TYPE_BYTE));
    EXPECT_EQ(out, 64u * 1024);
    EXPECT_EQ(in, 64u * 1024);
    // Windows tells unlimited instances as PIPE_UNLIMITED_INSTANCES, Wine as ~0.
    EXPECT_TRUE(most == PIPE_UNLIMITED_INSTANCES || most == ~DWORD{0}) << most;
}

TEST(UserSidTest, OnlyTheSameUsersSidIsEqual) {
    const auto user = UserSid::Current();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->text().rfind(L"S-1-", 0), 0u);
    EXPECT_TRUE(*user == *UserSid::OfProcessId(GetCurrentProcessId()));
    EXPECT_TRUE(*user == *UserSid::FromText(user->text()));
    for (const std::wstring other : {L"S-1-5-18", L"S-1-5-21-1-2-3-1001"}) {
        SCOPED_TRACE(std::string(other.begin(), other.end()));
        const auto sid = UserSid::FromText(other);
        ASSERT_TRUE(sid);
        EXPECT_FALSE(*sid == *user);
        EXPECT_FALSE(*user == *sid);
    }
    EXPECT_FALSE(UserSid::FromText(L"not a SID"));
}

TEST_F(CompanionPipeTest, ThePageReadyHandlerRunsFromTheLoopWokenByThePipeAlone) {
    int ready = 0;
    layer.setPageReadyHandler([&] { ++ready; });
    ASSERT_TRUE(layer.listen());
    PipeClient host(name);
    ASSERT_TRUE(host.connected());
    // Sent while the loop already waits, with no timer of any kind set.
    std::thread later([&] {
        Sleep(300);
        host.send(HelloFrame(4242) + WindowFrame(1, "normal") + WindowFrame(2, "popup") +
                  TabFrame(10, 1, "http://news.example/") + TabFrame(12, 2, "http://ads.example/", 10, "text/html"));
    });
    const bool ran = runUntil([&] { return ready > 0; });
    later.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(listed("http://ads.example/"));
}

// A window whose message posts itself again: each handling is one turn of
// the loop for the window's messages.
class TurnCounter {
public:
    TurnCounter() {
        WNDCLASSW c{};
        c.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == WM_APP) {
                auto* self = reinterpret_cast<TurnCounter*>(GetWindowLongPtrW(w, GWLP_USERDATA));
                ++self->turns;
                PostMessageW(w, WM_APP, 0, 0);
                return 0;
            }
            return DefWindowProcW(w, m, wp, lp);
        };
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = L"TervalonTurnCounter";
        RegisterClassW(&c);
        window = CreateWindowW(c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance, nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        PostMessageW(window, WM_APP, 0, 0);
    }
    ~TurnCounter() { DestroyWindow(window); }
    HWND window;
    int turns = 0;
};

TEST_F(CompanionPipeTest, AFloodOfTabsLeavesTheWindowsMessagesFlowing) {
    ASSERT_TRUE(layer.listen());
    PipeClient host(name);
    ASSERT_TRUE(host.connected());
    host.send(HelloFrame(4242));
    ASSERT_TRUE(runUntil([&] { return layer.browserCount() == 1; }));
    std::string flood = WindowFrame(1, "normal");
    for (int i = 1; i <= 20000; ++i) flood += TabFrame(i, 1, "http://flood.example/" + std::to_string(i));
    // The last message makes room and adds a pop-up the layer asks about:
    // once that question comes, everything before it has been read.
    flood += HostFrame({{"type", "tabRemoved"}, {"id", 1}}) + WindowFrame(2, "popup") +
             TabFrame(99999, 2, "http://ads.example/", 2);
    const auto asked = [&] {
        for (const std::string& frame : host.received()) {
            const auto m = companion::ParseMessage(frame);
            if (m && m->value("type", "") == "query") return true;
        }
        return false;
    };
    TurnCounter counter;
    host.send(std::move(flood));
    ASSERT_TRUE(runUntil(asked));
    EXPECT_GE(counter.turns, 10) << "the window's messages were handled while the flood was read";
    EXPECT_EQ(urls().size(), 1999u) << "no more pages than the limit, the pop-up held back until its document is known";
}

}  // namespace
}  // namespace tervalon::windows_layer
