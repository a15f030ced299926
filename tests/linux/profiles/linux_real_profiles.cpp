// The real browsers' profiles on Linux: made by real_profile.py with the
// installed Chromium and Firefox ESR, which also revisit them and run on them.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/linux/browsers/browser_dirs.h"
#include "platform/linux/profiles/firefox_lock.h"
#include "real_profiles.h"

namespace tervalon::profiles::testing {

namespace fs = std::filesystem;

namespace {

const char* Name(RealBrowser b) {
    return b == RealBrowser::Chromium ? "chromium" : "firefox";
}

const char* Executable(RealBrowser b) {
    return b == RealBrowser::Chromium ? "/usr/lib/chromium/chromium" : "/usr/bin/firefox-esr";
}

// Starts a program with its output to out (-1: nowhere); before it starts,
// prepare runs in the child.
pid_t Spawn(const std::vector<std::string>& args, int out, const std::function<void()>& prepare = nullptr) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (prepare) prepare();
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(out >= 0 ? out : null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Runs a program to its end; its exit status, or -1.
int RunProgram(const std::vector<std::string>& args, std::string* output = nullptr) {
    int out[2] = {-1, -1};
    if (output != nullptr && ::pipe(out) != 0) return -1;
    const pid_t pid = Spawn(args, out[1]);
    if (output != nullptr) {
        ::close(out[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string VersionOf(RealBrowser b) {
    std::string version;
    RunProgram({Executable(b), "--version"}, &version);
    return version;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The browser's profile as the script made it, made anew when missing or
// made by another version. Tests running side by side wait for one another.
std::optional<fs::path> MadeProfile(RealBrowser b, std::string& why) {
    if (::access(Executable(b), X_OK) != 0) {
        why = std::string(Executable(b)) + " is not installed";
        return std::nullopt;
    }
    const fs::path base = fs::path(TERVALON_REAL_PROFILES_DIR);
    fs::create_directories(base);
    const int lock = ::open((base / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::flock(lock, LOCK_EX);
    const fs::path made = base / Name(b);
    const std::string version = VersionOf(b);
    if (ReadText(base / (std::string(Name(b)) + ".version")) != version || !fs::exists(made / "site-port")) {
        const int rc = RunProgram({"/usr/bin/python3", TERVALON_REAL_PROFILE_SCRIPT, "make", Name(b), made.string()});
        if (rc == 0) std::ofstream(base / (std::string(Name(b)) + ".version")) << version;
    }
    ::close(lock);
    if (!fs::exists(made / "site-port")) {
        why = std::string("the real ") + Name(b) + " could not make a profile";
        return std::nullopt;
    }
    return made;
}

template <class Condition>
bool Eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

}  // namespace

std::optional<InstalledProfile> InstallRealProfile(RealBrowser b, const TempHome& home, std::string& why) {
    const std::optional<fs::path> made = MadeProfile(b, why);
    if (!made) return std::nullopt;
    InstalledProfile p;
    p.site = "http://127.0.0.1:" + ReadText(*made / "site-port");
    if (b == RealBrowser::Chromium) {
        p.browserDir = home.userDataDir("chromium");
        p.profileDir = p.browserDir / "Default";
    } else {
        const fs::path firefox = home.firefoxDir();
        p.browserDir = firefox / home.firefoxPath("default-esr");
        p.profileDir = p.browserDir;
        fs::create_directories(firefox);
        std::ofstream(firefox / "profiles.ini")
            << "[Profile0]\nName=default-esr\nIsRelative=1\nPath=" << home.firefoxPath("default-esr")
            << "\nDefault=1\n\n"
               "[General]\nStartWithLastProfile=1\nVersion=2\n";
    }
    fs::create_directories(p.browserDir.parent_path());
    fs::copy(*made, p.browserDir, fs::copy_options::recursive);
    fs::remove(p.browserDir / "site-port");
    return p;
}

bool Revisit(RealBrowser b, const InstalledProfile& p) {
    return RunProgram({"/usr/bin/python3", TERVALON_REAL_PROFILE_SCRIPT, "revisit", Name(b), p.browserDir.string()}) ==
           0;
}

RunningBrowser::RunningBrowser(RealBrowser b, const InstalledProfile& p) {
    std::vector<std::string> args;
    if (b == RealBrowser::Chromium) {
        args = {Executable(b),
                "--headless",
                "--no-sandbox",
                "--disable-gpu",
                "--no-first-run",
                "--disable-background-networking",
                "--user-data-dir=" + p.browserDir.string(),
                "about:blank"};
    } else {
        args = {Executable(b), "--headless", "--no-remote", "--profile", p.browserDir.string(), "about:blank"};
    }
    // The browser's own files under the home folder go beside the profile.
    const fs::path scratch = p.browserDir.parent_path() / "browser-home";
    fs::create_directories(scratch);
    pid_ = Spawn(args, -1, [&] {
        ::setpgid(0, 0);
        ::setenv("HOME", scratch.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (scratch / ".config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (scratch / ".cache").c_str(), 1);
    });
    running_ = Eventually([&] {
        return b == RealBrowser::Chromium ? linux_layer::BrowserRunning(p.browserDir)
                                          : linux_layer::FirefoxRunning(p.profileDir);
    });
}

RunningBrowser::~RunningBrowser() {
    if (pid_ <= 0) return;
    const auto pid = static_cast<pid_t>(pid_);
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace tervalon::profiles::testing
