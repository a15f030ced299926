// What a write may put into an INI file: one rule for both systems' layers
// and the in-memory port, and the one answer in which the systems differ.

#include "platform/ini_profile.h"

#include <gtest/gtest.h>

#include "support/fake_ports.h"

namespace tervalon {
namespace {

TEST(IniRule, TextsThatWouldChangeTheShapeOfTheFileAreRefused) {
    struct Case {
        Text text;
        bool section, key, value;
    } cases[] = {
        {u"SafeSites", true, true, true},
        {u"http://a?b=c", true, false, true},
        {u"caf\u00E9 \u20AC", true, true, true},
        {u"a\nb", false, false, false},
        {u"a\r\n[T]", false, false, false},
        {Text(u"a\0b", 3), false, false, false},
        {u"S]", false, true, true},
        {u"[S", true, false, true},
        {u";note", true, false, true},
        {u"  ;note", false, false, true},
        {u"#not a note", true, true, true},
        {u"k=x", true, false, true},
        {u" padded ", false, true, true},
        {u"", true, false, true},
        {u"  ", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.text));
        EXPECT_EQ(IsIniSectionName(c.text), c.section);
        EXPECT_EQ(IsIniKey(c.text), c.key);
        for (IniLineEnds ends : {IniLineEnds::AtLineFeed, IniLineEnds::AtCarriageReturnOrLineFeed}) {
            EXPECT_EQ(IsIniValue(c.text, ends), c.value);
        }
        EXPECT_EQ(IsIniSectionLine(c.text), c.value);
    }
}

TEST(IniRule, ACarriageReturnInAValueIsKeptOnlyWhereItEndsNoLine) {
    // The Linux layer's files end lines at LF alone, and files written there
    // may hold such a value; the profile functions would start a line at it.
    for (const Text& value : {Text(u"a\rb"), Text(u"a\r"), Text(u"\r")}) {
        SCOPED_TRACE(toUtf8(value));
        EXPECT_TRUE(IsIniValue(value, IniLineEnds::AtLineFeed));
        EXPECT_FALSE(IsIniValue(value, IniLineEnds::AtCarriageReturnOrLineFeed));
        EXPECT_FALSE(IsIniSectionLine(value)) << "no file relies on one in a section's lines";
        EXPECT_FALSE(IsIniKey(u"k" + value));
        EXPECT_FALSE(IsIniSectionName(u"S" + value));
    }
}

TEST(IniRule, TheInMemoryPortRefusesWhatTheRuleRefusesAndWritesNothing) {
    fake::CallLog log;
    fake::FakeIniProfile ini(log);
    const Text path = u"/opt/tervalon/tervalon.ini";
    ASSERT_TRUE(ini.writeString(u"S", u"k", u"v", path));
    EXPECT_FALSE(ini.writeString(u"S", u"k", u"a\r\n[T]", path));
    EXPECT_FALSE(ini.writeString(u"S", u"k=x", u"v", path));
    EXPECT_FALSE(ini.writeString(u"S]", u"k", u"v", path));
    EXPECT_FALSE(ini.writeSection(u"S", Text(u"a=1\0b\rc\0\0", 9), path));
    EXPECT_EQ(ini.render(path), "[S]\r\nk=v\r\n");

    EXPECT_FALSE(ini.writeString(u"S", u"k", u"a\rb", path));
    ini.lineEnds = IniLineEnds::AtLineFeed;
    EXPECT_TRUE(ini.writeString(u"S", u"k", u"a\rb", path));
}

}  // namespace
}  // namespace tervalon
