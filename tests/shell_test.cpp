// What may reach the shell: one rule for both systems' layers and the
// in-memory port.

#include "platform/shell.h"

#include <gtest/gtest.h>

#include "support/fake_ports.h"

namespace tervalon {
namespace {

using Kind = ShellTarget::Kind;

// Each row gives one string and the outcome ShellTargetOf must reach for it. Accepted strings are
// http or https addresses with a host, in either letter case, and relative paths made of plain
// names. The two refusals differ: a relative path with a bad part, such as "..", an empty name or
// a 200-character name, counts as not found, while another scheme, a rooted path, a colon in a
// path or an empty string is denied.
TEST(ShellRule, PlainWebAddressesAndTheProgramsOwnPagesMayReachTheShellNothingElse) {
    struct Case {
        Text file;
        Kind kind;
        // Accepted rows hold 0 here only to fill the field; it is compared for refused rows alone.
        std::int32_t refusal;
        // The path split at either kind of slash, so "help/index.html" and "help\index.html"
        // expect the same two names.
        std::vector<Text> parts;
    } cases[] = {
        {u"http://tervalon.example/", Kind::WebAddress, 0, {}},
        {u"HTTPS://tervalon.example/a?b=c&d=%20#e", Kind::WebAddress, 0, {}},
        {u"http://user@host.example:8080/", Kind::WebAddress, 0, {}},
        {u"http://[::1]:8080/", Kind::WebAddress, 0, {}},
        {u"http://", Kind::Refused, kShellAccessDenied, {}},
        {u"http:///path", Kind::Refused, kShellAccessDenied, {}},
        {u"http://user@/", Kind::Refused, kShellAccessDenied, {}},
        {u"http://:80/", Kind::Refused, kShellAccessDenied, {}},
        {u"http://[]/", Kind::Refused, kShellAccessDenied, {}},
        {u"http://a/ b", Kind::Refused, kShellAccessDenied, {}},
        {u"http://a/\" --renderer-cmd-prefix=calc", Kind::Refused, kShellAccessDenied, {}},
        {u"http://a/\tb", Kind::Refused, kShellAccessDenied, {}},
        {u"http://caf\u00E9.example/", Kind::Refused, kShellAccessDenied, {}},
        {u" http://a/", Kind::Refused, kShellAccessDenied, {}},
        {u"file:///etc/passwd", Kind::Refused, kShellAccessDenied, {}},
        {u"javascript:alert(1)", Kind::Refused, kShellAccessDenied, {}},
        {u"mailto:a@b.example", Kind::Refused, kShellAccessDenied, {}},
        {u"C:\\Windows\\System32\\calc.exe", Kind::Refused, kShellAccessDenied, {}},
        {u"/etc/passwd", Kind::Refused, kShellAccessDenied, {}},
        {u"\\\\server\\share\\x.html", Kind::Refused, kShellAccessDenied, {}},
        {u"help/index.html:stream", Kind::Refused, kShellAccessDenied, {}},
        {u"", Kind::Refused, kShellAccessDenied, {}},
        {u"help/index.html", Kind::OwnPage, 0, {u"help", u"index.html"}},
        {u"help\\index.html", Kind::OwnPage, 0, {u"help", u"index.html"}},
        {u"readme.txt", Kind::OwnPage, 0, {u"readme.txt"}},
        {u"help/../../secret.html", Kind::Refused, kShellFileNotFound, {}},
        {u"./help/index.html", Kind::Refused, kShellFileNotFound, {}},
        {u"help//index.html", Kind::Refused, kShellFileNotFound, {}},
        {u"help/", Kind::Refused, kShellFileNotFound, {}},
        {u"help/index.html\" x", Kind::Refused, kShellFileNotFound, {}},
        {u"help/caf\u00E9.html", Kind::Refused, kShellFileNotFound, {}},
        {u"help/" + Text(200, u'a'), Kind::Refused, kShellFileNotFound, {}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message; EXPECT checks do not stop the loop, so several rows
        // may fail in one run.
        SCOPED_TRACE(toUtf8(c.file));
        const ShellTarget target = ShellTargetOf(c.file);
        EXPECT_EQ(target.kind, c.kind);
        // The two functions must agree on web addresses, and a page of the program's own is not an
        // openable address although it may reach the shell.
        EXPECT_EQ(IsOpenableAddress(c.file), c.kind == Kind::WebAddress);
        if (c.kind == Kind::Refused) {
            EXPECT_EQ(target.refusal, c.refusal);
        }
        // Checked for every row, so a refused target or a web address must come back without page
        // parts.
        EXPECT_EQ(target.pageParts, c.parts);
    }
}

TEST(ShellRule, TheInMemoryPortAnswersWhatItRefusesAsRefused) {
    fake::CallLog log;
    fake::FakeShell shell(log);
    // ShellExecute reports success with a value above 32, so the test relies on that bound and not
    // on the exact number the fake returns.
    EXPECT_GT(shell.execute(kNoWindow, u"Open", u"https://tervalon.example/", kShowMaximized), 32);
    EXPECT_GT(shell.execute(kNoWindow, u"Open", u"help/index.html", kShowMaximized), 32);
    EXPECT_EQ(shell.execute(kNoWindow, u"Open", u"file:///etc/passwd", kShowMaximized), kShellAccessDenied);
    EXPECT_EQ(shell.execute(kNoWindow, u"Open", u"help/../x.html", kShowMaximized), kShellFileNotFound);
    // Two accepted and two refused calls make four, because the fake records a call before judging
    // its target.
    EXPECT_EQ(shell.executed.size(), 4u) << "every call is kept, opened or not";
}

}  // namespace
}  // namespace tervalon
