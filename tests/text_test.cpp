// Conversions at the layers' edges.

#include <gtest/gtest.h>

#include "platform/text.h"

namespace tervalon {
namespace {

// Checks the decoding of UTF-8 bytes into UTF-16 text and back, and the reading and writing of
// decimal integers.
TEST(Text, Utf8RoundTripsAndReplacesWhatIsNotUtf8) {
    struct Case {
        std::string utf8;
        Text text;
    };
    const Case cases[] = {
        {"plain", u"plain"},
        {"caf\xC3\xA9", u"caf\u00e9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"x\xE2" "a", u"x\uFFFDa"},  // a sequence cut short keeps what follows
        {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong
        {"a\xFF" "b", u"a\uFFFDb"},
        {std::string("a\0b", 3), Text(u"a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(fromUtf8(c.utf8), c.text) << c.utf8;
    for (const Text& t : {Text(u"plain"), Text(u"caf\u00e9"), Text(u"\U0001F600")}) EXPECT_EQ(fromUtf8(toUtf8(t)), t);
    // UTF-8 cannot encode half of a surrogate pair, so U+D800 is written as the three bytes of
    // U+FFFD.
    EXPECT_EQ(toUtf8(Text(1, u'\xD800')), "\xEF\xBF\xBD") << "a lone surrogate";
}

TEST(Text, IntegersAsTheOptionsReadThem) {
    std::int64_t n = 0;
    // Parsing skips the leading space and stops at the first character that is not a digit. It
    // fails when no number starts the text or the value needs more than 64 bits.
    EXPECT_TRUE(parseInteger(u" -12x", n));
    EXPECT_EQ(n, -12);
    EXPECT_FALSE(parseInteger(u"", n));
    EXPECT_FALSE(parseInteger(u"x1", n));
    EXPECT_FALSE(parseInteger(u"99999999999999999999", n));
    EXPECT_EQ(decimal(-2147483648LL), u"-2147483648");
}

}  // namespace
}  // namespace tervalon
