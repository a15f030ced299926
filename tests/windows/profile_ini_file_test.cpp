// The INI profile layer on real files, through kernel32's profile functions.

#include "platform/windows/stores/profile_ini_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "safesites/safe_sites_file.h"
#include "support/fake_ports.h"
#include "windows_test_support.h"

namespace tervalon {
namespace {

using windows_layer::ProfileIniFile;
using windows_test::ReadBytes;
using windows_test::TempFolder;
using windows_test::WriteBytes;

// What a section read gives: the text before the final NUL.
Text Section(ProfileIniFile& ini, const Text& section, const Text& path, std::size_t size = 32767) {
    // Drives the INI layer against real files in a temporary folder and compares the bytes on disk
    // with what section reads return. Reads fill a caller's buffer and report a length, from which
    // callers learn whether the section fitted. A write takes effect at once or, between
    // beginUpdate and commitUpdate, together with its group. Several tests also list the folder,
    // since replacing a file must leave no working copy behind. The safe-site load and save are
    // run on top to show that they fit the layer.
    Text buffer(size, u'x');
    const std::int32_t n = ini.getSection(section, buffer, path);
    return buffer.substr(0, static_cast<std::size_t>(n));
}

// Lines as a section read gives them, each ended by a NUL.
Text Lines(std::initializer_list<const char16_t*> lines) {
    // The result matches a section read exactly, because the reported length includes the NUL of
    // the last line but not the one that closes the list.
    Text all;
    for (const char16_t* line : lines) all += Text(line) + u'\0';
    return all;
}

// A list box needs a form to own it, and loading and saving need a list box.
struct Host : Form {
    explicit Host(Toolkit& t) : Form(t, "Host") {}
    ListBox list{*this, {"List2"}};
};

struct IniTest : ::testing::Test {
    TempFolder folder;
    // Built from folder, so it has to be declared after it.
    Text path = folder.file(u"tervalon.ini");
    ProfileIniFile ini;
};

TEST_F(IniTest, ASectionReadGivesItsLinesTrimmedAroundTheEqualsWithoutCommentsOrBlankLines) {
    WriteBytes(path,
               "; a comment\r\n[SafeSites]\r\n0=http://a\r\n  k  =  v  \r\nbare line\r\n;note\r\n\r\n=x\r\n"
               "[Other]\r\nz=1\r\n");
    // A line without "=" is kept whole, and so is one with nothing before the "=". Spaces go from
    // both ends and around the sign, turning "  k  =  v  " into "k=v".
    EXPECT_EQ(Section(ini, u"SafeSites", path), Lines({u"0=http://a", u"k=v", u"bare line", u"=x"}));
    EXPECT_EQ(Section(ini, u"safesites", path), Section(ini, u"SafeSites", path)) << "names ignore letter case";
    EXPECT_EQ(Section(ini, u"Missing", path), u"");
    EXPECT_EQ(Section(ini, u"SafeSites", folder.file(u"none.ini")), u"");
}

TEST_F(IniTest, ABufferTooSmallGetsWhatFitsCutShortAndTwoNuls) {
    WriteBytes(path, "[S]\r\na=b\r\nbare\r\n");
    struct Case {
        std::size_t size;
        std::int32_t n;
        Text buffer;
    };
    // The whole section takes 10 characters: "a=b" and "bare" with a NUL each make 9, plus the
    // closing NUL. When it fits, the length is the size less 1; when it is cut, the size less 2,
    // as 8 gives 6. That difference tells a caller to retry with more room.
    const Case cases[] = {
        {0, 0, u""},
        {1, 0, Text(1, u'\0')},
        {2, 0, Text(2, u'\0')},
        {6, 4, Text(u"a=b\0\0\0", 6)},
        {8, 6, Text(u"a=b\0ba\0\0", 8)},
        {10, 9, Text(u"a=b\0bare\0\0", 10)},  // just fits
    };
    for (const Case& c : cases) {
        // Filled with x, so any position the read leaves unwritten would show in the comparison.
        Text buffer(c.size, u'x');
        EXPECT_EQ(ini.getSection(u"S", buffer, path), c.n) << c.size;
        EXPECT_EQ(buffer, c.buffer) << c.size;
    }
}

TEST_F(IniTest, ASectionLargerThanAnyFirstBufferIsReadWhole) {
    std::string file = "[SafeSites]\r\n";
    const int lines = 4000;  // some 150 000 bytes: many times the first buffer of the profile function
    for (int i = 0; i < lines; ++i) file += std::to_string(i) + "=http://site" + std::to_string(i) + ".example/\r\n";
    WriteBytes(path, file);
    // Room for about a million characters, so this first read needs no retry.
    const Text all = Section(ini, u"SafeSites", path, 1 << 20);
    EXPECT_EQ(std::count(all.begin(), all.end(), u'\0'), lines);
    EXPECT_TRUE(all.ends_with(Lines({u"3999=http://site3999.example/"})));

    // The program asks with 32767 characters and asks again with twice as
    // many while the answer shows that the section did not fit.
    fake::FakePorts fake;
    windows_test::ProgramAt app(folder.path(), u"Tervalon");
    Host host{fake.toolkit};
    // The 4000 lines need 117,780 characters with their NULs, so buffers of 32,767 and 65,534 fall
    // short and 131,068 is the first to hold them.
    LoadSafeSites(ini, app, host.list);
    ASSERT_EQ(host.list.listCount(), lines);
    // The last line is the one a cut read would lose or shorten.
    EXPECT_EQ(host.list.list(lines - 1), u"http://site3999.example/");
}

TEST_F(IniTest, TheProgramsSaveAndLoadGoThroughTheRealFile) {
    WriteBytes(path, "[Other]\r\nkeep=1\r\n[SafeSites]\r\n0=http://old\r\n7=http://q?a=1\r\nbare\r\n");
    fake::FakePorts fake;
    windows_test::ProgramAt app(folder.path(), u"Tervalon");
    Host host{fake.toolkit};
    LoadSafeSites(ini, app, host.list);
    EXPECT_EQ(host.list.items(), (std::vector<Text>{u"http://old", u"http://q?a=1", u"bare"}));
    host.list.addItem(u"http://new");
    SaveSafeSites(ini, app, host.list);
    // Saving replaces the section and numbers the lines from 0 in list order, so the old key 7
    // becomes 1. The other section stays as it was.
    EXPECT_EQ(ReadBytes(path),
              "[Other]\r\nkeep=1\r\n[SafeSites]\r\n0=http://old\r\n1=http://q?a=1\r\n2=bare\r\n"
              "3=http://new\r\n");
    EXPECT_EQ(folder.files(), std::vector<Text>{u"tervalon.ini"}) << "no working copy is left behind";
}

TEST_F(IniTest, WritesInAGroupReachTheFileOnlyAtItsCommit) {
    WriteBytes(path, "[S]\r\na=1\r\n");
    ini.beginUpdate(path);
    // An empty optional removes the section, so the group replaces a=1 with b=2. Without grouping,
    // a failure between the two writes would leave the file with neither.
    ASSERT_TRUE(ini.writeSection(u"S", std::nullopt, path));
    ASSERT_TRUE(ini.writeString(u"S", u"b", u"2", path));
    EXPECT_EQ(ReadBytes(path), "[S]\r\na=1\r\n") << "the file is untouched until the commit";
    EXPECT_EQ(Section(ini, u"S", path), Lines({u"b=2"})) << "reads in the group see its writes";
    ASSERT_TRUE(ini.commitUpdate(path));
    EXPECT_EQ(Section(ini, u"S", path), Lines({u"b=2"}));
    EXPECT_EQ(folder.files(), std::vector<Text>{u"tervalon.ini"});
}

TEST_F(IniTest, ASingleWriteCreatesTheFileAndAWriteThatChangesNothingLeavesItAlone) {
    ASSERT_TRUE(ini.writeSection(u"S", std::nullopt, path));
    EXPECT_EQ(ReadBytes(path), std::nullopt) << "removing a section of no file makes no file";
    ASSERT_TRUE(ini.writeString(u"S", u"k", u"v", path));
    EXPECT_EQ(ReadBytes(path), "[S]\r\nk=v\r\n");
    // Nine characters: two lines with a NUL each and a closing NUL. They replace the section's
    // whole content, so k=v is gone afterwards.
    ASSERT_TRUE(ini.writeSection(u"S", Text(u"a=1\0b=2\0\0", 9), path));
    EXPECT_EQ(Section(ini, u"S", path), Lines({u"a=1", u"b=2"}));
    EXPECT_EQ(folder.files(), std::vector<Text>{u"tervalon.ini"});
}

TEST_F(IniTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    WriteBytes(path, "[S]\r\na=1\r\n");
    {
        // Another program holds the file open and lets nobody else read it.
        HANDLE held = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(ini.writeString(u"S", u"b", u"2", path));
        ini.beginUpdate(path);
        EXPECT_FALSE(ini.writeString(u"S", u"c", u"3", path));
        // The commit has to fail as well: the layer never saw the old content, and writing the
        // group alone would lose a=1.
        EXPECT_FALSE(ini.commitUpdate(path));
        // Closed before the content is checked, since ReadBytes could not open the file either.
        CloseHandle(held);
    }
    EXPECT_EQ(ReadBytes(path), "[S]\r\na=1\r\n");
    EXPECT_EQ(folder.files(), std::vector<Text>{u"tervalon.ini"});
}

TEST_F(IniTest, AFileThatMayNotBeReplacedKeepsItsContent) {
    WriteBytes(path, "[S]\r\na=1\r\n");
    SetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str()), FILE_ATTRIBUTE_READONLY);
    const Status written = ini.writeString(u"S", u"a", u"2", path);
    // Access denied must reach the caller as the reason, not just as a failed write.
    EXPECT_EQ(written.code(), ERROR_ACCESS_DENIED);
    // A read-only file cannot be deleted on Windows, so the attribute is reset before the test
    // ends.
    SetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadBytes(path), "[S]\r\na=1\r\n");
    EXPECT_EQ(folder.files(), std::vector<Text>{u"tervalon.ini"});
}

