// The registry layer on the real current-user hive, and the program's
// registry routines through it.

#include "platform/windows/stores/win32_registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/module1.h"
#include "privacy/frm_privacy.h"
#include "privacy/module_registry.h"
#include "support/fake_privacy.h"
#include "windows_test_support.h"

namespace tervalon {
namespace {

using windows_layer::kRunKeyPath;
using windows_layer::QuotedCommand;
using windows_layer::Win32Registry;
using windows_test::ProgramAt;
using windows_test::RawValue;
using windows_test::TestKey;
using windows_test::UniqueName;

// Drives Win32Registry on real keys and checks the outcome with RawValue, so that the layer is not
// the sole judge of itself. The later tests put program code on top of it: reading values as text,
// the start-up entry and the privacy dialog, with fakes for the other ports. Results are Windows
// error codes, and a key handle opened by a test is closed by that test before it ends.
std::vector<std::uint8_t> Bytes(std::string_view s) {
    // A view carries its length, so callers that want a NUL in the data pass the count; a bare
    // literal would end before it.
    return {s.begin(), s.end()};
}

// A registry string value as UTF-16 bytes turned back into 8-bit text.
std::string Narrow(const std::string& utf16) {
    std::string out;
    // Keeps the low byte of each pair, which fits characters below 256: 61 00 62 00 gives "ab".
    // Testing i + 1 avoids a subtraction that would wrap on empty input, and leaves out an odd
    // last byte.
    for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) out.push_back(utf16[i]);
    return out;
}

struct RegistryTest : ::testing::Test {
    TestKey scratch{u"TervalonRegistryTest"};
    Win32Registry registry;
};

// One key goes through its whole life here, and the steps build on each other: the values set
// first are the ones listed, queried and deleted later.
TEST_F(RegistryTest, KeysAndValuesGoToTheRealHive) {
    RegKey missing = 0;
    // Comes before createKey, which shows that opening does not make a missing key.
    EXPECT_EQ(registry.openKey(kHkeyCurrentUser, scratch.path(), kKeyRead, missing), kErrorFileNotFound);

    RegKey key = 0;
    ASSERT_EQ(registry.createKey(kHkeyCurrentUser, scratch.path(), key), kErrorSuccess);
    // Ten bytes are the nine characters of the address and the NUL, which the caller supplies as
    // part of the data.
    EXPECT_EQ(registry.setValue(key, u"url1", kRegSz, Bytes(std::string_view("http://a/\0", 10))), kErrorSuccess);
    EXPECT_EQ(registry.setValue(key, u"bin", kRegBinary, {0xFF, 0xFF, 7}), kErrorSuccess);
    EXPECT_EQ(RawValue(scratch.path(), u"bin"), std::make_pair(DWORD{REG_BINARY}, std::string("\xFF\xFF\x07")));
    ASSERT_EQ(registry.closeKey(key), kErrorSuccess);
    // The variable still holds the old handle, so it can be closed again; 6 is the invalid-handle
    // error.
    EXPECT_EQ(registry.closeKey(key), 6) << "a closed handle is gone";

    ASSERT_EQ(registry.openKey(kHkeyCurrentUser, scratch.path(), kKeyRead, key), kErrorSuccess);
    std::vector<Text> names;
    // The loop has no end condition of its own, as the number of values is not asked for; the
    // first code other than success ends it. The length goes in as room and comes out as the
    // name's length, so it is set anew each round.
    for (std::uint32_t i = 0;; ++i) {
        Text name;
        std::uint32_t length = 2000;
        const std::int32_t rc = registry.enumValue(key, i, name, length);
        if (rc != kErrorSuccess) {
            // Another error fails the test here but still leaves the loop.
            EXPECT_EQ(rc, kErrorNoMoreItems);
            break;
        }
        EXPECT_EQ(length, name.size());
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());  // the order is the registry's own
    EXPECT_EQ(names, (std::vector<Text>{u"bin", u"url1"}));

    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // Without a buffer the call reports type and size alone.
    ASSERT_EQ(registry.queryValue(key, u"bin", type, nullptr, size), kErrorSuccess);
    EXPECT_EQ(type, kRegBinary);
    EXPECT_EQ(size, 3u);
    std::vector<std::uint8_t> data;
    size = 2;
    EXPECT_EQ(registry.queryValue(key, u"bin", type, &data, size), kErrorMoreData);
    EXPECT_EQ(size, 3u) << "a buffer too small learns the size";
    // The size of 3 learned from the failed call now serves as the room for this one.
    ASSERT_EQ(registry.queryValue(key, u"bin", type, &data, size), kErrorSuccess);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0xFF, 0xFF, 7}));
    EXPECT_EQ(registry.queryValue(key, u"none", type, nullptr, size), kErrorFileNotFound);

    Text name;
    std::uint32_t length = 3;  // "bin" needs room for its NUL too
    // Index 0 may be either value, as the order is not fixed, but neither fits: "bin" needs four
    // places with its NUL and "url1" five.
    EXPECT_EQ(registry.enumValue(key, 0, name, length), kErrorMoreData);
    EXPECT_EQ(registry.setValue(key, u"x", kRegSz, Bytes("y")), 5) << "a key opened for reading refuses changes";
    ASSERT_EQ(registry.closeKey(key), kErrorSuccess);

    // Creating a key that exists opens it with its values kept, this time with the right to change
    // them, which the deletions below need.
    ASSERT_EQ(registry.createKey(kHkeyCurrentUser, scratch.path(), key), kErrorSuccess);
    EXPECT_EQ(registry.deleteValue(key, u"url1"), kErrorSuccess);
    EXPECT_EQ(registry.deleteValue(key, u"url1"), kErrorFileNotFound);
    EXPECT_EQ(RawValue(scratch.path(), u"url1"), std::nullopt);
    EXPECT_EQ(registry.closeKey(key), kErrorSuccess);
}

