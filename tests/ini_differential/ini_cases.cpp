#include "ini_cases.h"

#include <sstream>

namespace tervalon::ini_cases {

namespace {

using Kind = Call::Kind;
using namespace std::string_view_literals;

Call Read(std::string section, std::size_t size = 32767) {
    return {Kind::Read, std::move(section), {}, {}, size};
}
Call Write(std::string section, std::string key, std::string value) {
    return {Kind::WriteString, std::move(section), std::move(key), std::move(value)};
}
Call Remove(std::string section) {
    return {Kind::RemoveSection, std::move(section)};
}
Call WriteLines(std::string section, std::string lines) {
    return {Kind::WriteSection, std::move(section), {}, std::move(lines)};
}
Call Begin() {
    return {Kind::Begin};
}
Call Commit() {
    return {Kind::Commit};
}

std::string BigSection(int lines) {
    std::string s = "[Big]\r\n";
    for (int i = 0; i < lines; ++i) s += std::to_string(i) + "=http://site" + std::to_string(i) + ".example/\r\n";
    return s;
}

// What the program does at exit: the section goes, then its entries come
// back under numbered keys, all in one group.
std::vector<Call> ProgramSave(const std::vector<std::string>& entries) {
    std::vector<Call> calls{Begin(), Remove("SafeSites")};
    for (std::size_t i = 0; i < entries.size(); ++i) calls.push_back(Write("SafeSites", std::to_string(i), entries[i]));
    calls.push_back(Commit());
    calls.push_back(Read("SafeSites"));
    return calls;
}

std::vector<Case> MakeCases() {
    const std::string e = "caf\xC3\xA9";  // "café" in UTF-8, two other characters in an 8-bit code page
    return {
        {"missing file", std::nullopt, {Read("S"), Remove("S"), Write("S", "k", "v"), Read("S")}},
        {"keys without equals",
         "[S]\r\nbare\r\na=1\r\n  spaced bare  \r\nhttp://x/?q\r\n",
         {Read("S"), Write("S", "bare", "now"), Read("S")}},
        {"duplicate keys", "[S]\r\na=1\r\nb=2\r\na=3\r\nA=4\r\n", {Read("S"), Write("S", "a", "9"), Read("S")}},
        {"empty keys and values", "[S]\r\n=v\r\nk=\r\n = \r\n==\r\n", {Read("S"), Write("S", "k", "x"), Read("S")}},
        {"sections repeated",
         "[S]\r\na=1\r\n[T]\r\nt=1\r\n[S]\r\nb=2\r\n",
         {Read("S"), Write("S", "b", "3"), Read("S")}},
        {"sections repeated, removed", "[S]\r\na=1\r\n[T]\r\nt=1\r\n[s]\r\nb=2\r\n", {Remove("S"), Read("S")}},
        {"letter case",
         "[SafeSites]\r\nKey=1\r\n",
         {Read("safesites"), Read("SAFESITES"), Write("SAFESITES", "KEY", "2"), Write("safesites", "new", "3"),
          Read("SafeSites")}},
        {"spaces",
         "  [ S ]  \r\n  a  =  b  \r\n\tc\t=\td\t\r\n   \r\ne = f g \r\n",
         {Read("S"), Read(" S "), Write("S", "a", " x "), Read("S")}},
        {"no final newline", "[S]\r\na=1", {Read("S"), Write("S", "b", "2"), Read("S")}},
        {"no final newline after a header", "[T]\r\nx=1\r\n[S]", {Read("S"), Write("S", "b", "2")}},
        {"line feeds only", "[S]\na=1\nb=2\n[T]\nc=3\n", {Read("S"), Write("S", "a", "9"), Write("S", "d", "4")}},
        {"comments",
         ";top\r\n[S]\r\n;x=1\r\na=1 ; not a comment\r\n#h=1\r\n  ;indented\r\n",
         {Read("S"), Write("S", "z", "1")}},
        {"header forms",
         "[S]junk\r\na=1\r\n[T\r\nb=2\r\n[]\r\nc=3\r\n[U]]\r\nd=4\r\n",
         {Read("S"), Read("T"), Read(""), Read("U"), Read("U]")}},
        {"a NUL in the file", std::string("[S]\r\na=1\0hidden\r\nb=2\r\n"sv), {Read("S")}},
        {"long lines",
         "[S]\r\nk=" + std::string(5000, 'v') + "\r\n" + std::string(1000, 'K') + "=w\r\n",
         {Read("S", 20000), Write("S", "k2", std::string(3000, 'x')), Read("S", 20000)}},
        {"bytes above 127",
         "[S]\r\n" + e + "=" + e + "\r\nk=\xE2\x82\xAC\r\n[" + e + "]\r\nx=1\r\n",
         {Read("S"), Read(e), Write("S", "k", e + " \xE2\x82\xAC"), Write(e, e, "2"), Read("S")}},
        {"bytes that are not UTF-8", "[S]\r\nk=caf\xE9\r\n", {Read("S"), Write("S", "j", "\x80\xFF")}},
        {"a byte order mark", "\xEF\xBB\xBF[S]\r\na=1\r\n", {Read("S")}},
        {"cut short",
         "[S]\r\na=b\r\nbare\r\n",
         {Read("S", 0), Read("S", 1), Read("S", 2), Read("S", 3), Read("S", 6), Read("S", 8), Read("S", 9),
          Read("S", 10)}},
        {"a section larger than any buffer", BigSection(4000), {Read("Big", 32767), Read("Big", 1 << 20)}},
        {"removal keeps the rest",
         "[A]\r\nx=1\r\n\r\n[S]\r\na=1\r\n\r\n[B]\r\ny=2\r\n",
         {Remove("S"), Read("A"), Read("B")}},
        {"section lines",
         "[S]\r\nold=1\r\n[T]\r\nt=1\r\n",
         {WriteLines("S", std::string("a=1\0bare\0=v\0"sv)), Read("S")}},
        {"texts that would change the file",
         "[S]\r\na=1\r\n",
         {Write("S", "k", "v\r\n[T]\r\nx=1"), Write("S", "k", "v\rw"), Write("S", "k=x", "v"), Write("S]", "k", "v"),
          Write("S", ";k", "v"), Write("S", "", "v"), Read("S")}},
        {"the program's save", "[Other]\r\nkeep=1\r\n[SafeSites]\r\n0=http://old\r\n7=x\r\n[Last]\r\nz=1\r\n",
         ProgramSave({"http://old", "x", "http://a?b=c", ""})},
        {"the program's save of nothing", "[Other]\r\nkeep=1\r\n[SafeSites]\r\n0=http://old\r\n", ProgramSave({})},
        {"the program's save, new file", std::nullopt, ProgramSave({"http://a", e})},
    };
}

std::string Status(const tervalon::Status& s) {
    return s ? "ok" : "refused";
}

}  // namespace

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = MakeCases();
    return cases;
}