TEST_F(IniTest, TextsThatWouldChangeTheShapeOfTheFileAreRefused) {
    struct Case {
        Text section, key, value;
    };
    // Each text would read back as something else. The value "v\r\n[T]\r\nx=1" would start a
    // section T holding x=1, the key "k=x" would split at its own "=", and ";k" would become a
    // comment. Spaces at the start of a section name would be trimmed, and an embedded NUL would
    // end the text early.
    const Case cases[] = {
        {u"S]x", u"k", u"v"},
        {u"S\r\n[T", u"k", u"v"},
        {u" S", u"k", u"v"},
        {u"S", u"k=x", u"v"},
        {u"S", u";k", u"v"},
        {u"S", u"[k", u"v"},
        {u"S", u"", u"v"},
        {u"S", u"k\n", u"v"},
        {u"S", u"k", u"v\r\n[T]\r\nx=1"},
        {u"S", u"k", u"v\rw"},
        {u"S", u"k", Text(u"v\0w", 3)},
    };
    for (const Case& c : cases) {
        const Status s = ini.writeString(c.section, c.key, c.value, path);
        EXPECT_EQ(s.code(), ERROR_INVALID_PARAMETER)
            << toUtf8(c.section) << "|" << toUtf8(c.key) << "|" << toUtf8(c.value);
    }
    // The same rule holds inside a section's lines: the second one hides a line break and a
    // header. The length of 12 counts the embedded NULs, which a plain literal would stop at.
    EXPECT_EQ(ini.writeSection(u"S", Text(u"a=1\0b\r\n[T]\0\0", 12), path).code(), ERROR_INVALID_PARAMETER);
    // A refusal comes before any writing, so the file was not even created.
    EXPECT_EQ(ReadBytes(path), std::nullopt);
}