TEST_F(RegistryTest, OnlyTheCurrentUsersHiveAndNamesTheCodePageHoldsAreReached) {
    RegKey key = 0;
    // 0x80000002 is the predefined handle of that hive; it is answered as an invalid handle.
    EXPECT_EQ(registry.openKey(0x80000002u, u"Software", kKeyRead, key), 6) << "the local machine's hive";
    // 1113 is the error for a character with no counterpart in the code page. The name is refused
    // whole, since a substitute character would lead to another key.
    EXPECT_EQ(registry.createKey(kHkeyCurrentUser, scratch.path() + u"\\\u4F8B", key), 1113);
    ASSERT_EQ(registry.createKey(kHkeyCurrentUser, scratch.path(), key), kErrorSuccess);
    EXPECT_EQ(registry.setValue(key, u"\u0131", kRegSz, Bytes(std::string_view("v\0", 2))), 1113)
        << "a dotless i must not become the value i";
    EXPECT_EQ(registry.deleteValue(key, u"\u4F8B"), 1113);
    // A zero handle is reported as invalid, like the closed one in the test above.
    EXPECT_EQ(registry.setValue(0, u"x", kRegSz, Bytes("y")), 6);
    EXPECT_EQ(registry.closeKey(key), kErrorSuccess);
}

TEST_F(RegistryTest, TheProgramReadsValuesAsText) {
    RegKey key = 0;
    ASSERT_EQ(registry.createKey(kHkeyCurrentUser, scratch.path(), key), kErrorSuccess);
    struct Case {
        const char16_t* name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
        Text text;
    };
    // Text ends at its NUL or, without one, at the end of the data. Binary data reads as a signed
    // 16-bit number with the low byte first: FF FF is -1, and 01 01 FF is 1 + 256 = 257 with the
    // third byte ignored. A lone 07 is 7, and a DWORD gives empty text.
    const Case cases[] = {
        {u"sz", kRegSz, Bytes(std::string_view("caf\xE9\0tail", 9)), u"caf\u00E9"},
        {u"noNul", kRegSz, Bytes("whole"), u"whole"},
        {u"empty", kRegSz, {}, u""},
        {u"minus", kRegBinary, {0xFF, 0xFF}, u"-1"},
        {u"one", kRegBinary, {0x07}, u"7"},
        {u"long", kRegBinary, {0x01, 0x01, 0xFF}, u"257"},
        {u"dword", kRegDword, {1, 0, 0, 0}, u""},
    };
    ProgramAt app(u"C:\\", u"Tervalon");
    for (const Case& c : cases) {
        ASSERT_EQ(registry.setValue(key, c.name, c.type, c.data), kErrorSuccess) << toUtf8(c.name);
        // The byte E9 is an accented e in code page 1252 but may be another letter elsewhere, so
        // that row is compared just there; the other rows are compared under any code page.
        if (GetACP() == 1252 || c.text.find(u'\u00E9') == Text::npos) {
            EXPECT_EQ(ModuleRegistry::ReadRegistryValue(registry, app, key, c.name), c.text) << toUtf8(c.name);
        }
    }
    EXPECT_EQ(registry.closeKey(key), kErrorSuccess);
}

