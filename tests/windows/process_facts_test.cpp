// What the companion asks of the system about processes: who started a
// process (looking through one cmd.exe, and never a parent that has ended),
// what it runs, and whether it has ended.

#include "platform/windows/companion/process_facts.h"

#include <gtest/gtest.h>

#include "companion_test_peers.h"

namespace tervalon::windows_layer {
namespace {

using namespace tervalon::windows_test;

const std::wstring kChild = BesideTest(L"helpers\\process_child.exe");

// The process id the child (or the one it started) said.
DWORD SaidPid(ChildProcess& child) {
    std::string line;
    while (line.find('\n') == std::string::npos) {
        const std::string more = child.readOutput(1);
        if (more.empty()) return 0;
        line += more;
    }
    return static_cast<DWORD>(std::stoul(line));
}

TEST(ProcessFactsTest, TheBrowserOfAProcessIsTheParentThatStartedIt) {
    ChildProcess child(Quoted(kChild));
    ASSERT_TRUE(child.started());
    ASSERT_EQ(SaidPid(child), child.pid());
    EXPECT_EQ(RecordedParentOf(child.pid()), GetCurrentProcessId());
    EXPECT_EQ(BrowserParentOf(child.pid()), GetCurrentProcessId());
    EXPECT_EQ(ProcessImageName(child.pid()), L"process_child.exe");
    EXPECT_FALSE(ProcessEnded(child.pid()));
    child.closeInput();
    ASSERT_EQ(child.exitCode(), std::optional<DWORD>(0));
    EXPECT_TRUE(ProcessEnded(child.pid()));
}

TEST(ProcessFactsTest, OneCmdExeInBetweenIsLookedThrough) {
    ChildProcess shell(L"cmd.exe /c " + Quoted(kChild));
    ASSERT_TRUE(shell.started());
    const DWORD child = SaidPid(shell);
    ASSERT_NE(child, 0u);
    EXPECT_EQ(RecordedParentOf(child), shell.pid());
    EXPECT_EQ(ProcessImageName(shell.pid()), L"cmd.exe");
    EXPECT_EQ(BrowserParentOf(child), GetCurrentProcessId());
}

TEST(ProcessFactsTest, AParentThatHasEndedIsNobody) {
    ChildProcess starter(Quoted(kChild) + L" --spawn");
    ASSERT_TRUE(starter.started());
    const DWORD orphan = SaidPid(starter);
    ASSERT_NE(orphan, 0u);
    ASSERT_EQ(starter.exitCode(), std::optional<DWORD>(0));
    EXPECT_EQ(BrowserParentOf(orphan), 0u);
    EXPECT_FALSE(ProcessEnded(orphan));
    // The orphan ends with its input, which the test holds.
    starter.closeInput();
}

TEST(ProcessFactsTest, ThisProcessRunsItsOwnImageAndAnUnknownProcessNone) {
    EXPECT_EQ(ProcessImageName(GetCurrentProcessId()), L"win_process_facts_test.exe");
    EXPECT_EQ(ProcessImageName(0x7ffffff0), L"");
    EXPECT_EQ(BrowserParentOf(0x7ffffff0), 0u);
}

}  // namespace
}  // namespace tervalon::windows_layer
