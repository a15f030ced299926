// The per-user options in the real registry, and the program's options
// through them.

#include "platform/windows/stores/registry_settings_store.h"

#include <gtest/gtest.h>

#include "app/tervalon.h"
#include "platform/windows/stores/win32_registry.h"
#include "support/fake_ports.h"
#include "windows_test_support.h"

namespace tervalon {
namespace {

using windows_layer::RegistrySettingsStore;
using windows_test::RawValue;
using windows_test::TestKey;

// UTF-16 bytes of a text with its NUL, as a string value holds them.
std::string Utf16z(const Text& text) {
    // The NUL is added as a full UTF-16 unit, and the byte count is passed on because the zero
    // bytes would otherwise end the std::string: "1" becomes two units and so four bytes, 31 00 00
    // 00.
    Text z = text + u'\0';
    return std::string(reinterpret_cast<const char*>(z.data()), z.size() * sizeof(char16_t));
}

// GoogleTest builds a new fixture for each test. appName is cut out of app.path(), so app has to
// stay declared before it.
struct SettingsTest : ::testing::Test {
    // Software\<application>: the test key stands for the application's.
    TestKey app{u"TervalonSettingsTest"};
    // std::size counts the literal's NUL, hence the minus one: the prefix is nine characters, and
    // what follows it is the name the store puts under Software again.
    Text appName = app.path().substr(std::size(u"Software\\") - 1);
    RegistrySettingsStore store;
};

TEST_F(SettingsTest, ValuesAreStringsUnderTheApplicationsSectionKey) {
    EXPECT_EQ(store.getSetting(appName, u"Options", u"Beep", u"0"), u"0") << "a missing value reads as the default";
    ASSERT_TRUE(store.saveSetting(appName, u"Options", u"Beep", u"1"));
    ASSERT_TRUE(store.saveSetting(appName, u"Options", u"Title", u"caf\u00E9 \u4F8B"));
    // Read past the store, so that a store that wrote and read in the same wrong way would still
    // fail.
    EXPECT_EQ(RawValue(app.path() + u"\\Options", u"Beep"), std::make_pair(DWORD{REG_SZ}, Utf16z(u"1")));
    EXPECT_EQ(store.getSetting(appName, u"Options", u"Beep", u"0"), u"1");
    EXPECT_EQ(store.getSetting(appName, u"Options", u"Title", u""), u"caf\u00E9 \u4F8B") << "wide all the way";
    // Beep exists under Options by now, so getting the default shows that the section takes part
    // in the lookup.
    EXPECT_EQ(store.getSetting(appName, u"Other", u"Beep", u"d"), u"d");
}

// The values are planted with the Win32 calls directly, since saveSetting takes text and could not
// produce these shapes.
TEST_F(SettingsTest, ValuesOfAnotherTypeOrWithoutTheirNulReadCarefully) {
    HKEY key = nullptr;
    const Text path = app.path() + u"\\Options";
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(path.c_str()), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    RegSetValueExW(key, L"Dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    // Four bytes are the two wide digits without the NUL behind them, so the reader has to take
    // the end from the stored size.
    RegSetValueExW(key, L"NoNul", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"12"), 4);
    // Seven units of two bytes: the 1, a NUL, four letters and the closing NUL. The text has to
    // end at the first NUL.
    RegSetValueExW(key, L"Inner", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1\0junk"), 14);
    RegCloseKey(key);
    // The stored number is 1 and the default 0, so a number converted to text would show here.
    EXPECT_EQ(store.getSetting(appName, u"Options", u"Dword", u"0"), u"0");
    EXPECT_EQ(store.getSetting(appName, u"Options", u"NoNul", u"0"), u"12");
    EXPECT_EQ(store.getSetting(appName, u"Options", u"Inner", u"0"), u"1");
}

TEST_F(SettingsTest, NamesThatWouldReachAnotherKeyAreRefused) {
    // The explicit length keeps the NUL inside the third name; without it the Text would end after
    // the A. Each name is tried as application and as section.
    for (const Text& name : {Text(u""), Text(u"A\\B"), Text(u"A\0B", 3)}) {
        EXPECT_FALSE(RegistrySettingsStore::KeyPathFor(name, u"Options"));
        EXPECT_FALSE(RegistrySettingsStore::KeyPathFor(u"Tervalon", name));
    }
    EXPECT_EQ(RegistrySettingsStore::KeyPathFor(u"Tervalon", u"Options"), u"Software\\Tervalon\\Options");
    // "Microsoft\Windows\CurrentVersion" + "Run" would be the start-up key.
    EXPECT_EQ(store.saveSetting(u"Microsoft\\Windows\\CurrentVersion", u"Run", u"x", u"y").code(),
              ERROR_INVALID_PARAMETER);
    // Reading under a refused name gives the caller's default, where saving reports an error code.
    EXPECT_EQ(store.getSetting(u"Microsoft\\Windows\\CurrentVersion", u"Run", u"x", u"d"), u"d");
    // A registry string is commonly read up to its first NUL, so this value would come back as
    // "a"; it is refused instead of being cut.
    EXPECT_EQ(store.saveSetting(appName, u"Options", u"k", Text(u"a\0b", 3)).code(), ERROR_INVALID_PARAMETER);
}

TEST_F(SettingsTest, TheProgramsOptionsComeBackAfterAnExit) {
    fake::FakePorts fake;
    // Takes the test's own name as the title, so that the options land under the key that RawValue
    // looks at below.
    windows_test::ProgramAt program(u"C:\\Tervalon", appName);
    windows_layer::Win32Registry registry;
    Ports real = windows_test::WithRealStores(fake.ports, program, store, registry);
    {
        // The inner scope destroys the first program before the second starts, so what the second
        // shows has come through the registry.
        Tervalon w(real);
        w.Start();
        EXPECT_EQ(w.chkBeep.value(), 0) << "a first run has all three unchecked";
        w.chkBeep.setValue(1);
        w.chkHideOnStart.setValue(2);
        w.Unload();
    }
    EXPECT_EQ(RawValue(app.path() + u"\\Options", u"Beep"), std::make_pair(DWORD{REG_SZ}, Utf16z(u"1")));
    Tervalon again(real);
    again.Start();
    EXPECT_EQ(again.chkBeep.value(), 1);
    EXPECT_EQ(again.chkStartUp.value(), 0);
    EXPECT_EQ(again.chkHideOnStart.value(), 2);
    EXPECT_FALSE(again.hiddenAtStart()) << "the greyed state does not hide the window";
    again.Unload();
}

}  // namespace
}  // namespace tervalon
