// The INI profile functions on real files, and the settings file's move to
// the user's folder when the program's folder cannot be written.

#include "platform/linux/files/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "safesites/safe_sites_file.h"
#include "support/fake_ports.h"

namespace tervalon::linux_layer {
namespace {

namespace fs = std::filesystem;

// A program folder and a config home of their own for every test.
struct IniFileTest : ::testing::Test {
    fs::path root;
    fs::path program;
    fs::path config;

    // Both variables point into the temporary root, so a per-user copy cannot touch the real
    // settings. The config folder is deliberately not created, which lets tests check that nothing
    // made it.
    void SetUp() override {
        std::string dir = (fs::temp_directory_path() / "ini_file_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        root = dir;
        program = root / "program";
        config = root / "config";
        fs::create_directories(program);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
    }
    void TearDown() override {
        // One test takes write permission from this folder, and its contents could not be removed
        // without it.
        chmod(program.c_str(), 0755);
        fs::remove_all(root);
    }

    fs::path file() const { return program / "tervalon.ini"; }
    Text path() const { return fromUtf8(file().string()); }

    static void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
    // Gives nothing for a file that cannot be opened and an empty string for an empty one, so
    // tests can tell "not created" from "created empty".
    static std::optional<std::string> bytesOf(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// What a section read gives with a buffer large enough: the lines, each
// with its NUL, then the closing NUL; the count excludes that last NUL.
Text Joined(const std::vector<std::string>& lines) {
    // For "0=ab" and "1=cd" this gives 4 + 1 + 4 + 1 = 10 characters. The closing NUL is left for
    // the caller to add.
    Text all;
    for (const auto& l : lines) all += fromUtf8(l) + u'\0';
    return all;
}

// Each case writes raw bytes and reads one section back. Keys are not interpreted here: duplicates
// and lines without an equals sign come through as they stand, apart from trimming.
TEST_F(IniFileTest, SectionReadGivesTrimmedLinesInFileOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file
        Text section;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"comments and blank lines are left out",
         "[SafeSites]\r\n; a note\r\n\r\n   \r\n  ;indented note\r\n0=http://a\r\n",
         u"SafeSites",
         {"0=http://a"}},
        {"blanks around the equals sign and the line are trimmed",
         "[S]\r\n \t0 \t= \thttp://a b \t\r\n",
         u"S",
         {"0=http://a b"}},
        {"a line without equals comes back trimmed and whole",
         "[S]\r\n  http://bare  \r\nk=a=b\r\nk=\r\n",
         u"S",
         {"http://bare", "k=a=b", "k="}},
        {"duplicate keys are all given, in file order", "[S]\r\n0=a\r\n0=b\r\n0=a\r\n", u"S", {"0=a", "0=b", "0=a"}},
        {"other sections and lines before the first header are left out",
         "stray=1\r\n[A]\r\nx=1\r\n[S]\r\n0=s\r\n[B]\r\ny=2\r\n",
         u"S",
         {"0=s"}},
        {"a section named twice reads as one", "[S]\r\n0=a\r\n[A]\r\nx=1\r\n[s]\r\n1=b\r\n", u"S", {"0=a", "1=b"}},
        {"LF line ends read as CR LF do", "[S]\n0=a\n1=b\n", u"S", {"0=a", "1=b"}},
        {"a last line without a line end is read", "[S]\r\n0=a\r\n1=b", u"S", {"0=a", "1=b"}},
        {"section names compare without case", "[SAFESITES]\r\n0=a\r\n", u"safeSites", {"0=a"}},
        {"blanks inside the brackets do not count", "[ S ]\r\n0=a\r\n", u"S", {"0=a"}},
        {"UTF-8 text comes back as UTF-16",
         "[S]\r\n0=http://b\xc3\xa4r.example\r\n",
         u"S",
         {"0=http://b\xc3\xa4r.example"}},
        {"missing section", "[A]\r\nx=1\r\n", u"S", {}},
        {"empty section", "[S]\r\n; only a note\r\n[A]\r\nx=1\r\n", u"S", {}},
        {"missing file", std::nullopt, u"S", {}},
        {"empty file", "", u"S", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so that a case without bytes really has no file.
        fs::remove(file());
        if (c.bytes) put(file(), *c.bytes);
        IniFile ini;
        Text buffer(32767, u'\0');
        const std::int32_t n = ini.getSection(c.section, buffer, path());
        const Text expected = Joined(c.lines);
        // Compares the lines and the closing NUL; the rest of the buffer is not looked at. With no
        // lines that means a single NUL at the start.
        EXPECT_EQ(buffer.substr(0, expected.size() + 1), expected + u'\0');
        EXPECT_EQ(n, c.lines.empty() ? 0 : static_cast<std::int32_t>(expected.size()));
    }
}

TEST_F(IniFileTest, AFileThatCannotBeReadGivesNothing) {
    // Opening a folder as a file fails for root as well, so the test does not depend on who runs
    // it.
    fs::create_directory(file());  // a folder where the file should be
    IniFile ini;
    Text buffer(100, u'x');
    EXPECT_EQ(ini.getSection(u"S", buffer, path()), 0);
    // The buffer was filled with x, so these two NULs must have been written by the call.
    EXPECT_EQ(buffer.substr(0, 2), Text(2, u'\0'));
    EXPECT_FALSE(ini.writeString(u"S", u"0", u"a", path()).ok());
}

// Tries every buffer size from 0 to 13 against a section that needs 11. Size 11 gives the whole
// text and the count 10. Size 10 gives the count 8: the first eight characters, "0=ab", a NUL and
// "1=c", then two NULs. The cut may fall inside a line, and a count of size minus two is how a
// caller knows of it.
TEST_F(IniFileTest, ASectionThatDoesNotFitGivesSizeMinusTwoAndTwoNuls) {
    put(file(), "[S]\r\n0=ab\r\n1=cd\r\n");
    const Text whole = Joined({"0=ab", "1=cd"}) + u'\0';  // 11 characters
    IniFile ini;
    for (std::size_t size = 0; size <= whole.size() + 2; ++size) {
        SCOPED_TRACE(size);
        // A filler that does not occur in the section, so that a place left unwritten shows up in
        // the comparison.
        Text buffer(size, u'#');
        const std::int32_t n = ini.getSection(u"S", buffer, path());
        if (size >= whole.size()) {
            EXPECT_EQ(n, static_cast<std::int32_t>(whole.size() - 1));
            EXPECT_EQ(buffer.substr(0, whole.size()), whole);
        } else if (size >= 2) {
            EXPECT_EQ(n, static_cast<std::int32_t>(size - 2));
            EXPECT_EQ(buffer, whole.substr(0, size - 2) + Text(2, u'\0'));
        } else {
            // Sizes 0 and 1 have no room for two NULs, so just the count is checked.
            EXPECT_EQ(n, 0);
        }
    }
}

// The smallest form that can own a list box, which is all that loading and saving the sites needs.
struct Host : Form {
    explicit Host(Toolkit& t) : Form(t, "Host") {}
    ListBox list{*this, {"List2"}};
};

// Runs the real load and save code against a real file, with the rest of the program faked. The
// fakes are declared before the form because the form is built from their toolkit.
struct SafeSitesOnDisk : IniFileTest {
    fake::FakePorts fake;
    Host host{fake.toolkit};
    IniFile ini;
    void SetUp() override {
        // Must come first, since it sets the program folder used in the next line.
        IniFileTest::SetUp();
        fake.app.programDir = fromUtf8(program.string());
    }
    std::vector<Text> load() {
        // Emptied first, so entries from an earlier load cannot pass for new ones.
        host.list.clear();
        LoadSafeSites(ini, fake.app, host.list);
        return host.list.items();
    }
};

// The program reads again with a doubled buffer while the count is size - 2,
// so sections around and above the first buffer's size must load whole.
TEST_F(SafeSitesOnDisk, SectionsAroundAndAboveTheReadBufferLoadWhole) {
    // One line "0=" + k characters is k + 4 characters with its NULs.
    for (const std::size_t k : {32761u, 32762u, 32763u, 32764u, 70000u}) {
        // The four close values need 32765 to 32768 characters, one step at a time, to catch an
        // error of one at the limit. The last needs 70004.
        SCOPED_TRACE(k);
        put(file(), "[SafeSites]\r\n0=" + std::string(k, 'x') + "\r\n");
        EXPECT_EQ(load(), std::vector<Text>{Text(k, u'x')});
    }
    // Many short lines instead of one long one: together they need more than 170000 characters, so
    // a section cut short would lose entries or end in half an address.
    std::string many = "[SafeSites]\r\n";
    std::vector<Text> expected;
    for (int i = 0; i < 5000; ++i) {
        many += std::to_string(i) + "=http://site-" + std::to_string(i) + ".example/path\r\n";
        expected.push_back(u"http://site-" + decimal(i) + u".example/path");
    }
    put(file(), many);
    EXPECT_EQ(load(), expected);
}

TEST_F(SafeSitesOnDisk, SaveAndLoadKeepTheEntriesAndTheRestOfTheFile) {
    put(file(),
        "; my settings\r\n[SafeSites]\r\n0=http://a\r\n7=http://b?x=1&y=2\r\nx=\r\nhttp://bare\r\n[Other]\r\nk=v\r\n");
    const std::vector<Text> entries{u"http://a", u"http://b?x=1&y=2", u"", u"http://bare"};
    EXPECT_EQ(load(), entries);
    SaveSafeSites(ini, fake.app, host.list);
    // Saving numbers the entries anew from 0, so the keys 7 and x are gone. The section now stands
    // at the end of the file, while the comment and the other section are kept byte for byte.
    EXPECT_EQ(bytesOf(file()),
              "; my settings\r\n[Other]\r\nk=v\r\n"
              "[SafeSites]\r\n0=http://a\r\n1=http://b?x=1&y=2\r\n2=\r\n3=http://bare\r\n");
    EXPECT_EQ(load(), entries);

    // Saving an empty list removes the section with its header instead of leaving an empty one.
    host.list.clear();
    SaveSafeSites(ini, fake.app, host.list);
    EXPECT_EQ(bytesOf(file()), "; my settings\r\n[Other]\r\nk=v\r\n");
}

// Removing a section that is not there must not create the file, nor the per-user folder.
TEST_F(SafeSitesOnDisk, NoFileAndAnEmptyListWriteNothing) {
    SaveSafeSites(ini, fake.app, host.list);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(config));
}

// Runs one write per case on a fresh IniFile and compares the whole file byte by byte, so an
// unwanted change to comments, blank lines or line ends fails as well.
TEST_F(IniFileTest, WritesChangeOnlyWhatTheyName) {
    using Op = std::function<Status(IniFile&, const Text&)>;
    // These three helpers build the operation now and run it later. They capture by value because
    // their parameters are gone by then.
    auto set = [](Text s, Text k, Text v) -> Op {
        return [=](IniFile& ini, const Text& p) { return ini.writeString(s, k, v, p); };
    };
    auto remove = [](Text s) -> Op {
        // No text means that the section is removed; the helper below passes text, which replaces
        // its lines.
        return [=](IniFile& ini, const Text& p) { return ini.writeSection(s, std::nullopt, p); };
    };
    auto replace = [](Text s, Text lines) -> Op {
        return [=](IniFile& ini, const Text& p) { return ini.writeSection(s, lines, p); };
    };
    struct Case {
        const char* name;
        std::optional<std::string> before;  // none: no file
        Op op;
        bool ok;
        std::optional<std::string> after;
    };
    // Section A ends with a comment and a blank line after its last key, which shows whether a new
    // key lands right behind x=1 or at the very end of the section.
    const std::string sample = "; top\r\n[A]\r\nx=1\r\n; end of A\r\n\r\n[B]\r\ny=2\r\n";
    // A changed key takes the caller's spelling and loses the blanks around it: " X = 1" becomes
    // "x=9". The replacement text has NULs inside, so its length is given: 4 characters for each
    // of the two lines and 1 for the closing NUL make 9.
    const Case cases[] = {
        {"a key creates file and section", std::nullopt, set(u"SafeSites", u"0", u"http://a"), true,
         "[SafeSites]\r\n0=http://a\r\n"},
        {"a new section goes to the end of the file", sample, set(u"C", u"k", u"v"), true, sample + "[C]\r\nk=v\r\n"},
        {"a last line without a line end gets one", "[A]\r\nx=1", set(u"B", u"k", u"v"), true,
         "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
        {"a new key follows the section's last key", sample, set(u"a", u"z", u"3"), true,
         "; top\r\n[A]\r\nx=1\r\nz=3\r\n; end of A\r\n\r\n[B]\r\ny=2\r\n"},
        {"a new key in a section without keys follows its header", "[A]\r\n\r\n[B]\r\n", set(u"A", u"k", u"v"), true,
         "[A]\r\nk=v\r\n\r\n[B]\r\n"},
        {"an existing key changes in place, any case, its line end kept", "[A]\n X = 1\ny=2\n", set(u"A", u"x", u"9"),
         true, "[A]\nx=9\ny=2\n"},
        {"the same value again leaves the file alone", "[A]\nx=1\n", set(u"A", u"x", u"1"), true, "[A]\nx=1\n"},
        {"removal takes header, lines and comments, and keeps the rest",
         "; top\r\n[A]\r\nx=1\r\n[SafeSites]\r\n; mine\r\n0=a\r\n\r\n[B]\r\ny=2\r\n", remove(u"safesites"), true,
         "; top\r\n[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
        {"removal takes every header of the name", "[S]\r\n0=a\r\n[A]\r\nx=1\r\n[S]\r\n1=b\r\n", remove(u"S"), true,
         "[A]\r\nx=1\r\n"},
        {"removing a missing section from a missing file makes no file", std::nullopt, remove(u"S"), true,
         std::nullopt},
        {"a section's lines are replaced, blank lines after them kept", "[A]\r\nx=1\r\n; c\r\n\r\n[B]\r\n",
         replace(u"A", Text(u"p=1\0q=2\0\0", 9)), true, "[A]\r\np=1\r\nq=2\r\n\r\n[B]\r\n"},
        {"a value with a line break is refused", "[A]\r\n", set(u"A", u"k", u"a\n[B]"), false, "[A]\r\n"},
        {"a key with an equals sign is refused", "[A]\r\n", set(u"A", u"k=x", u"v"), false, "[A]\r\n"},
        {"a section name with a bracket is refused", "[A]\r\n", set(u"A]x", u"k", u"v"), false, "[A]\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file());
        if (c.before) put(file(), *c.before);
        IniFile ini;
        EXPECT_EQ(c.op(ini, path()).ok(), c.ok);
        // Checked for refused writes too: they must fail and also leave the bytes as they were.
        EXPECT_EQ(bytesOf(file()), c.after);
    }
}

TEST_F(IniFileTest, NewFilesAreTheOwnersOnlyAndExistingFilesKeepTheirMode) {
    IniFile ini;
    ASSERT_TRUE(ini.writeString(u"A", u"k", u"v", path()).ok());
    struct stat st {};
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A mode different from the one new files get, so that keeping it and setting it afresh can be
    // told apart.
    chmod(file().c_str(), 0644);
    ASSERT_TRUE(ini.writeString(u"A", u"k", u"w", path()).ok());
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Between beginUpdate and commitUpdate the writes gather in memory. The first one removes the
// section, so a file written step by step would for a while have no sites at all; the check before
// the commit shows that the old bytes are still there.
TEST_F(IniFileTest, AGroupWritesNothingUntilItsCommit) {
    const std::string old = "[A]\r\nx=1\r\n[SafeSites]\r\n0=old\r\n";
    put(file(), old);
    IniFile ini;
    ini.beginUpdate(path());
    ASSERT_TRUE(ini.writeSection(u"SafeSites", std::nullopt, path()).ok());
    ASSERT_TRUE(ini.writeString(u"SafeSites", u"0", u"first", path()).ok());
    ASSERT_TRUE(ini.writeString(u"SafeSites", u"1", u"new-b", path()).ok());
    ASSERT_TRUE(ini.writeString(u"SafeSites", u"0", u"new-a", path()).ok());  // in place, not appended
    EXPECT_EQ(bytesOf(file()), old);
    Text buffer(100, u'\0');
    // "0=new-a" and "1=new-b" take 7 characters and a NUL each, so the count is 16.
    EXPECT_EQ(ini.getSection(u"SafeSites", buffer, path()), 16);  // the group's own reads see its writes
    EXPECT_TRUE(ini.commitUpdate(path()).ok());
    EXPECT_EQ(bytesOf(file()), "[A]\r\nx=1\r\n[SafeSites]\r\n0=new-a\r\n1=new-b\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(program), fs::directory_iterator()), 1);  // no temp file left
}

// Both the write and the commit must report the failure, so a caller that checks just the commit
// still learns of it.
TEST_F(IniFileTest, AGroupOnAFileThatCannotBeReadFailsAndWritesNothing) {
    fs::create_directory(file());
    IniFile ini;
    ini.beginUpdate(path());
    EXPECT_FALSE(ini.writeString(u"S", u"0", u"a", path()).ok());
    EXPECT_FALSE(ini.commitUpdate(path()).ok());
    // The folder in the file's place must not have been replaced by a file.
    EXPECT_TRUE(fs::is_directory(file()));
}

// The program's folder refuses writes. Decided by an injected test, so it
// also runs as root, where folder permissions are not enforced.
TEST_F(IniFileTest, AReadOnlyProgramFolderMovesTheFileToTheUsersFolderAtTheFirstWrite) {
    put(file(), "[SafeSites]\r\n0=shipped\r\n");
    const fs::path copy = config / "Tervalon" / "tervalon.ini";
    // The test refuses the program folder alone; any other folder counts as writable, including
    // the user's.
    IniFile ini(IniFile::Location::ProgramFolderOrPerUserCopy, [&](const fs::path& f) { return f != program; });
    // Before the first write there is no copy, so reads still go to the program's folder.
    EXPECT_EQ(ResolveForRead(file()), file());
    Text buffer(100, u'\0');
    // "0=shipped" is 9 characters and its NUL makes 10.
    EXPECT_EQ(ini.getSection(u"SafeSites", buffer, path()), 10);

    ASSERT_TRUE(ini.writeString(u"SafeSites", u"1", u"mine", path()).ok());
    // The first write starts from the shipped contents and adds to them in the copy, so the user
    // loses no entry and the shipped file stays as it was.
    EXPECT_EQ(bytesOf(file()), "[SafeSites]\r\n0=shipped\r\n");
    EXPECT_EQ(bytesOf(copy), "[SafeSites]\r\n0=shipped\r\n1=mine\r\n");
    struct stat st {};
    ASSERT_EQ(stat(copy.parent_path().c_str(), &st), 0);
    // The folder made for the copy is open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // From now on the copy is the file, even where the folder could be written.
    EXPECT_EQ(ResolveForRead(file()), copy);
    // The program folder is in fact writable here and the real check is passed in, yet the
    // existing copy wins. Otherwise reads and writes could go to different files.
    EXPECT_EQ(ResolveForWrite(file(), FolderIsWritable), copy);
    IniFile plain;
    // An IniFile without the injected test finds the copy as well: 10 characters as before, plus 7
    // for "1=mine" and its NUL.
    EXPECT_EQ(plain.getSection(u"SafeSites", buffer, path()), 17);
}

// The same move as above, but decided by the real permissions on disk with a default IniFile.
TEST_F(IniFileTest, AReadOnlyProgramFolderOnDiskIsDetected) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    put(file(), "[A]\r\nx=1\r\n");
    // Taken back in TearDown, which must be able to delete the file in this folder.
    chmod(program.c_str(), 0555);
    IniFile ini;
    ASSERT_TRUE(ini.writeString(u"A", u"y", u"2", path()).ok());
    EXPECT_EQ(bytesOf(file()), "[A]\r\nx=1\r\n");
    EXPECT_EQ(bytesOf(config / "Tervalon" / "tervalon.ini"), "[A]\r\nx=1\r\ny=2\r\n");
}

TEST_F(IniFileTest, FilesGivenAsSuchStayWhereTheyAre) {
    // The injected test refuses every folder, so a write that consulted it would go elsewhere. The
    // file must be written in place all the same.
    IniFile ini(IniFile::Location::AsGiven, [](const fs::path&) { return false; });
    ASSERT_TRUE(ini.writeString(u"A", u"k", u" v ", path()).ok());
    EXPECT_EQ(bytesOf(file()), "[A]\r\nk= v \r\n");
    EXPECT_FALSE(fs::exists(config));
    // The blanks around the value are stored as given and trimmed on reading. Section and key are
    // found in another case than they were written in.
    EXPECT_EQ(ini.readString(u"a", u"K", path()), Text(u"v"));
    // A missing key gives no value, which a caller can tell from an empty one.
    EXPECT_EQ(ini.readString(u"A", u"missing", path()), std::nullopt);
}

}  // namespace
}  // namespace tervalon::linux_layer
