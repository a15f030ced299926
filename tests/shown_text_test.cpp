// The part of a text a window shows, the same in both renderers.

#include "platform/shown_text.h"

#include <gtest/gtest.h>

namespace tervalon {
namespace {

TEST(ShownText, ALongTextIsCutToItsFirstCharactersAndNeverHalfACharacter) {
    const Text megabyte = u"http://popup.example/" + Text(1 << 20, u'x');
    const Text fits(kMostCharactersShown, u'a');
    // A character of two code units that the cut would split goes whole.
    const Text pairAtCut = Text(kMostCharactersShown - 1, u'a') + u"\U0001F600tail";
    const Text pairBeforeCut = Text(kMostCharactersShown - 2, u'a') + u"\U0001F600tail";
    struct Case {
        const char* name;
        Text text;
        Text shown;
    } cases[] = {
        {"a megabyte", megabyte, megabyte.substr(0, kMostCharactersShown) + u"\u2026"},
        {"one that fits", fits, fits},
        {"empty", u"", u""},
        {"a pair at the cut", pairAtCut, Text(kMostCharactersShown - 1, u'a') + u"\u2026"},
        {"a pair before the cut", pairBeforeCut, pairBeforeCut.substr(0, kMostCharactersShown) + u"\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(ShownText(c.text), c.shown) << c.name;
}

}  // namespace
}  // namespace tervalon
