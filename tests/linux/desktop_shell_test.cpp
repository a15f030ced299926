// What the desktop's opener is asked to open: web addresses, and the
// program's own pages inside the folders they are installed in, nothing else.

#include "platform/linux/desktop/desktop_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tervalon::linux_layer {
namespace {

namespace fs = std::filesystem;

// Lays out two program folders, each with a help page the other lacks, and a page outside both.
// Each test gets a fresh tree, and the opener is a callback, so no real browser is started.
class DesktopShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir = (fs::temp_directory_path() / "desktop_shell_test.XXXXXX").string();
        // mkdtemp fills in the name in place, so it is given the string's own buffer.
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        root = dir;
        fs::create_directories(root / "installed" / "help");
        fs::create_directories(root / "built" / "help");
        write(root / "installed" / "help" / "index.html");
        write(root / "built" / "help" / "only-built.html");
        write(root / "secret.html");
        // The link's own path lies inside the help folder and only its target lies outside, so
        // looking at the path's text alone would not tell them apart.
        fs::create_symlink(root / "secret.html", root / "installed" / "help" / "link-out.html");
    }
    void TearDown() override { fs::remove_all(root); }
    static void write(const fs::path& path) { std::ofstream(path) << "<!doctype html>\n"; }

    std::int32_t open(const Text& file) {
        DesktopShell shell({root / "installed", root / "built"}, [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        return shell.execute(kNoWindow, u"Open", file, kShowMaximized);
    }

    fs::path root;
    std::vector<QUrl> opened;
};

// A relative name is looked for in both folders: only-built.html is absent from the first and
// found in the second. A relative name that is missing or leads outside gives "not found", while
// absolute paths, other schemes and addresses without a host are denied.
TEST_F(DesktopShellTest, WebAddressesAndTheProgramsOwnPagesOpenNothingElseDoes) {
    const QString installed = QString::fromStdString((root / "installed" / "help" / "index.html").string());
    const QString built = QString::fromStdString((root / "built" / "help" / "only-built.html").string());
    struct Case {
        Text file;
        std::int32_t result;
        QUrl opened;  // empty: nothing is opened
    } cases[] = {
        {u"https://example.org/a?b=c", kShellOpened, QUrl("https://example.org/a?b=c")},
        {u"HTTP://Example.org/", kShellOpened, QUrl("http://example.org/")},
        {u"help/index.html", kShellOpened, QUrl::fromLocalFile(installed)},
        {u"help/only-built.html", kShellOpened, QUrl::fromLocalFile(built)},
        {u"help/missing.html", kShellFileNotFound, {}},
        {u"help/../../secret.html", kShellFileNotFound, {}},
        {u"help/link-out.html", kShellFileNotFound, {}},
        {u"/etc/passwd", kShellAccessDenied, {}},
        {u"file:///etc/passwd", kShellAccessDenied, {}},
        {u"javascript:alert(1)", kShellAccessDenied, {}},
        {u"smb://server/share", kShellAccessDenied, {}},
        {u"http://", kShellAccessDenied, {}},
        {u"", kShellAccessDenied, {}},
    };
    for (const Case& c : cases) {
        // The record is shared by all the cases, so it is emptied before each one.
        opened.clear();
        EXPECT_EQ(open(c.file), c.result) << toUtf8(c.file);
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(opened.empty()) << toUtf8(c.file);
        } else {
            EXPECT_EQ(opened, std::vector<QUrl>{c.opened}) << toUtf8(c.file);
        }
    }
}

TEST_F(DesktopShellTest, AnOpenerThatFailsIsReported) {
    DesktopShell shell({root / "installed"}, [](const QUrl&) { return false; });
    EXPECT_EQ(shell.execute(kNoWindow, u"Open", u"https://example.org/", kShowMaximized), kShellFileNotFound);
    // The page exists here, so this result comes from the opener's false and not from the lookup.
    EXPECT_EQ(shell.execute(kNoWindow, u"Open", u"help/index.html", kShowMaximized), kShellFileNotFound);
}

}  // namespace
}  // namespace tervalon::linux_layer
