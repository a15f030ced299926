// The application facts and the system's text services.

#include "platform/windows/desktop/windows_application.h"

#include <gtest/gtest.h>

#include "platform/windows/ansi_text.h"

namespace tervalon {
namespace {

using windows_layer::ExactAnsi;
using windows_layer::SplitProgramPath;
using windows_layer::WindowsApplication;

TEST(Application, TheProgramDirectoryAndNameComeFromTheExecutablesPath) {
    struct Case {
        const char16_t* path;
        const char16_t* folder;
        const char16_t* name;
    };
    // The last backslash parts folder from name, so a program in the root gets "C:" with no
    // backslash after it. Only the last dot of the name cuts an extension: "t.v2.exe" gives
    // "t.v2". A dot that opens the name cuts nothing, so ".hidden" stays whole.
    const Case cases[] = {
        {u"C:\\Program Files\\Tervalon\\tervalon.exe", u"C:\\Program Files\\Tervalon", u"tervalon"},
        {u"C:\\tervalon.exe", u"C:", u"tervalon"},
        {u"\\\\server\\share\\t.v2.exe", u"\\\\server\\share", u"t.v2"},
        {u"C:\\dir\\noext", u"C:\\dir", u"noext"},
        {u"C:\\dir\\.hidden", u"C:\\dir", u".hidden"},
    };
    for (const Case& c : cases) {
        const auto location = SplitProgramPath(c.path);
        EXPECT_EQ(location.folder, c.folder) << toUtf8(c.path);
        EXPECT_EQ(location.name, c.name) << toUtf8(c.path);
    }

    WindowsApplication app;
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    // The four parts joined must give back exactly the path Windows reports, so a separator or
    // extension counted twice or dropped shows here.
    EXPECT_EQ(app.path() + app.pathSeparator() + app.exeName() + app.executableExtension(),
              Text(reinterpret_cast<const char16_t*>(own)));
    EXPECT_EQ(app.exeName(), u"win_windows_application_test");
    EXPECT_EQ(app.title().value(), u"Tervalon");
    EXPECT_EQ(app.versionMajor(), 2);
    EXPECT_EQ(app.versionMinor(), 1);
    EXPECT_FALSE(app.previousInstance()) << "alone until the windows bring their guard";
    // The guard is asked through a callback, and the same object must change its answer once one
    // is set.
    app.setInstanceGuard([] { return true; });
    EXPECT_TRUE(app.previousInstance());
}

TEST(Application, UpperCaseIsTheSystemsAndKeepsTheLength) {
    WindowsApplication app;
    // The sharp s stays as it is, since "SS" would make the text longer, while the accented e does
    // get its capital.
    EXPECT_EQ(app.upperCase(u"http://www.caf\u00E9.example/\u00DF"), u"HTTP://WWW.CAF\u00C9.EXAMPLE/\u00DF");
    EXPECT_EQ(app.upperCase(u""), u"");
}

TEST(Application, TextsTravelInTheSystemCodePage) {
    if (GetACP() != 1252) GTEST_SKIP() << "the cases are those of code page 1252, Wine's for an English locale";
    WindowsApplication app;
    EXPECT_EQ(app.toAnsi(u"caf\u00E9 \u20AC"), "caf\xE9 \x80");
    EXPECT_EQ(app.fromAnsi("caf\xE9 \x80"), u"caf\u00E9 \u20AC");
    EXPECT_EQ(app.toAnsi(u"\u4F8B"), "?") << "what the code page lacks becomes its default character";
    // The explicit length 3 carries the null inside the text; taken as a plain literal it would
    // end after "a".
    EXPECT_EQ(app.toAnsi(Text(u"a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(ExactAnsi(u"caf\u00E9"), "caf\xE9");
    EXPECT_EQ(ExactAnsi(u"\u4F8B"), std::nullopt);
    // Windows can turn the dotless i into a plain "i" when converting to code page 1252. ExactAnsi
    // must give nothing instead, just as it does where toAnsi would put "?".
    EXPECT_EQ(ExactAnsi(u"\u0131"), std::nullopt) << "no best-fit look-alike either";
}

}  // namespace
}  // namespace tervalon
