#pragma once
// A running browser as the tests of cleaning one play it: browser_stand_in.exe
// (beside the test) holding a profile's lock, showing the browser's window
// for what it runs on, and talking to the real companion host it started.
// Ends with the object, its host with it.

#include <windows.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "companion_test_peers.h"

namespace tervalon::profiles::testing {

class RunningBrowser {
public:
    struct Setup {
        // The lock file held, shared for reading only (Chromium) or with
        // nobody (Firefox); none when empty.
        std::filesystem::path lock;
        bool shareRead = true;
        // "chromium" with the user-data folder its window names, or
        // "firefox" with the profile's name; no window when empty.
        std::wstring windowFamily;
        std::wstring windowName;
        // How each kind's clear is answered: "ok" (when not named),
        // "refused" or "silent".
        std::map<std::string, std::string> answers;
        // The host started through cmd.exe with its input and output on
        // named pipes, as Chromium does on Windows.
        bool throughCmd = false;
        // The host and its arguments; no host when empty.
        std::vector<std::wstring> host;
    };

    explicit RunningBrowser(const Setup& setup);
    ~RunningBrowser();
    RunningBrowser(const RunningBrowser&) = delete;
    RunningBrowser& operator=(const RunningBrowser&) = delete;

    // Whether it holds all it was given, and its host has reached Tervalon
    // and passed on the browser's whole picture; never waits, since the
    // host is taken only while the test turns its message loop.
    bool ready();
    long pid() const { return static_cast<long>(process_.pid()); }
    // The kinds it was asked to clear so far, in the order asked.
    std::vector<std::string> asked();
    // What it and its host said on their standard error.
    std::string errors() { return process_.errors(); }

private:
    windows_test::ChildProcess process_;
    bool ready_ = false;
    std::string said_;  // until "ready"
    std::string lines_;
    std::vector<std::string> asked_;
};

}  // namespace tervalon::profiles::testing
