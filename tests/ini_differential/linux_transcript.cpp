// The INI cases through the Linux layer: the transcript goes to stdout, for
// the Windows side to compare with.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ini_cases.h"
#include "platform/linux/files/ini_file.h"

namespace {

using namespace tervalon;

// Gives the shared cases a place on disk: one folder, with one file per case name. Files are
// opened in binary mode, so the bytes in the transcript are those in the file.
class LinuxHost : public ini_cases::Host {
public:
    explicit LinuxHost(std::filesystem::path folder) : folder_(std::move(folder)) {}
    Text path(const std::string& caseName) override {
        std::string file;
        // Letters and digits stay and the rest becomes '_': "a b/c" gives a_b_c.ini. The cast is
        // needed because isalnum is undefined for a negative char.
        for (char c : caseName) file.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
        return fromUtf8((folder_ / (file + ".ini")).string());
    }
    void writeFile(const Text& path, const std::string& bytes) override {
        std::ofstream(toUtf8(path), std::ios::binary) << bytes;
    }
    void removeFile(const Text& path) override { std::filesystem::remove(toUtf8(path)); }
    std::optional<std::string> readFile(const Text& path) override {
        std::ifstream in(toUtf8(path), std::ios::binary);
        // nullopt keeps a file that cannot be opened apart from an empty one, which gives an empty
        // string.
        if (!in) return std::nullopt;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    Text fromAnsi(const std::string& bytes) override { return fromUtf8(bytes); }
    std::string toAnsi(const Text& text) override { return toUtf8(text); }

private:
    std::filesystem::path folder_;
};

}  // namespace

int main() {
    std::string folder = (std::filesystem::temp_directory_path() / "tervalon-ini-XXXXXX").string();
    // mkdtemp overwrites the six X's in the string itself, so from here on `folder` holds the real
    // name.
    if (!mkdtemp(folder.data())) return 1;
    LinuxHost host(folder);
    linux_layer::IniFile ini(linux_layer::IniFile::Location::AsGiven);
    std::cout << ini_cases::RunAll(ini, host);
    std::filesystem::remove_all(folder);
    return std::cout ? 0 : 1;
}
