// The Run key's values as the desktop's autostart entries.

#include "platform/linux/registry/autostart_entry.h"

#include <sys/wait.h>
#include <unistd.h>

#include "app/module1.h"
#include "registry_test_support.h"
#include "support/fake_ports.h"

namespace tervalon::linux_layer::testing {
namespace {

// Checks that the registry's Run key drives the desktop's autostart folder: storing a string value
// there must also write a .desktop file, and deleting the value must remove it. The first tests
// call the escaping and file-naming helpers directly. The RunKeyTest cases go through registry
// handles, then compare the entry, the registry file and the result codes. The last test reaches
// the same path from the program's start-up switch, with fakes for the other ports. Validate adds
// an outside checker's verdict where one is installed, on top of the text comparisons.
constexpr char16_t kRunKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// desktop-file-validate's verdict on a file: empty when valid, else its
// complaint; nullopt when the tool is not installed.
std::optional<std::string> Validate(const fs::path& entry) {
    std::string tool;
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        if (access((fs::path(dir) / "desktop-file-validate").c_str(), X_OK) == 0) {
            tool = (fs::path(dir) / "desktop-file-validate").string();
            break;
        }
    }
    // Nothing is forked without the tool, and callers can tell this result from the empty string
    // that means a valid file.
    if (tool.empty()) return std::nullopt;
    int out[2];
    if (pipe(out) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        // On success execl does not return. If it fails, _exit(127) ends the child without running
        // the test program's exit handlers or flushing its copied stdio buffers.
        execl(tool.c_str(), tool.c_str(), entry.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop its own write end: while a copy stays open, read reports no end of file
    // and the loop below would hang.
    close(out[1]);
    std::string text;
    char buffer[512];
    // The pipe is drained before waitpid, since a child with more output than the pipe holds would
    // block in write and not exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit status 0 wins over printed text, so output from a run that succeeds is dropped.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
    return text.empty() ? "failed" : text;
}

TEST(ExecArgument, QuotesAndEscapesAsTheDesktopEntryRulesAsk) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/tervalon", "/usr/bin/tervalon"},
        {"/opt/my apps/tervalon", "\"/opt/my apps/tervalon\""},
        {"/opt/50%/tervalon", "/opt/50%%/tervalon"},
        {"/opt/a \"b\"/t", "\"/opt/a \\\\\"b\\\\\"/t\""},  // \" in the argument, each \ escaped again
        {"/opt/$HOME/t", "\"/opt/\\\\$HOME/t\""},
        {"/opt/`x`/t", "\"/opt/\\\\`x\\\\`/t\""},
        {"/opt/back\\slash/t", "\"/opt/back\\\\\\\\slash/t\""},  // four backslashes for one
        {"/opt/tab\there/t", "\"/opt/tab\\there/t\""},
        {"/opt/it's;(t)/t", "\"/opt/it's;(t)/t\""},
        {"/opt/é/t", "/opt/é/t"},
    };
    // Quoted paths go through two layers of escaping. For $HOME the quoted argument needs \$, and
    // the file's string rule doubles that backslash to \\$; one backslash becomes two, then four.
    // A tab takes just the second layer, and % is doubled without calling for quotes.
    for (const auto& c : cases) EXPECT_EQ(ExecArgument(c.path), c.exec) << c.path;
}

TEST(AutostartEntryFile, NamesStayInsideTheFolder) {
    const fs::path folder = "/home/u/.config/autostart";
    EXPECT_EQ(AutostartEntryFile(folder, u"Tervalon"), folder / "Tervalon.desktop");
    EXPECT_EQ(AutostartEntryFile(folder, u"My app.v2"), folder / "My app.v2.desktop");
    // The explicit length keeps the NUL inside a\0b; as a plain literal it would end at a. The
    // name a..b is refused although it has no slash, while the single dot in My app.v2 above is
    // accepted.
    const Text refused[] = {u"", u"../evil", u"..", u"a/b", u"/etc/x", u"a..b", Text(u"a\0b", 3), Text(300, u'x')};
    for (const auto& name : refused) EXPECT_FALSE(AutostartEntryFile(folder, name)) << toUtf8(name);
}

struct RunKeyTest : RegistryFixture {
    RegKey run = 0;
    void SetUp() override {
        RegistryFixture::SetUp();
        // Opening without creating first is enough, because the Run key opens even for a user with
        // no registry file yet.
        run = open(*reg, kRunKey, kKeyWrite);
    }
    fs::path entry(const char* name) const { return autostart() / (std::string(name) + ".desktop"); }
};

TEST_F(RunKeyTest, AStringValueIsAValidAutostartEntryAndDeletingRemovesIt) {
    const std::string path = "/opt/my apps/50% off/tervalon";
    ASSERT_EQ(reg->setValue(run, u"Tervalon", kRegSz, Sz(path)), kErrorSuccess);
    EXPECT_EQ(ReadAll(entry("Tervalon")),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tervalon\n"
              "Exec=\"/opt/my apps/50%% off/tervalon\"\n"
              "Icon=tervalon\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    if (auto verdict = Validate(entry("Tervalon"))) {
        EXPECT_EQ(*verdict, "");
    } else {
        std::cout << "desktop-file-validate is not installed; the entry was not validated\n";
    }
    // The registry keeps the raw path with a single %; the doubling belongs to the entry's Exec
    // line.
    EXPECT_NE(ReadAll(file()).find("[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
                                   "\"Tervalon\"=\"/opt/my apps/50% off/tervalon\"\r\n"),
              std::string::npos);

    // The value named in another case is the same value and the same entry.
    ASSERT_EQ(reg->setValue(run, u"TERVALON", kRegSz, Sz("/usr/bin/tervalon")), kErrorSuccess);
    EXPECT_NE(ReadAll(entry("Tervalon")).find("Exec=/usr/bin/tervalon\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(entry("TERVALON")));

    ASSERT_EQ(reg->deleteValue(run, u"tervalon"), kErrorSuccess);
    EXPECT_FALSE(fs::exists(entry("Tervalon")));
    EXPECT_EQ(reg->deleteValue(run, u"Tervalon"), kErrorFileNotFound);
}

TEST_F(RunKeyTest, OnlyAStringWithAPathMakesAnEntry) {
    ASSERT_EQ(reg->setValue(run, u"App", kRegSz, Sz("/usr/bin/app")), 0);
    ASSERT_TRUE(fs::exists(entry("App")));
    // The entry exists at this point, so storing a number has to remove it, not merely refrain
    // from writing one.
    ASSERT_EQ(reg->setValue(run, u"App", kRegDword, {1, 0, 0, 0}), 0);
    EXPECT_FALSE(fs::exists(entry("App"))) << "a number starts nothing";
    ASSERT_EQ(reg->setValue(run, u"App", kRegSz, Sz("")), 0);
    EXPECT_FALSE(fs::exists(entry("App")));
    ASSERT_EQ(reg->setValue(run, u"", kRegSz, Sz("/usr/bin/app")), 0);
    // is_empty throws on a missing folder; the first write of this test has already created it.
    EXPECT_TRUE(fs::is_empty(autostart())) << "the default value has no name to give a file";

    // An entry whose value went missing from the file still goes on delete.
    WriteAll(entry("Stale"), "[Desktop Entry]\n");
    // The result reports the missing value even though an entry file was there to remove.
    EXPECT_EQ(reg->deleteValue(run, u"Stale"), kErrorFileNotFound);
    EXPECT_FALSE(fs::exists(entry("Stale")));
}

TEST_F(RunKeyTest, AValueNameCannotReachOutsideTheFolder) {
    fs::create_directories(autostart());
    // Joined to the autostart folder, ../victim would lead to this file, so its text shows whether
    // a set overwrote it or a delete removed it.
    WriteAll(config / "victim.desktop", "keep");
    const Text names[] = {u"../victim", u"../../x", u"..", u"a/b", u"/tmp/x", Text(u"a\0b", 3)};
    for (const auto& name : names) {
        EXPECT_EQ(reg->setValue(run, name, kRegSz, Sz("/bin/sh")), 5) << toUtf8(name);
        EXPECT_EQ(reg->deleteValue(run, name), 5) << toUtf8(name);
    }
    EXPECT_EQ(ReadAll(config / "victim.desktop"), "keep");
    EXPECT_TRUE(fs::is_empty(autostart()));
    EXPECT_FALSE(fs::exists(file())) << "a refused value is not kept either";
    // Outside the Run key such names are ordinary value names.
    RegKey other = create(*reg, u"Software\\Tervalon");
    EXPECT_EQ(reg->setValue(other, u"../victim", kRegSz, Sz("x")), 0);
}

// The program's own start-up switch, on the real registry file.
TEST_F(RegistryFixture, RunAtStartupWritesThenRemovesTheEntry) {
    fake::FakePorts fakes;
    fakes.app.programDir = u"/opt/my apps/50% off";
    // The registry is the one real port here, so the switch's effect can be read back from disk.
    Ports ports{fakes.app,        fakes.toolkit,     fakes.browser,      fakes.sound,    fakes.ini, fakes.shell,
                fakes.notifyIcon, fakes.windowProcs, fakes.windowLookup, fakes.settings, *reg,
                fakes.urlCache,   fakes.memory,      fakes.history};
    const fs::path entry = autostart() / "Tervalon.desktop";

    Module1::SetRunAtStartup(ports, true);
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_NE(ReadAll(entry).find("Exec=\"/opt/my apps/50%% off/tervalon\"\n"), std::string::npos);
    if (auto verdict = Validate(entry)) {
        EXPECT_EQ(*verdict, "");
    }
    RegKey run = open(*reg, kRunKey, kKeyRead);
    EXPECT_EQ(Get(*reg, run, u"Tervalon"), std::make_pair(kRegSz, Sz("/opt/my apps/50% off/tervalon")));

    Module1::SetRunAtStartup(ports, false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(Names(*reg, run).empty());
    Module1::SetRunAtStartup(ports, false);  // again: no entry, no error
    EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace tervalon::linux_layer::testing
