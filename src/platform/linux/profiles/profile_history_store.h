#pragma once
// The URL history store over the History databases of the user's
// Chromium-family browser profiles, and the store's date conversions in the
// local time zone.

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/linux/browsers/browser_dirs.h"
#include "platform/url_history.h"

namespace tervalon::linux_layer {

// Microseconds since 1601 (the browsers' times) <-> FILETIME.
FileTime FileTimeFromBrowserTime(std::int64_t microseconds);
std::int64_t BrowserTimeFromFileTime(const FileTime& time);
// Now, in the browsers' time.
std::int64_t BrowserTimeNow();

class ProfileHistoryStore : public UrlHistoryStore {
public:
    // The profiles of the user running us.
    ProfileHistoryStore();
    explicit ProfileHistoryStore(BrowserHomes homes);

    // Finds the profiles; profiles without a History give an empty history.
    HResult create(std::unique_ptr<UrlHistoryStg>& store) override;
    void taskMemFree(void* memory) override;
    bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) override;
    bool fileTimeToSystemTime(const FileTime& time, SystemTime& out) override;
    bool systemTimeToVariantTime(const SystemTime& time, double& out) override;

private:
    BrowserHomes homes_;
};

// The History databases of the profiles, with their browsers' folders.
struct HistoryFile {
    std::filesystem::path file;
    std::filesystem::path userDataDir;
    std::filesystem::path profileDir;
};
std::vector<HistoryFile> HistoryFilesOf(const std::vector<BrowserProfile>& profiles);

}  // namespace tervalon::linux_layer