std::string Escape(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::string Run(const Case& c, IniProfile& ini, Host& host) {
    const Text path = host.path(c.name);
    host.removeFile(path);
    if (c.file) host.writeFile(path, *c.file);
    std::ostringstream out;
    for (const Call& call : c.calls) {
        const Text section = host.fromAnsi(call.section);
        switch (call.kind) {
            case Kind::Read: {
                Text buffer(call.size, u'#');
                // What lies up to the two NULs after the answer; the answer
                // itself as the number of bytes it covers, since the two code
                // pages make different numbers of characters of one byte.
                const std::size_t n = static_cast<std::size_t>(std::max(0, ini.getSection(section, buffer, path)));
                const std::size_t shown = std::min(buffer.size(), n + 2);
                out << "read [" << Escape(call.section) << "] " << call.size << ": "
                    << host.toAnsi(buffer.substr(0, std::min(n, buffer.size()))).size() << " "
                    << Escape(host.toAnsi(buffer.substr(0, shown))) << "\n";
                break;
            }
            case Kind::WriteString:
                out << "write [" << Escape(call.section) << "] " << Escape(call.key) << ": "
                    << Status(ini.writeString(section, host.fromAnsi(call.key), host.fromAnsi(call.value), path))
                    << "\n";
                break;
            case Kind::RemoveSection:
                out << "remove [" << Escape(call.section)
                    << "]: " << Status(ini.writeSection(section, std::nullopt, path)) << "\n";
                break;
            case Kind::WriteSection:
                out << "lines [" << Escape(call.section)
                    << "]: " << Status(ini.writeSection(section, host.fromAnsi(call.value), path)) << "\n";
                break;
            case Kind::Begin:
                ini.beginUpdate(path);
                out << "begin\n";
                break;
            case Kind::Commit:
                out << "commit: " << Status(ini.commitUpdate(path)) << "\n";
                break;
        }
    }
    const auto bytes = host.readFile(path);
    out << "file: " << (bytes ? Escape(*bytes) : "none") << "\n";
    return out.str();
}

std::string RunAll(IniProfile& ini, Host& host) {
    std::string all;
    for (const Case& c : Cases()) all += "case " + c.name + "\n" + Run(c, ini, host) + "end\n";
    return all;
}

std::map<std::string, std::string> ParseAll(const std::string& transcripts) {
    std::map<std::string, std::string> cases;
    std::istringstream in(transcripts);
    std::string line;
    std::string name;
    std::string body;
    while (std::getline(in, line)) {
        if (line.rfind("case ", 0) == 0) {
            name = line.substr(5);
            body.clear();
        } else if (line == "end") {
            cases[name] = body;
        } else {
            body += line + "\n";
        }
    }
    return cases;
}

}  // namespace tervalon::ini_cases
