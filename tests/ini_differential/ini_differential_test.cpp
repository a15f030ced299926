// The differential INI test, Windows half: every case through the Windows
// profile functions (under Wine), compared with the Linux layer's
// transcript, which arrives on standard input.

#include <gtest/gtest.h>

#include <iostream>
#include <iterator>
#include <utility>

#include "ini_cases.h"
#include "platform/windows/ansi_text.h"
#include "platform/windows/stores/profile_ini_file.h"
#include "windows_test_support.h"

namespace tervalon {
namespace {

using ini_cases::Case;

// Where the two differ, and why: in the answers of the calls, in the file
// they leave, or both. A difference listed here must still be there; once
// the two agree, it leaves the list.
enum Part { kAnswers = 1, kFile = 2 };
struct Difference {
    const char* caseName;
    int parts;
    const char* reason;
};

// Windows edits only the lines a write names; Wine writes the whole file
// anew from what it has read.
constexpr char kWineRewrites[] =
    "Wine writes the whole file anew at every change: blanks around names, keys and values go, so do blank "
    "lines, every line ends in CR LF, and a new key follows the section's comments. The Linux layer, like Windows, "
    "changes only the lines it writes and keeps the rest byte for byte.";

const Difference kDifferences[] = {
    {"keys without equals", kAnswers | kFile,
     "A line without \"=\" is a key for Wine, so a write of that key gives the line its value in place; for the "
     "Linux layer such a line is an entry but names no key, and the write adds a line. (The program writes only "
     "numbered keys, into a section it has just removed.) The file differs as Wine rewrites it, see below."},
    {"empty keys and values", kAnswers | kFile,
     "Wine loses the line \"==\" (an empty key whose value is \"=\"), when it reads and when it rewrites the "
     "file; the Linux layer keeps it as the entry \"=\" under an empty key."},
    {"sections repeated", kAnswers | kFile,
     "Wine reads and writes only the first of two sections of one name; the Linux layer takes them as one "
     "section in file order, so a hand-made second [SafeSites] loads too."},
    {"sections repeated, removed", kAnswers | kFile,
     "Wine removes only the first of two sections of one name, and the second then answers for the name; the "
     "Linux layer removes both."},
    {"letter case", kAnswers | kFile,
     "A key written in another letter case: Wine keeps the spelling the file has, the Linux layer writes the new "
     "one. Both find the key whatever its case."},
    {"spaces", kFile, kWineRewrites},
    {"line feeds only", kFile, kWineRewrites},
    {"comments", kFile, kWineRewrites},
    {"removal keeps the rest", kFile, kWineRewrites},
    {"header forms", kAnswers,
     "Headers that are not quite headers: for Wine a line is a header only when it holds a \"]\", and the "
     "name runs to its last \"]\" (\"[U]]\" is section \"U]\", \"[T\" an entry of the section before, "
     "\"[]\" a nameless section no name reaches); for the Linux layer every line that starts with \"[\" is a "
     "header whose name runs to its first \"]\"."},
    {"bytes that are not UTF-8", kAnswers | kFile,
     "The code pages differ: the Linux layer's is UTF-8, which has no character for a byte that is not UTF-8 "
     "and reads it as U+FFFD; Wine's 8-bit code page has one for every byte."},
    {"a byte order mark", kAnswers,
     "Wine reads past a UTF-8 byte order mark at the start of the file; the Linux layer takes it for part of the "
     "first line, which is then no header. Windows documents only UTF-16 profile files, with their mark, and, as "
     "far as we know, treats a UTF-8 mark as the Linux layer does."},
    {"section lines", kAnswers | kFile,
     "Writing a section's lines, Wine leaves out the lines without \"=\"; the Linux layer writes them. (The "
     "program writes a section's lines only to remove it.)"},
    {"texts that would change the file", kAnswers | kFile,
     "A lone CR in a value: Wine ends a line at a CR as at an LF, so the write would add a line, and the "
     "Windows layer refuses it; the Linux layer ends lines only at LF and keeps the CR inside the value."},
};

const Difference* KnownDifference(const std::string& name) {
    for (const Difference& d : kDifferences) {
        if (name == d.caseName) return &d;
    }
    return nullptr;
}

// A transcript's answers and its last line, the file.
std::pair<std::string, std::string> Split(const std::string& transcript) {
    const std::size_t file = transcript.rfind("file: ");
    if (file == std::string::npos) return {transcript, {}};
    return {transcript.substr(0, file), transcript.substr(file)};
}

class WindowsHost : public ini_cases::Host {
public:
    Text path(const std::string& caseName) override {
        Text file;
        for (char c : caseName) file.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : u'_');
        return folder_.file(file + u".ini");
    }
    void writeFile(const Text& path, const std::string& bytes) override { windows_test::WriteBytes(path, bytes); }
    void removeFile(const Text& path) override { DeleteFileW(windows_layer::Wide(path)); }
    std::optional<std::string> readFile(const Text& path) override { return windows_test::ReadBytes(path); }
    Text fromAnsi(const std::string& bytes) override { return windows_layer::FromAnsi(bytes); }
    std::string toAnsi(const Text& text) override { return windows_layer::ToAnsi(text); }

private:
    windows_test::TempFolder folder_;
};

const std::map<std::string, std::string>& LinuxTranscripts() {
    static const std::map<std::string, std::string> transcripts = [] {
        const std::string all{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
        return ini_cases::ParseAll(all);
    }();
    return transcripts;
}

class IniDifferential : public ::testing::TestWithParam<Case> {};

TEST_P(IniDifferential, TheLinuxLayerDoesWhatTheWindowsProfileFunctionsDo) {
    const Case& c = GetParam();
    const auto linux = LinuxTranscripts().find(c.name);
    ASSERT_NE(linux, LinuxTranscripts().end()) << "no Linux transcript of this case on standard input";
    WindowsHost host;
    windows_layer::ProfileIniFile ini;
    const std::string windows = ini_cases::Run(c, ini, host);
    const auto [linuxAnswers, linuxFile] = Split(linux->second);
    const auto [windowsAnswers, windowsFile] = Split(windows);
    const Difference* known = KnownDifference(c.name);
    const int parts = known ? known->parts : 0;
    if (parts & kAnswers) {
        EXPECT_NE(linuxAnswers, windowsAnswers) << "the answers agree now: the difference is gone";
    } else {
        EXPECT_EQ(linuxAnswers, windowsAnswers);
    }
    if (parts & kFile) {
        EXPECT_NE(linuxFile, windowsFile) << "the files agree now: the difference is gone";
    } else {
        EXPECT_EQ(linuxFile, windowsFile);
    }
    if (known) {
        std::cout << "Known difference: " << known->reason << "\n--- Linux layer:\n"
                  << linux->second << "--- Windows profile functions:\n"
                  << windows;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IniDifferential, ::testing::ValuesIn(ini_cases::Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (char c : info.param.name) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
                             }
                             return name;
                         });

}  // namespace
}  // namespace tervalon
