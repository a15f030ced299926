#pragma once
// The profile cleaner's system on Linux: the Chromium-family profiles of
// browsers.ini or the standard folders under the config home (their disk
// cache also under the cache home), Firefox's profiles of
// ~/.mozilla/firefox/profiles.ini (their disk cache under
// <cache>/mozilla/firefox), a running browser told by its lock links and
// locks, and the POSIX file calls.

#include "platform/linux/browsers/browser_dirs.h"
#include "platform/profiles/profile_system.h"

namespace tervalon::linux_layer {

class LinuxProfileSystem : public profiles::ProfileSystem {
public:
    explicit LinuxProfileSystem(BrowserHomes homes);

    const BrowserHomes& homes() const { return homes_; }

    std::vector<profiles::ProfilePlace> findPlaces() override;
    BrowserUse browserOn(const profiles::ProfilePlace& place) override;
    std::vector<std::string> fileNames(const std::filesystem::path& dir) override;
    bool holdsFiles(const std::filesystem::path& dir) override;
    std::uint32_t removeFile(const std::filesystem::path& file) override;
    std::uint32_t removeFilesUnder(const std::filesystem::path& dir, bool recursive) override;
    bool exists(const std::filesystem::path& path) override;
    std::unique_ptr<profiles::ReadOnlyFile> openReadOnly(const std::filesystem::path& file) override;
    std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t largest) override;
    void* allocText(std::size_t bytes) override;
    void freeText(void* text) override;
    std::int64_t browserTimeNow() override;
    bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) override;

private:
    BrowserHomes homes_;
};

}  // namespace tervalon::linux_layer
