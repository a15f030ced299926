// Removing the typed addresses, and the registry routines it uses.

#include <gtest/gtest.h>

#include "privacy/frm_privacy.h"
#include "privacy/module_registry.h"
#include "support/fake_privacy.h"

namespace tervalon {
namespace {

using fake::FakePorts;
using fake::FakeRegistry;

// Fills an in-memory registry with typed addresses, lets the privacy dialog delete them and looks
// at which values remain. A second group reads single values directly and checks how each registry
// type turns into text. Sz builds the bytes of a text value with its closing NUL.
std::vector<std::uint8_t> Sz(const std::string& s) {
    std::vector<std::uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

struct TypedUrlsTest : ::testing::Test {
    FakePorts fake;
    fake::FakeUrlCache cache;
    fake::FakeMemory memory;
    fake::FakeHistoryStore history;
    PrivacyPorts privacy{cache, memory, history};
    // The dialog needs an owner form; a bare one stands in for the main window.
    struct Owner : Form {
        explicit Owner(Toolkit& t) : Form(t, "Tervalon") {}
    } owner{fake.toolkit};

    std::vector<std::string> remaining() {
        std::vector<std::string> names;
        for (const auto& v : fake.registry.keys[kTypedUrlsKey]) names.push_back(toUtf8(v.name));
        return names;
    }
    // The dialog is loaded but not shown, and it is destroyed when the function returns, so tests
    // see the registry after its whole life.
    void deleteRecent() {
        frmPrivacy d(fake.ports, privacy, owner);
        d.Load();
        d.DeleteRecentURLs();
    }
};

TEST_F(TypedUrlsTest, DeletesEveryTypedAddressAndKeepsTheKey) {
    auto& key = fake.registry.keys[kTypedUrlsKey];
    for (int i = 1; i <= 25; ++i) key.push_back({u"url" + decimal(i), kRegSz, Sz("http://site/" + std::to_string(i))});
    deleteRecent();
    EXPECT_TRUE(remaining().empty());
    EXPECT_EQ(fake.registry.keys.count(kTypedUrlsKey), 1u);
}

TEST_F(TypedUrlsTest, GapsInTheNumberingNoLongerLeaveAddressesBehind) {
    // Counting up from url1 until a number is missing would stop at url3 and leave url4 and url17.
    // A name qualifies when "url" is followed by a number, so MRUList and urlx stay.
    fake.registry.keys[kTypedUrlsKey] = {{u"url1", kRegSz, Sz("a")},
                                         {u"url2", kRegSz, Sz("b")},
                                         {u"url4", kRegSz, Sz("d")},
                                         {u"url17", kRegSz, Sz("q")},
                                         {u"MRUList", kRegSz, Sz("abc")},
                                         {u"urlx", kRegSz, Sz("x")}};
    deleteRecent();
    EXPECT_EQ(remaining(), (std::vector<std::string>{"MRUList", "urlx"}));
}

TEST_F(TypedUrlsTest, AMissingKeyChangesNothing) {
    deleteRecent();
    EXPECT_TRUE(fake.registry.keys.empty());
    // Deletion must not create the key as a side effect of opening it.
    EXPECT_TRUE(fake.log.matching("registry.create").empty());
}

TEST(ReadRegistryValue, TextBinaryAndOtherTypes) {
    struct Case {
        std::uint32_t type;
        std::vector<std::uint8_t> data;
        const char16_t* text;
    };
    // Text ends at its first NUL. Binary data is read as a signed 16-bit number, low byte first:
    // 10 27 is 0x2710, or 10000, with the third byte ignored, and FF FF is -1. A single byte
    // counts as the low half and no bytes give 0. Other types give empty text.
    const Case cases[] = {
        {kRegSz, {'a', 'b', 0, 'c'}, u"ab"},
        {kRegSz, {'a', 'b'}, u"ab"},  // no NUL: the whole data
        {kRegSz, {}, u""},
        {kRegBinary, {0xFF, 0xFF}, u"-1"},
        {kRegBinary, {0x07}, u"7"},
        {kRegBinary, {0x10, 0x27, 0x99}, u"10000"},
        {kRegBinary, {}, u"0"},
        {kRegDword, {1, 0, 0, 0}, u""},
        {kRegExpandSz, {'x', 0}, u""},
    };
    for (const Case& c : cases) {
        FakePorts f;
        f.registry.keys[u"K"] = {{u"v", c.type, c.data}};
        RegKey key = 0;
        ASSERT_EQ(f.registry.openKey(kHkeyCurrentUser, u"K", kKeyRead, key), 0);
        EXPECT_EQ(ModuleRegistry::ReadRegistryValue(f.registry, f.app, key, u"v"), c.text);
        // A missing value also reads as empty text, so callers cannot tell it from an empty or
        // unsupported one.
        EXPECT_EQ(ModuleRegistry::ReadRegistryValue(f.registry, f.app, key, u"missing"), u"");
    }
}

}  // namespace
}  // namespace tervalon
