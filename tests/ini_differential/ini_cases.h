#pragma once
// One table of tricky INI files and calls, run through an INI profile layer
// into a transcript: what each call answered and what the file held at the
// end. The Linux layer's transcript and the Windows profile functions' are
// compared case by case.
//
// Every text of a case is bytes in the system code page; each side turns
// them into the program's text and back with its own conversions, so that
// bytes above 127 compare as bytes (the Linux layer's code page is UTF-8,
// Wine's an 8-bit one).

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ini_profile.h"

namespace tervalon::ini_cases {

struct Call {
    enum class Kind { Read, WriteString, RemoveSection, WriteSection, Begin, Commit };
    Kind kind;
    std::string section;
    std::string key;           // WriteString
    std::string value;         // WriteString; WriteSection: the lines, NUL after each
    std::size_t size = 32767;  // Read: the buffer, in characters
};

struct Case {
    std::string name;
    std::optional<std::string> file;  // none: no file at the start
    std::vector<Call> calls;
};

const std::vector<Case>& Cases();

// Names the case in test output.
inline void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// What a side gives the runner: the files of the cases and its code page.
class Host {
public:
    virtual ~Host() = default;
    virtual Text path(const std::string& caseName) = 0;
    virtual void writeFile(const Text& path, const std::string& bytes) = 0;
    virtual void removeFile(const Text& path) = 0;
    virtual std::optional<std::string> readFile(const Text& path) = 0;
    virtual Text fromAnsi(const std::string& bytes) = 0;
    virtual std::string toAnsi(const Text& text) = 0;
};

// The transcript of one case: one line per call, then the file.
std::string Run(const Case& c, IniProfile& ini, Host& host);

// "case <name>" lines, each case's transcript, "end" lines.
std::string RunAll(IniProfile& ini, Host& host);
std::map<std::string, std::string> ParseAll(const std::string& transcripts);

// Bytes as printable text: ASCII as it is, the rest as \xHH.
std::string Escape(const std::string& bytes);

}  // namespace tervalon::ini_cases