TEST_F(IniTest, NamesAndPathsTheCodePageCannotHoldAreRefusedAndValuesAreConverted) {
    const Text elsewhere = folder.file(u"\u4F8B.ini");  // a character no Western code page has
    EXPECT_EQ(ini.writeString(u"S", u"k", u"v", elsewhere).code(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(Section(ini, u"S", elsewhere), u"");
    EXPECT_EQ(ini.writeString(u"\u4F8B", u"k", u"v", path).code(), ERROR_NO_UNICODE_TRANSLATION);
    // Windows may map this letter to a plain i when converting, and the write would then land on
    // another key.
    EXPECT_EQ(ini.writeString(u"S", u"\u0131", u"v", path).code(), ERROR_NO_UNICODE_TRANSLATION)
        << "a dotless i must not become the key i";
    EXPECT_TRUE(folder.files().empty());

    // Values are data: what the code page holds travels in it, the rest
    // becomes its default character.
    ASSERT_TRUE(ini.writeString(u"S", u"k", u"caf\u00E9 \u20AC \u4F8B", path));
    // The bytes are compared only under code page 1252, where é is E9, the euro sign is 80 and the
    // last character has no place and turns into "?". Other code pages would give other bytes.
    if (GetACP() == 1252) {
        EXPECT_EQ(ReadBytes(path), "[S]\r\nk=caf\xE9 \x80 ?\r\n");
        EXPECT_EQ(Section(ini, u"S", path), Lines({u"k=caf\u00E9 \u20AC ?"}));
    }
}

}  // namespace
}  // namespace tervalon
