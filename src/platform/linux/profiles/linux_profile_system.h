#pragma once
// The profile cleaner's system on Linux: the Chromium-family profiles of
// browsers.ini or the standard folders under the config home (their disk
// cache also under the cache home), Firefox's profiles of
// ~/.mozilla/firefox/profiles.ini (their disk cache under
// <cache>/mozilla/firefox), a running browser told by its lock links and
// locks, the POSIX file calls, and later calls from the Qt event loop.

#include <memory>

#include "platform/linux/browsers/browser_dirs.h"
#include "platform/profiles/profile_system.h"

class QObject;

namespace tervalon::linux_layer {

class LinuxProfileSystem : public profiles::ProfileSystem {
public:
    explicit LinuxProfileSystem(BrowserHomes homes);
    ~LinuxProfileSystem() override;
    LinuxProfileSystem(const LinuxProfileSystem&) = delete;
    LinuxProfileSystem& operator=(const LinuxProfileSystem&) = delete;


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
    // Through the Qt event loop of this thread; a call waits for the loop to
    // run. False before the application is made.
    bool later(std::function<void()> call) override;
    std::unique_ptr<profiles::ReadOnlyFile> openReadOnly(const std::filesystem::path& file) override;
    std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t largest) override;
    void* allocText(std::size_t bytes) override;
    void freeText(void* text) override;
    std::int64_t browserTimeNow() override;
    bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) override;

private:
    BrowserHomes homes_;
    std::unique_ptr<QObject> context_;  // later calls end with it
};

}  // namespace tervalon::linux_layer
