// Opening addresses through the shell, and the beep.

#include <gtest/gtest.h>

#include <optional>

#include "platform/windows/desktop/beep_sound.h"
#include "platform/windows/desktop/shell_execute_shell.h"

namespace tervalon {
namespace {

using windows_layer::IsOpenableAddress;

// Checks which addresses and page names may be opened, and that a beep reports success. Tables of
// inputs go straight to IsOpenableAddress and OwnPagePath, which give a decision or a path.
// ShellExecuteShell is then called just with targets that have to fail, so a passing run starts no
// program.
TEST(Shell, OnlyPlainWebAddressesReachTheShell) {
    struct Case {
        const char16_t* address;
        bool openable;
    };
    const Case cases[] = {
        {u"http://tervalon.example/", true},
        {u"HTTPS://tervalon.example/a?b=c&d=%20#e", true},
        {u"file:///C:/Windows/System32/calc.exe", false},
        {u"C:\\Windows\\System32\\calc.exe", false},
        {u"javascript:alert(1)", false},
        {u"mailto:a@b.example", false},
        {u"http:", false},
        {u" http://a/", false},
        {u"http://a/ b", false},
        {u"http://a/\" --renderer-cmd-prefix=calc", false},
        {u"http://a/\tb", false},
        {u"http://caf\u00E9.example/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOpenableAddress(c.address), c.openable) << toUtf8(c.address);

    // Refused addresses never reach ShellExecuteA; its "access denied" comes back.
    windows_layer::ShellExecuteShell shell;
    // The shell's own call reports success with values above 32, so a caller that tests for that
    // takes 5 as a failure.
    EXPECT_EQ(shell.execute(kNoWindow, u"Open", u"C:\\Windows\\System32\\calc.exe", kShowMaximized), 5);
}

TEST(Shell, OwnPagesOpenOnlyFromInsideTheProgramsFolder) {
    struct Case {
        const char16_t* name;
        std::optional<Text> path;
    };
    // An accepted name is joined to the folder with its slashes turned into backslashes, so the
    // first two rows give one path. Empty, dot and parent parts, a leading slash, a colon, a quote
    // and a letter outside ASCII each give no path.
    const Case cases[] = {
        {u"help/index.html", u"C:\\Tervalon\\help\\index.html"},
        {u"help\\index.html", u"C:\\Tervalon\\help\\index.html"},
        {u"readme.txt", u"C:\\Tervalon\\readme.txt"},
        {u"", std::nullopt},
        {u"../calc.exe", std::nullopt},
        {u"help/../../calc.exe", std::nullopt},
        {u"./help/index.html", std::nullopt},
        {u"help//index.html", std::nullopt},
        {u"help/", std::nullopt},
        {u"/help/index.html", std::nullopt},
        {u"\\\\server\\share\\x.html", std::nullopt},
        {u"C:\\Windows\\System32\\calc.exe", std::nullopt},
        {u"help/index.html:stream", std::nullopt},
        {u"help/index.html\" x", std::nullopt},
        {u"help/caf\u00E9.html", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windows_layer::OwnPagePath(c.name, u"C:\\Tervalon"), c.path) << toUtf8(c.name);
    EXPECT_EQ(windows_layer::OwnPagePath(u"help/index.html", u""), std::nullopt) << "no folder, no own pages";

    // A page named but not there is "file not found", as the shell says it.
    windows_layer::ShellExecuteShell shell(u"C:\\Tervalon-missing-folder");
    // The name itself is acceptable, so the answer is 2 for the absent file and not the 5 of a
    // refusal.
    EXPECT_EQ(shell.execute(kNoWindow, u"Open", u"help/index.html", kShowMaximized), 2);
}

// The return value is what can be checked here; whether a tone is heard cannot.
TEST(Sound, ABeepPlaysAndReturns) {
    windows_layer::BeepSound sound;
    EXPECT_TRUE(sound.beep(750, 10));
}

}  // namespace
}  // namespace tervalon
