// Loading and saving the safe-site list through the in-memory INI profile.

#include <gtest/gtest.h>

#include "safesites/safe_sites_file.h"
#include "support/fake_ports.h"

namespace tervalon {
namespace {

using fake::FakeIniProfile;
using fake::FakePorts;

// The fake profile finds files by exact path, so this has to equal the path the loading and saving
// code works out from fake.app.
const Text kPath = u"/opt/tervalon/tervalon.ini";

struct Host : Form {
    explicit Host(Toolkit& t) : Form(t, "Host") {}
    ListBox list{*this, {"List2"}};
};

struct SafeSitesFileTest : ::testing::Test {
    FakePorts fake;
    Host host{fake.toolkit};

    // Puts the SafeSites section after the others given and replaces the whole file, so a test
    // that wants a section behind it has to append one afterwards.
    void file(std::vector<FakeIniProfile::Line> lines, std::vector<FakeIniProfile::Section> others = {}) {
        FakeIniProfile::File f = others;
        f.push_back({u"SafeSites", std::move(lines)});
        fake.ini.files[kPath] = f;
    }
};

TEST_F(SafeSitesFileTest, LoadTakesTheTextAfterTheFirstEqualsOfEveryLineInFileOrder) {
    file({{u"0", u"http://a"}, {u"7", u"http://b?x=1&y=2"}, {u"x", u""}, {u"http://bare", u"", true},
          {u"0", u"http://a"}});
    LoadSafeSites(fake.ini, fake.app, host.list);
    EXPECT_EQ(host.list.items(),
              (std::vector<Text>{u"http://a", u"http://b?x=1&y=2", u"", u"http://bare", u"http://a"}));
}

TEST_F(SafeSitesFileTest, MissingFileOrSectionLoadsNothing) {
    LoadSafeSites(fake.ini, fake.app, host.list);
    EXPECT_EQ(host.list.listCount(), 0);
    fake.ini.files[kPath] = {{u"Other", {{u"k", u"v"}}}};
    LoadSafeSites(fake.ini, fake.app, host.list);
    EXPECT_EQ(host.list.listCount(), 0);
}

// The section comes to 172780 characters with its terminators. The profile cuts what does not fit
// and returns the buffer size less 2, which the loader has to take as a sign to read again with
// more room.
TEST_F(SafeSitesFileTest, ASectionLargerThanTheReadBufferLoadsWhole) {
    std::vector<FakeIniProfile::Line> lines;
    for (int i = 0; i < 5000; ++i) lines.push_back({decimal(i), u"http://site-" + decimal(i) + u".example/path"});
    file(lines);
    LoadSafeSites(fake.ini, fake.app, host.list);
    ASSERT_EQ(host.list.listCount(), 5000);
    EXPECT_EQ(host.list.list(4999), u"http://site-4999.example/path");
}

TEST_F(SafeSitesFileTest, ParseStopsAtTheCountAndNeverTakesACutLine) {
    // The literal is split after each \0 because a digit right behind it would be read as part of
    // the octal escape. The lines take 4, 5 and 4 characters.
    const Text buffer(u"0=a\0" u"1=bc\0" u"2=de", 13);
    // A count of 9 ends just behind the terminator of "1=bc". With 8 that terminator is left out,
    // so the line counts as cut and is dropped.
    EXPECT_EQ(ParseSectionLines(buffer, 9), (std::vector<Text>{u"a", u"bc"}));
    EXPECT_EQ(ParseSectionLines(buffer, 8), (std::vector<Text>{u"a"}));
    EXPECT_TRUE(ParseSectionLines(buffer, 0).empty());
    EXPECT_TRUE(ParseSectionLines(buffer, -1).empty());
}

// The section is removed and written again, so it moves from the front to behind [Other], and the
// keys 0, 7 and x become 0, 1 and 2.
TEST_F(SafeSitesFileTest, SaveRenumbersKeysAfterOtherSectionsWithCrLf) {
    file({{u"0", u"http://a"}, {u"7", u"http://b"}, {u"x", u"c"}}, {});
    fake.ini.files[kPath].push_back({u"Other", {{u"keep", u"me"}}});
    LoadSafeSites(fake.ini, fake.app, host.list);
    SaveSafeSites(fake.ini, fake.app, host.list);
    EXPECT_EQ(fake.ini.render(kPath), "[Other]\r\nkeep=me\r\n[SafeSites]\r\n0=http://a\r\n1=http://b\r\n2=c\r\n");
}

TEST_F(SafeSitesFileTest, AnEmptyListRemovesTheSectionAndKeepsTheRest) {
    file({{u"0", u"http://a"}}, {{u"Other", {{u"keep", u"me"}}}});
    // Nothing was loaded into the list, so the save sees it empty although the file has an entry.
    SaveSafeSites(fake.ini, fake.app, host.list);
    EXPECT_EQ(fake.ini.render(kPath), "[Other]\r\nkeep=me\r\n");
}

// Saving works on a pending copy that only the commit puts in place. When the commit fails the
// copy is dropped, and the old entry is still there.
TEST_F(SafeSitesFileTest, AFailedWriteLeavesTheOldFileWhole) {
    file({{u"0", u"http://old"}});
    host.list.addItem(u"http://new");
    fake.ini.failing = {"ini.commitUpdate"};
    SaveSafeSites(fake.ini, fake.app, host.list);
    EXPECT_EQ(fake.ini.render(kPath), "[SafeSites]\r\n0=http://old\r\n");
}

}  // namespace
}  // namespace tervalon