// Unquoted, a path with a space can be taken by Windows as the program C:\Program with arguments.
// The first row grows from 39 to 41 bytes by its two quotes, the second from 8 to 11 by quotes and
// a NUL. Data that starts with a quote stays as it is, and so does data without a command.
TEST(RunKey, ValuesAreStoredAsQuotedCommandLines) {
    struct Case {
        std::string data;
        std::string stored;
    };
    const Case cases[] = {
        {std::string("C:\\Program Files\\Tervalon\\tervalon.exe\0", 39),
         std::string("\"C:\\Program Files\\Tervalon\\tervalon.exe\"\0", 41)},
        {std::string("C:\\t.exe"), std::string("\"C:\\t.exe\"\0", 11)},
        {std::string("\"C:\\t.exe\" /x\0", 14), std::string("\"C:\\t.exe\" /x\0", 14)},
        {std::string("\0", 1), std::string("\0", 1)},
        {std::string(), std::string()},
    };
    for (const Case& c : cases) EXPECT_EQ(QuotedCommand(Bytes(c.data)), Bytes(c.stored)) << c.data;
}

TEST(RunKey, TheProgramsStartUpEntryIsTheQuotedPathAndGoesAway) {
    // The Run key of this private prefix, under a name of this process's own.
    const Text title = UniqueName(u"TervalonTest");
    fake::FakePorts fake;
    ProgramAt app(u"C:\\Program Files\\Tervalon", title);
    Win32Registry registry;
    Ports real = windows_test::WithRealStores(fake.ports, app, fake.settings, registry);
    Module1::SetRunAtStartup(real, true);
    const auto stored = RawValue(kRunKeyPath, title);
    // Stops the test before the optional is dereferenced.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->first, DWORD{REG_SZ});
    // The NUL is part of the stored data and has to be added as a counted string; in a literal it
    // would be lost.
    EXPECT_EQ(Narrow(stored->second),
              "\"C:\\Program Files\\Tervalon\\" + toUtf8(app.exeName()) + ".exe\"" + std::string(1, '\0'));
    Module1::SetRunAtStartup(real, false);
    EXPECT_EQ(RawValue(kRunKeyPath, title), std::nullopt);
    Module1::SetRunAtStartup(real, false);  // removing it again is no error
    EXPECT_EQ(RawValue(kRunKeyPath, title), std::nullopt);
}

TEST_F(RegistryTest, TheTypedAddressesGoFromTheBrowsersKey) {
    // The browser's own key in this private prefix; only this test uses it.
    RegKey key = 0;
    ASSERT_EQ(registry.createKey(kHkeyCurrentUser, kTypedUrlsKey, key), kErrorSuccess);
    // url3 is left out on purpose: url4 has to go as well, so the deletion may not stop at a gap
    // in the numbers.
    for (const char16_t* name : {u"url1", u"url2", u"url4", u"other"}) {
        ASSERT_EQ(registry.setValue(key, name, kRegSz, Bytes(std::string_view("http://a/\0", 10))), kErrorSuccess);
    }
    ASSERT_EQ(registry.closeKey(key), kErrorSuccess);

    fake::FakePorts fake;
    ProgramAt app(u"C:\\", u"Tervalon");
    Ports real = windows_test::WithRealStores(fake.ports, app, fake.settings, registry);
    // A bare form is enough, as the dialog needs some form for its owner.
    struct Owner : Form {
        explicit Owner(Toolkit& t) : Form(t, "Tervalon") {}
    } owner{fake.toolkit};
    fake::FakeUrlCache cache;
    fake::FakeMemory memory;
    fake::FakeHistoryStore history;
    frmPrivacy dialog(real, {cache, memory, history}, owner);
    dialog.Load();
    dialog.DeleteRecentURLs();
    EXPECT_EQ(dialog.List2.listCount(), 4);
    for (const char16_t* name : {u"url1", u"url2", u"url4"}) {
        EXPECT_EQ(RawValue(kTypedUrlsKey, name), std::nullopt) << toUtf8(name);
    }
    EXPECT_TRUE(RawValue(kTypedUrlsKey, u"other")) << "a value outside the browser's naming stays";
    // This key is not the fixture's scratch key, so the test removes it itself, after the last
    // look at its values.
    RegDeleteTreeW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(kTypedUrlsKey));
}

}  // namespace
}  // namespace tervalon
