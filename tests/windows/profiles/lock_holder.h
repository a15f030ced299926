#pragma once
// The profile tests' stand-in for a running browser in a process of its own
// (profile_lock_holder.exe beside the test): it holds the lock until the
// object goes.

#include <windows.h>

#include <filesystem>
#include <string>

namespace tervalon::profiles::testing {

class LockHolder {
public:
    enum class Window { None, Chromium, Firefox };
    // The lock file opened as a Chromium-family browser opens its lockfile
    // (shareRead) or as Firefox opens parent.lock (not); with the window that
    // names the user-data folder or the Firefox profile's name (`names`).
    LockHolder(const std::filesystem::path& file, bool shareRead, Window window = Window::None,
               const std::wstring& names = {});
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool ready() const { return ready_; }
    long pid() const { return static_cast<long>(process_.dwProcessId); }

private:
    PROCESS_INFORMATION process_{};
    HANDLE toChild_ = nullptr;
    bool ready_ = false;
};

}  // namespace tervalon::profiles::testing
