#pragma once
// Programs of the Linux machine that Wine runs the tests on, started from a
// test (Wine starts a Unix program it is handed, but gives no handle to wait
// on: the test waits for a mark the program leaves when it ends).

#include <filesystem>
#include <optional>
#include <string>

namespace tervalon::profiles::testing {

// The Unix path of a Windows path, as Wine maps it.
std::optional<std::string> UnixPath(const std::filesystem::path& path);
// Runs a shell command line under /bin/sh, waiting at most `seconds`; its
// exit status, or nullopt when it did not end in time.
std::optional<int> RunUnixShell(const std::string& command, int seconds);
// A text quoted for the shell.
std::string ShellQuoted(const std::string& text);

}  // namespace tervalon::profiles::testing
