#pragma once
// The profile cleaner's system on Windows: the Chromium family's profiles in
// their folders under %LOCALAPPDATA% (the disk cache inside each profile),
// Firefox's profiles of %APPDATA%\Mozilla\Firefox\profiles.ini (the disk
// cache under %LOCALAPPDATA%\Mozilla\Firefox), a running browser told by the
// lock it holds open, and the wide Win32 file calls. Nothing is ever reached
// through a junction or a symbolic link: a profile behind one is refused, and
// a link inside a profile is removed, never followed. Later calls go through
// the message loop's waits.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/profiles/profile_system.h"

namespace tervalon::windows_layer {

class LoopWaits;

// The per-user folders the browsers' places are found from.
struct WindowsProfileHomes {
    std::filesystem::path localAppData;  // %LOCALAPPDATA%
    std::filesystem::path appData;       // %APPDATA%
};

// The user's own: %LOCALAPPDATA% and %APPDATA%, else the known folders.
WindowsProfileHomes WindowsProfileHomesFromEnvironment();

// The Chromium-family browsers' user-data folders under %LOCALAPPDATA%, with
// the names users know them by, in the order they are looked at.
struct ChromiumBrowserDir {
    const wchar_t* folder;  // below %LOCALAPPDATA%
    const char16_t* name;
};
const std::vector<ChromiumBrowserDir>& ChromiumBrowserDirs();

// Why a profile behind a link is left alone (a URL cache error code).
inline constexpr std::uint32_t kErrorReachedThroughLink = 5;  // ERROR_ACCESS_DENIED

class WindowsProfileSystem : public profiles::ProfileSystem {
public:
    // Without a loop, there are no later calls.
    explicit WindowsProfileSystem(WindowsProfileHomes homes, LoopWaits* loop = nullptr);


    std::vector<profiles::ProfilePlace> findPlaces() override;
    BrowserUse browserOn(const profiles::ProfilePlace& place) override;
    void visitFileNames(const std::filesystem::path& dir, const std::function<bool(std::string&& name)>& take) override;
    std::size_t countFiles(const std::filesystem::path& dir, std::size_t most) override;
    std::uint32_t removeFile(const std::filesystem::path& file) override;
    std::uint32_t removeFilesUnder(const std::filesystem::path& dir, bool recursive) override;
    bool exists(const std::filesystem::path& path) override;
    std::uint32_t renameFolder(const std::filesystem::path& from, const std::filesystem::path& to) override;
    bool makeFolder(const std::filesystem::path& dir) override;
    std::unique_ptr<profiles::FolderRemoval> removeFolder(const std::filesystem::path& dir) override;
    bool later(std::function<void()> call) override;
    std::unique_ptr<profiles::ReadOnlyFile> openReadOnly(const std::filesystem::path& file) override;
    std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t largest) override;
    void stillWorking() override;
    void* allocText(std::size_t bytes) override;
    void freeText(void* text) override;
    std::int64_t browserTimeNow() override;
    bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) override;

private:
    // Whether path and the folders above it, up to a home or the drive's
    // root, are no junctions or symbolic links.
    bool linkFree(const std::filesystem::path& path);
    std::uint32_t removeUnder(const std::filesystem::path& dir, bool recursive, int depth);

    WindowsProfileHomes homes_;
    LoopWaits* loop_;
    std::unordered_map<std::wstring, bool> linkFree_;            // folders looked at since the last findPlaces
    std::map<std::filesystem::path, std::string> firefoxNames_;  // profile folder -> name in profiles.ini
    ULONGLONG lastPause_ = 0;
};

}  // namespace tervalon::windows_layer
