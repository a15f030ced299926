// Starts a program, waits until it maps a top-level window with the given
// title, then lets it idle and reads its peak memory. Waiting for the map on
// X events (not by polling) keeps the measurement itself out of the way.
//
//   startup_probe TITLE IDLE_MS TIMEOUT_MS PROGRAM [ARGS...]
//
// Prints one line: "startup_ms=<ms from fork to map> hwm_kb=<VmHWM> rss_kb=<VmRSS>",
// then ends the program (SIGTERM, SIGKILL after 3 s). Exit status 0 when the
// window was seen, 1 otherwise. Assumes no window manager reparents windows
// (as under a bare Xvfb).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string WindowTitle(Display* display, Window window) {
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type == utf8 && format == 8) title.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int IgnoreXErrors(Display*, XErrorEvent*) {
    return 0;
}  // windows may vanish while we look at them

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s TITLE IDLE_MS TIMEOUT_MS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string wanted = argv[1];
    const auto idle = std::chrono::milliseconds(std::atol(argv[2]));
    const auto timeout = std::chrono::milliseconds(std::atol(argv[3]));

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_probe: cannot open the X display\n");
        return 2;
    }
    XSetErrorHandler(&IgnoreXErrors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        execvp(argv[4], argv + 4);
        _exit(127);
    }

    // A window counts once it is mapped and carries the title; Qt names its
    // windows before mapping them, but a late title is caught as well.
    bool seen = false;
    Clock::time_point mapped{};
    while (!seen) {
        while (XPending(display) && !seen) {
            XEvent event;
            XNextEvent(display, &event);
            Window window = None;
            if (event.type == MapNotify) {
                window = event.xmap.window;
                XSelectInput(display, window, PropertyChangeMask);
            } else if (event.type == PropertyNotify) {
                window = event.xproperty.window;
                XWindowAttributes attributes;
                if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
                    window = None;
                }
            }
            if (window != None && WindowTitle(display, window) == wanted) {
                mapped = Clock::now();
                seen = true;
            }
        }
        if (seen) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + timeout - Clock::now());
        if (left.count() <= 0 || waitpid(pid, nullptr, WNOHANG) == pid) break;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
    if (!seen) {
        std::fprintf(stderr, "startup_probe: no window \"%s\" within the time\n", wanted.c_str());
        Stop(pid);
        XCloseDisplay(display);
        return 1;
    }

    std::this_thread::sleep_for(idle);
    const long hwm = StatusKb(pid, "VmHWM");
    const long rss = StatusKb(pid, "VmRSS");
    Stop(pid);
    XCloseDisplay(display);
    const double ms = std::chrono::duration<double, std::milli>(mapped - start).count();
    std::printf("startup_ms=%.1f hwm_kb=%ld rss_kb=%ld\n", ms, hwm, rss);
    return 0;
}
