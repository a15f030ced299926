// The registry kept in registry.reg: result codes, the file's text, reading
// it back, other writers, and keys answered by another store.

#include <functional>

#include "platform/linux/registry/registry_text.h"
#include "privacy/module_registry.h"
#include "registry_test_support.h"

namespace tervalon::linux_layer::testing {
namespace {

// Exercises the registry that lives in a text file: handles and their access rights, result codes,
// the exact text written, and reading that text back. RegistryFileTest starts with a filled key
// and handles in several states, while tests on the plain RegistryFixture start with no file.
// Several tests open a second RegistryFile on the same path, so that what they read must have gone
// through the disk. The last part mounts a TinyKey at a path and checks that calls there reach
// that object and leave the file alone.
constexpr char16_t kTervalonKey[] = u"Software\\Tervalon";
constexpr char16_t kRunKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct RegistryFileTest : RegistryFixture {
    RegKey all = 0;
    RegKey reader = 0;
    RegKey writer = 0;
    RegKey closed = 0;

    void SetUp() override {
        RegistryFixture::SetUp();
        all = create(*reg, kTervalonKey);
        ASSERT_EQ(reg->setValue(all, u"Beep", kRegSz, Sz("1")), kErrorSuccess);
        ASSERT_EQ(reg->setValue(all, u"Bin", kRegBinary, {0xff, 0xff}), kErrorSuccess);
        // The different letter case makes the tests that use this handle depend on key lookup
        // ignoring case.
        reader = open(*reg, u"software\\TERVALON", kKeyRead);
        writer = open(*reg, kTervalonKey, kKeyWrite);
        closed = open(*reg, kTervalonKey, kKeyRead);
        // Closing it at once leaves a number that was valid before, which the tests use to tell a
        // closed handle from one that was not given out.
        ASSERT_EQ(reg->closeKey(closed), kErrorSuccess);
    }
};

TEST_F(RegistryFileTest, EveryOperationGivesTheRegistrysResultCodes) {
    struct Case {
        const char* what;
        std::function<std::int32_t()> call;
        std::int32_t expected;
    };
    // The lambdas below capture these variables by reference, so they share them and must run
    // while this test body is active.
    RegKey out = 0;
    Text name;
    std::uint32_t length = 0, type = 0, size = 0;
    std::vector<std::uint8_t> buffer;
    const Case cases[] = {
        {"open an existing key", [&] { return reg->openKey(kHkeyCurrentUser, kTervalonKey, kKeyRead, out); }, 0},
        {"open a missing key", [&] { return reg->openKey(kHkeyCurrentUser, u"Software\\Nope", kKeyRead, out); }, 2},
        {"open under another root", [&] { return reg->openKey(0x80000002u, kTervalonKey, kKeyRead, out); }, 6},
        {"open the Run key of a fresh user", [&] { return reg->openKey(kHkeyCurrentUser, kRunKey, kKeyWrite, out); },
         0},
        {"open a key above the Run key", [&] { return reg->openKey(kHkeyCurrentUser, u"Software\\Microsoft", 1, out); },
         0},
        {"create a missing key", [&] { return reg->createKey(kHkeyCurrentUser, u"Software\\New\\Deep", out); }, 0},
        {"create a key with a line break", [&] { return reg->createKey(kHkeyCurrentUser, u"Software\\a\nb", out); },
         87},
        {"close a closed key", [&] { return reg->closeKey(closed); }, 6},
        {"close a key never opened", [&] { return reg->closeKey(9999); }, 6},
        {"set through a read-only key", [&] { return reg->setValue(reader, u"X", kRegSz, Sz("x")); }, 5},
        {"delete through a read-only key", [&] { return reg->deleteValue(reader, u"Beep"); }, 5},
        {"query through a write-only key", [&] { return reg->queryValue(writer, u"Beep", type, nullptr, size); }, 5},
        {"enumerate through a write-only key", [&] { return reg->enumValue(writer, 0, name, length = 10); }, 5},
        {"set through a closed key", [&] { return reg->setValue(closed, u"X", kRegSz, Sz("x")); }, 6},
        {"delete through a closed key", [&] { return reg->deleteValue(closed, u"Beep"); }, 6},
        {"query through a closed key", [&] { return reg->queryValue(closed, u"Beep", type, nullptr, size); }, 6},
        {"enumerate through a closed key", [&] { return reg->enumValue(closed, 0, name, length = 10); }, 6},
        {"set a value",
         [&] {
             // This value stays in the key for the later rows. It does not disturb them: Beep is
             // still at index 0, and index 10 is still past the end.
             return reg->setValue(writer, u"X", kRegDword, {1, 0, 0, 0});
         },
         0},
        {"set a value named with a line break", [&] { return reg->setValue(writer, u"a\r\nb", kRegSz, Sz("")); }, 87},
        {"delete a missing value", [&] { return reg->deleteValue(writer, u"Missing"); }, 2},
        {"query a missing value", [&] { return reg->queryValue(reader, u"Missing", type, nullptr, size); }, 2},
        {"query type and size", [&] { return reg->queryValue(reader, u"beep", type, nullptr, size = 0); }, 0},
        {"query into a buffer too small", [&] { return reg->queryValue(reader, u"Beep", type, &buffer, size = 1); },
         234},
        {"query into a buffer that fits", [&] { return reg->queryValue(reader, u"Beep", type, &buffer, size = 2); }, 0},
        {"enumerate the first value", [&] { return reg->enumValue(reader, 0, name, length = 5); }, 0},
        {"enumerate with no room for the NUL", [&] { return reg->enumValue(reader, 0, name, length = 4); }, 234},
        {"enumerate past the last value", [&] { return reg->enumValue(reader, 10, name, length = 10); }, 259},
    };
    // The calls run here, in table order, not while the table is built. Arguments such as size = 1
    // or length = 5 reset the in/out variable just before the call, so no row inherits what an
    // earlier one left. The limits follow from the data: "1" with its NUL needs 2 bytes, so 1
    // gives 234 and 2 succeeds; Beep with its NUL needs 5 characters, so 4 gives 234.
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

TEST_F(RegistryFileTest, QueriesAndEnumerationGiveSizesNamesAndData) {
    std::uint32_t type = 0, size = 0;
    // With no buffer the call succeeds and reports the size, although the size passed in is 0;
    // more-data is kept for a real buffer that is too small.
    ASSERT_EQ(reg->queryValue(reader, u"BEEP", type, nullptr, size), kErrorSuccess);
    EXPECT_EQ(type, kRegSz);
    // The text "1" plus its terminating NUL; sizes count bytes of the stored data.
    EXPECT_EQ(size, 2u);
    std::vector<std::uint8_t> small;
    size = 1;
    EXPECT_EQ(reg->queryValue(reader, u"Beep", type, &small, size), kErrorMoreData);
    EXPECT_EQ(size, 2u) << "the size needed";
    EXPECT_EQ(Get(*reg, reader, u"bin"), std::make_pair(kRegBinary, std::vector<std::uint8_t>{0xff, 0xff}));

    Text name;
    std::uint32_t length = 4;
    EXPECT_EQ(reg->enumValue(reader, 0, name, length), kErrorMoreData);
    // The length is both input and output, so it is set again before the retry.
    length = 5;
    ASSERT_EQ(reg->enumValue(reader, 0, name, length), kErrorSuccess);
    EXPECT_EQ(name, u"Beep");
    // On input the length must leave room for the NUL, on output it leaves the NUL out: 5 goes in
    // and 4 comes back for Beep.
    EXPECT_EQ(length, 4u);

    // A name in another letter case changes the value and keeps its spelling.
    ASSERT_EQ(reg->setValue(writer, u"BEEP", kRegSz, Sz("0")), kErrorSuccess);
    // The overwritten value also keeps its place in front of Bin.
    EXPECT_EQ(Names(*reg, reader), (std::vector<Text>{u"Beep", u"Bin"}));
    EXPECT_EQ(Get(*reg, reader, u"Beep").second, Sz("0"));
    ASSERT_EQ(reg->deleteValue(writer, u"bEEp"), kErrorSuccess);
    EXPECT_EQ(Names(*reg, reader), (std::vector<Text>{u"Bin"}));
}

TEST_F(RegistryFileTest, HandlesAreSmallUniqueAndDieWithTheirClose) {
    RegKey a = open(*reg, kTervalonKey, kKeyRead);
    RegKey b = open(*reg, kTervalonKey, kKeyRead);
    EXPECT_NE(a, b);
    // The fixture has opened just a few handles before this, so a small bound is enough to show
    // that they are not pointer-like numbers.
    EXPECT_LT(a, 100u);
    EXPECT_EQ(reg->closeKey(a), kErrorSuccess);
    EXPECT_EQ(reg->closeKey(a), 6);
    RegKey c = open(*reg, kTervalonKey, kKeyRead);
    EXPECT_NE(c, a) << "a closed handle is not given out again";
    // The handle b names the same key as a did, and closing a must not affect it. The two values
    // are Beep and Bin from SetUp.
    EXPECT_EQ(Names(*reg, b).size(), 2u);
}

TEST_F(RegistryFileTest, FailedOpensLeaveNoHandle) {
    // Starting from a nonzero number proves that the failed call itself writes 0, so a caller
    // cannot go on with a stale handle.
    RegKey key = 77;
    EXPECT_EQ(reg->openKey(kHkeyCurrentUser, u"Software\\Nope", kKeyWrite, key), kErrorFileNotFound);
    EXPECT_EQ(key, 0u);
}

TEST_F(RegistryFixture, OpeningKeysThatAlwaysExistWritesNothing) {
    // The plain fixture matters here: the SetUp of RegistryFileTest stores values and would
    // already have created the folder.
    RegKey key = open(*reg, kRunKey, kKeyWrite);
    EXPECT_EQ(reg->closeKey(key), kErrorSuccess);
    EXPECT_FALSE(fs::exists(config)) << "nothing is written before a value is";
}

TEST_F(RegistryFixture, TheFileIsTheEditorsExportText) {
    RegKey key = create(*reg, kTervalonKey);
    ASSERT_EQ(reg->setValue(key, u"Beep", kRegSz, Sz("1")), 0);
    // Dword data is given as little-endian bytes, while the text shows the number: 10, 0, 0, 0
    // becomes 0000000a.
    ASSERT_EQ(reg->setValue(key, u"Count", kRegDword, {10, 0, 0, 0}), 0);
    ASSERT_EQ(reg->setValue(key, u"Raw", kRegBinary, {0xff, 0x00}), 0);
    // The empty name is the key's default value, written as @ without quotes. In its text the
    // quote and the backslash each gain a backslash.
    ASSERT_EQ(reg->setValue(key, u"", kRegSz, Sz("a\"b\\c")), 0);
    ASSERT_EQ(reg->setValue(key, u"List", kRegMultiSz, {'a', 0, 0}), 0);
    // Creating the nested key also gave its parent Software a section of its own. Values appear in
    // the order they were set, so the default value comes fourth, not first.
    EXPECT_EQ(ReadAll(file()),
              "Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software]\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Tervalon]\r\n"
              "\"Beep\"=\"1\"\r\n"
              "\"Count\"=dword:0000000a\r\n"
              "\"Raw\"=hex:ff,00\r\n"
              "@=\"a\\\"b\\\\c\"\r\n"
              "\"List\"=hex(7):61,00,00\r\n"
              "\r\n");
    // The file is for its owner alone, and so is the folder that holds it.
    EXPECT_EQ(Mode(file()), 0600u);
    EXPECT_EQ(Mode(file().parent_path()), 0700u);
}

TEST_F(RegistryFixture, EveryKindOfValueComesBackFromTheFile) {
    // Many rows are data that their type's usual text form cannot carry exactly: a string without
    // its NUL, with a NUL inside, with a line break or with bytes that are not UTF-8, and a dword
    // of three bytes. They must come back byte for byte, with no terminator or padding added.
    const std::vector<RegistryValue> values = {
        {u"Plain", kRegSz, Sz("C:\\Program Files\\x.exe")},
        {u"Quote \" and \\ in a name", kRegSz, Sz("say \"hi\"")},
        {u"Grüße €", kRegSz, Sz("Ünïcödé ✓")},
        {u"Empty text", kRegSz, Sz("")},
        {u"No NUL", kRegSz, Bytes("abc")},
        {u"Inner NUL", kRegSz, {'a', 0, 'b', 0}},
        {u"Line break", kRegSz, Sz("a\r\nb")},
        {u"Not UTF-8", kRegSz, {0xe9, 't', 0xe9, 0}},
        {u"Dword", kRegDword, {0x78, 0x56, 0x34, 0x12}},
        {u"Short dword", kRegDword, {1, 2, 3}},
        {u"Binary", kRegBinary, {0xff, 0xff, 0x00, 0x7f}},
        {u"Empty binary", kRegBinary, {}},
        {u"Expand", kRegExpandSz, {'%', 0, 0, 0}},
        {u"Multi", kRegMultiSz, {'a', 0, 'b', 0, 0}},
        {u"None", kRegNone, {1}},
        {u"Qword", 0xb, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"", kRegSz, Sz("default")},
    };
    RegKey key = create(*reg, u"Software\\Tervalon\\Ünïcödé key");
    for (const auto& v : values) ASSERT_EQ(reg->setValue(key, v.name, v.type, v.data), 0) << toUtf8(v.name);
    // A key without values has to survive in the file too; it is opened again below.
    create(*reg, u"Software\\Empty");

    // A fresh object has nothing in memory from the writes above, so its answers come from the
    // file.
    RegistryFile again;
    RegKey back = open(again, u"software\\tervalon\\Ünïcödé key", kKeyRead);
    std::vector<Text> expectedNames;
    for (const auto& v : values) {
        expectedNames.push_back(v.name);
        EXPECT_EQ(Get(again, back, v.name), std::make_pair(v.type, v.data)) << toUtf8(v.name);
    }
    EXPECT_EQ(Names(again, back), expectedNames) << "values keep their order";
    RegKey empty = open(again, u"Software\\Empty", kKeyRead);
    EXPECT_TRUE(Names(again, empty).empty());

    // What was read is written again unchanged.
    const std::string before = ReadAll(file());
    // Adding x and deleting it again makes this object write out all it has read, while the
    // content ends up as it began. A byte comparison then shows whether reading lost or reordered
    // something.
    ASSERT_EQ(again.setValue(open(again, u"Software\\Empty", kKeyWrite), u"x", kRegSz, Sz("")), 0);
    ASSERT_EQ(again.deleteValue(open(again, u"Software\\Empty", kKeyWrite), u"x"), 0);
    EXPECT_EQ(ReadAll(file()), before);
}

TEST_F(RegistryFixture, AHandEditedFileIsReadAndUnreadableLinesAreSkipped) {
    // The text differs from what the program writes: a byte order mark, bare line feeds, a root in
    // lower case, and a key path with a doubled and a trailing backslash that still has to mean
    // Software\Hand. The skipped lines include bad hex digits, a dword of nine digits and text
    // after a closing quote.
    WriteAll(file(),
             "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
             "; a comment\n"
             "[hkey_current_user\\Software\\\\Hand\\]\n"
             "\"Good\"=\"yes\"\n"
             "\"Long\"=hex:01,02,\\\n"
             "  03,04\n"
             "\"Bad hex\"=hex:zz\n"
             "\"Too long dword\"=dword:123456789\n"
             "\"Unclosed=\"x\"\n"
             "\"Trailing\"=\"x\"y\n"
             "\"Deleted\"=-\n"
             "garbage without form\n"
             "\"Good\"=dword:00000002\n"
             "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
             "\"Elsewhere\"=\"no\"\n"
             "[-HKEY_CURRENT_USER\\Software\\Gone]\n"
             "\"Under deleted\"=\"no\"\n"
             "[HKEY_CURRENT_USER\\Software\\Only\\Child]\n");
    RegKey key = open(*reg, u"Software\\Hand", kKeyRead);
    // Good was first set as a string and later as a dword, yet it is listed once and in its first
    // place.
    EXPECT_EQ(Names(*reg, key), (std::vector<Text>{u"Good", u"Long"}));
    EXPECT_EQ(Get(*reg, key, u"Good"), std::make_pair(kRegDword, std::vector<std::uint8_t>{2, 0, 0, 0}))
        << "a value given twice takes the later data";
    // The backslash at the line's end joins the next line, whose leading spaces are dropped, so
    // both halves form one value.
    EXPECT_EQ(Get(*reg, key, u"Long").second, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    RegKey out = 0;
    // A section under another root is skipped together with its values, not moved under the
    // current user.
    EXPECT_EQ(reg->openKey(kHkeyCurrentUser, u"Software\\Other", kKeyRead, out), kErrorFileNotFound);
    EXPECT_EQ(reg->openKey(kHkeyCurrentUser, u"Software\\Gone", kKeyRead, out), kErrorFileNotFound);
    EXPECT_EQ(reg->openKey(kHkeyCurrentUser, u"Software\\Only", kKeyRead, out), kErrorSuccess)
        << "a key's parents exist";
}

TEST(RegistryText, NoInputCrashesTheReader) {
    // Sixteen pieces in three positions give 4096 inputs, among them half-built forms such as a
    // value name followed by hex( and ): with no type between them.
    const std::string pieces[] = {"[",     "]",    "\"",   "\\", "=",
                                  "@",     "hex",  "hex(", "):", "dword:",
                                  ",",     "\r\n", "ff",   "\n", "[HKEY_CURRENT_USER",
                                  "\"a\"="};
    // Every short combination of the format's pieces.
    for (const auto& a : pieces) {
        for (const auto& b : pieces) {
            // The leading section header puts the pieces inside a key, where they are read as
            // value lines. The result is discarded because the test asks just that the parser
            // returns.
            for (const auto& c : pieces) (void)ParseRegistryFile("[HKEY_CURRENT_USER\\k]\n" + a + b + c);
        }
    }
    (void)ParseRegistryFile("\"a\"=hex:01,\\");
    SUCCEED();
}

TEST_F(RegistryFixture, ChangesFromOutsideAreSeenAndKept) {
    RegistryFile other;
    RegKey mine = create(*reg, kTervalonKey);
    // This handle is used both to write and to list, so its access mask has to allow both. The
    // other object was made before the key existed and still finds it.
    RegKey theirs = open(other, kTervalonKey, 0xF003Fu);
    ASSERT_EQ(reg->setValue(mine, u"Mine", kRegSz, Sz("1")), 0);
    // Before adding its value the second instance has to take in Mine from the file; otherwise its
    // write would erase it.
    ASSERT_EQ(other.setValue(theirs, u"Theirs", kRegSz, Sz("2")), 0);
    EXPECT_EQ(Names(*reg, mine), (std::vector<Text>{u"Mine", u"Theirs"})) << "the other instance's write is read";
    ASSERT_EQ(reg->setValue(mine, u"Later", kRegSz, Sz("3")), 0);
    EXPECT_EQ(Names(other, theirs), (std::vector<Text>{u"Mine", u"Theirs", u"Later"}))
        << "no write drops another instance's change";

    // A person edits the file by hand.
    std::string text = ReadAll(file());
    // The length 10 covers the whole old line: six characters for the quoted name, one for the
    // equals sign and three for the quoted 1.
    text.replace(text.find("\"Mine\"=\"1\""), 10, "\"Mine\"=\"edited\"");
    WriteAll(file(), text);
    EXPECT_EQ(Get(*reg, mine, u"Mine").second, Sz("edited"));

    // A key removed from the file is gone for its open handles too.
    WriteAll(file(), "Windows Registry Editor Version 5.00\r\n\r\n");
    std::uint32_t type = 0, size = 0;
    EXPECT_EQ(reg->queryValue(mine, u"Mine", type, nullptr, size), kErrorKeyDeleted);
    // Writing through the old handle fails and does not bring the key back; a caller has to create
    // it again.
    EXPECT_EQ(reg->setValue(mine, u"Mine", kRegSz, Sz("1")), kErrorKeyDeleted);
}

// ---- Keys answered by another store

class TinyKey : public VirtualRegistryKey {
public:
    // Tests switch this to make the key appear or vanish while it stays mounted.
    bool present = true;
    std::vector<Value> list;
    bool exists() override { return present; }
    std::vector<Value> values() override { return list; }
    std::int32_t setValue(const Value& value) override {
        // A value is appended even if its name is already in the list, so a test that sets a name
        // twice would see both.
        list.push_back(value);
        return 0;
    }
    std::int32_t deleteValue(const Text& name) override {
        for (auto it = list.begin(); it != list.end(); ++it) {
            // This match is exact in letter case, unlike the registry's own. A caller has to pass
            // the name as it is stored.
            if (it->name == name) {
                // Erasing invalidates the iterator, so the method returns at once and does not go
                // on with the loop.
                list.erase(it);
                return 0;
            }
        }
        // The same number the registry gives for a missing value.
        return 2;
    }
};

TEST_F(RegistryFixture, AMountedKeyAnswersInsteadOfTheFile) {
    constexpr char16_t kTyped[] = u"Software\\Microsoft\\Internet Explorer\\TypedURLs";
    auto owned = std::make_unique<TinyKey>();
    // The reference is taken before ownership moves to the registry. Moving the unique_ptr leaves
    // the object where it is, so the test can still change it while the registry keeps it.
    TinyKey& typed = *owned;
    typed.present = false;
    reg->mount(kTyped, std::move(owned));

    RegKey key = 0;
    EXPECT_EQ(reg->openKey(kHkeyCurrentUser, kTyped, kKeyRead, key), kErrorFileNotFound);
    // Creating does not call the key into being either: while the mounted object says it is
    // absent, both ways of opening fail alike.
    EXPECT_EQ(reg->createKey(kHkeyCurrentUser, kTyped, key), kErrorFileNotFound) << "it is not made in the file";
    EXPECT_FALSE(fs::exists(file()));

    // No new mount is needed, so the registry has to ask the object whether it exists at the time
    // of the call.
    typed.present = true;
    typed.list = {{u"url1", kRegSz, Sz("http://a/")}, {u"url2", kRegSz, Sz("http://b/")}};
    key = open(*reg, u"software\\microsoft\\internet explorer\\typedurls", kKeyRead);
    EXPECT_EQ(Names(*reg, key), (std::vector<Text>{u"url1", u"url2"}));
    // TinyKey just hands over its list, so the match that ignores letter case is made by the
    // registry.
    EXPECT_EQ(Get(*reg, key, u"URL2").second, Sz("http://b/"));
    // The handle's rights are checked for mounted keys as well. The listing below would lack url1
    // for the wrong reason if this call had got through.
    EXPECT_EQ(reg->deleteValue(key, u"url1"), 5) << "opened for reading";

    // This takes a root and a path, not the handle, so the read-only rights of key do not limit
    // it.
    ModuleRegistry::DeleteRegistryValue(*reg, kHkeyCurrentUser, kTyped, u"url1");
    // The older handle shows the deletion, so it reads the values anew and holds no copy from when
    // it was opened.
    EXPECT_EQ(Names(*reg, key), (std::vector<Text>{u"url2"}));
    // Now that the key is present, create succeeds and gives a handle that may write, where the
    // same call failed earlier.
    RegKey writable = create(*reg, kTyped);
    EXPECT_EQ(reg->setValue(writable, u"url3", kRegSz, Sz("http://c/")), 0);
    EXPECT_EQ(typed.list.back().name, u"url3");
    EXPECT_FALSE(fs::exists(file())) << "the file holds none of it";
}

}  // namespace
}  // namespace tervalon::linux_layer::testing
