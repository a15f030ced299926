// The real browsers' profiles on Windows, under Wine: made on the Linux side
// by real_profile.py with the Linux Chromium and Firefox ESR
// (make_real_profiles.sh), copied into the home's Windows folders, and
// opened again by those same browsers through Wine's way to Unix programs. A
// running browser is a process of its own holding the profile's lock the way
// the browser does on Windows.

#include <windows.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "lock_holder.h"
#include "platform/profiles/path_text.h"
#include "real_profiles.h"
#include "unix_programs.h"

namespace tervalon::profiles::testing {

namespace fs = std::filesystem;

namespace {

const char* Name(RealBrowser b) {
    return b == RealBrowser::Chromium ? "chromium" : "firefox";
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies a folder with all it holds (the profiles have no links).
void CopyTree(const fs::path& from, const fs::path& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((from / L"*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            CopyTree(from / name, to / name);
        } else {
            CopyFileW((from / name).c_str(), (to / name).c_str(), FALSE);
        }
    } while (FindNextFileW(h, &found));
    FindClose(h);
}

}  // namespace

std::optional<InstalledProfile> InstallRealProfile(RealBrowser b, const TempHome& home, std::string& why) {
    // Made (or found made) on the Linux side; tests side by side wait for one another there.
    const fs::path base(TERVALON_REAL_PROFILES_DIR);
    const auto unixBase = UnixPath(base);
    if (!unixBase ||
        RunUnixShell(ShellQuoted(TERVALON_REAL_PROFILES_SCRIPT) + " " + ShellQuoted(*unixBase) + " >/dev/null 2>&1",
                     900) != 0) {
        why = "the real profiles could not be made";
        return std::nullopt;
    }
    const fs::path made = base / Name(b);
    if (!fs::exists(made / L"site-port")) {
        why = std::string("the real ") + Name(b) + " is not installed or could not make a profile";
        return std::nullopt;
    }
    InstalledProfile p;
    p.site = "http://127.0.0.1:" + ReadText(made / L"site-port");
    if (b == RealBrowser::Chromium) {
        p.browserDir = home.userDataDir("chromium");
        p.profileDir = p.browserDir / L"Default";
    } else {
        const fs::path firefox = home.firefoxDir();
        p.browserDir = (firefox / PathFromUtf8(home.firefoxPath("default-esr"))).lexically_normal();
        p.profileDir = p.browserDir;
        fs::create_directories(firefox);
        std::ofstream(firefox / L"profiles.ini")
            << "[Profile0]\r\nName=default-esr\r\nIsRelative=1\r\nPath=" << home.firefoxPath("default-esr")
            << "\r\nDefault=1\r\n\r\n[General]\r\nStartWithLastProfile=1\r\nVersion=2\r\n";
    }
    fs::create_directories(p.browserDir.parent_path());
    CopyTree(made, p.browserDir);
    DeleteFileW((p.browserDir / L"site-port").c_str());
    return p;
}

bool Revisit(RealBrowser b, const InstalledProfile& p) {
    const auto where = UnixPath(p.browserDir);
    if (!where) return false;
    const std::string command = "/usr/bin/python3 " + ShellQuoted(TERVALON_REAL_PROFILE_SCRIPT) + " revisit " +
                                Name(b) + " " + ShellQuoted(*where) + " >/dev/null 2>&1";
    return RunUnixShell(command, 300) == 0;
}

RunningBrowser::RunningBrowser(RealBrowser b, const InstalledProfile& p) {
    auto holder = std::make_shared<LockHolder>(
        b == RealBrowser::Chromium ? p.browserDir / L"lockfile" : p.profileDir / L"parent.lock",
        b == RealBrowser::Chromium);
    running_ = holder->ready();
    pid_ = holder->pid();
    holder_ = std::move(holder);
}

RunningBrowser::~RunningBrowser() = default;

}  // namespace tervalon::profiles::testing
