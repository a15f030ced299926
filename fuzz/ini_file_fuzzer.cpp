// Arbitrary bytes as tervalon.ini: the section read keeps its count and
// truncation rules, the safe-site load takes exactly what the read gives, and
// a save followed by a load gives back every entry.
//
// What the file format cannot carry, and so is left out of the round trip:
// NUL, CR and LF inside an entry (they end a line), and blanks (space, tab)
// at the start or end of an entry (the read trims them around the "=").

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/linux/files/ini_file.h"
#include "safesites/safe_sites_file.h"
#include "support/fake_ports.h"

namespace {

using namespace tervalon;
using linux_layer::IniFile;

struct Host : Form {
    explicit Host(Toolkit& t) : Form(t, "Host") {}
    ListBox list{*this, {"List2"}};
};

std::string g_folder;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

void PutFile(const std::string& path, std::string_view bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0, "the input file can be written");
    Check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "the input file is whole");
    close(fd);
}

std::int32_t Read(IniFile& ini, const Text& section, Text& buffer, const Text& path) {
    return ini.getSection(section, buffer, path);
}

// The input's lines as entries the file can carry.
std::vector<Text> EntriesOf(std::string_view bytes) {
    std::vector<Text> out;
    while (!bytes.empty()) {
        const std::size_t lf = std::min(bytes.find('\n'), bytes.size());
        std::string line;
        for (const char c : bytes.substr(0, lf)) {
            if (c != '\0' && c != '\r') line.push_back(c);
        }
        const std::size_t first = line.find_first_not_of(" \t");
        line =
            first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(" \t") + 1 - first);
        out.push_back(fromUtf8(line));
        bytes.remove_prefix(std::min(lf + 1, bytes.size()));
    }
    return out;
}

std::vector<Text> Load(IniFile& ini, fake::FakePorts& fake) {
    Host host(fake.toolkit);
    LoadSafeSites(ini, fake.app, host.list);
    return host.list.items();
}

void Save(IniFile& ini, fake::FakePorts& fake, const std::vector<Text>& entries) {
    Host host(fake.toolkit);
    for (const Text& e : entries) host.list.addItem(e);
    SaveSafeSites(ini, fake.app, host.list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Files on tmpfs when there is one: every input is written several times.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = std::string(base) + "/tervalon_fuzz.XXXXXX";
    Check(mkdtemp(dir.data()) != nullptr, "a private folder can be made");
    g_folder = dir;
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(g_folder); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string file = g_folder + "/tervalon.ini";
    PutFile(file, bytes);

    fake::FakePorts fake;
    fake.app.programDir = fromUtf8(g_folder);
    const Text path = fromUtf8(file);
    IniFile ini;

    // A read with room to spare: every line gives at most its own length
    // plus the "=" and its NUL.
    const std::size_t room = 2 * size + 4;
    Text whole(room, u'\0');
    const std::int32_t n = Read(ini, u"SafeSites", whole, path);
    Check(n >= 0 && static_cast<std::size_t>(n) < room - 2, "a large buffer holds the whole section");
    if (n > 0)
        Check(whole[static_cast<std::size_t>(n)] == 0 && whole[static_cast<std::size_t>(n) - 1] == 0,
              "the lines end with a NUL and the whole with one more");

    // Smaller buffers: size - 2 and a cut copy, or the whole when it fits.
    const std::size_t total = static_cast<std::size_t>(n) + 1;
    for (const std::size_t s : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, total / 2,
                                total > 0 ? total - 1 : 0, total, total + 1}) {
        Text buffer(s, u'#');
        const std::int32_t m = Read(ini, u"SafeSites", buffer, path);
        if (n == 0 || s < 2) {
            Check(m == 0, "an empty section or a tiny buffer gives 0");
        } else if (s >= total) {
            Check(m == n && buffer.compare(0, total, whole, 0, total) == 0, "a buffer that fits gets it all");
        } else {
            Check(m == static_cast<std::int32_t>(s) - 2, "a buffer too small gives size - 2");
            Check(buffer.compare(0, s - 2, whole, 0, s - 2) == 0 && buffer[s - 2] == 0 && buffer[s - 1] == 0,
                  "a buffer too small holds what fits and two NULs");
        }
    }

    // The load takes exactly the lines of the read.
    const std::vector<Text> loaded = Load(ini, fake);
    Check(loaded == ParseSectionLines(whole, n), "the load takes every line of the read");

    // Saving what was loaded gives it back, and other sections stay.
    Text otherBefore(room, u'\0');
    const std::int32_t otherCount = Read(ini, u"Other", otherBefore, path);
    Save(ini, fake, loaded);
    Check(Load(ini, fake) == loaded, "load, save, load keeps every entry");
    Text otherAfter(room + 64, u'\0');
    Check(Read(ini, u"Other", otherAfter, path) == otherCount &&
              otherAfter.compare(0, static_cast<std::size_t>(otherCount), otherBefore, 0,
                                 static_cast<std::size_t>(otherCount)) == 0,
          "a save leaves other sections alone");

    // Any list the format can carry comes back entry for entry.
    const std::vector<Text> entries = EntriesOf(bytes);
    Save(ini, fake, entries);
    Check(Load(ini, fake) == entries, "save, load keeps every entry");
    return 0;
}
