#pragma once
// A system's profile cleaner whose later calls wait in a queue of the test's
// own, so that a test runs the event loop's turns one at a time, or says
// there is no loop; and whose folder removals can be made to fail, as on a
// file no one may remove.

#include <cstddef>
#include <deque>
#include <functional>

#include "platform/profiles/profile_system.h"

namespace tervalon::profiles::testing {

class LaterCalls : public ProfileSystem {
public:
    explicit LaterCalls(ProfileSystem& system, bool loop = true) : system_(system), loop_(loop) {}

    // While not 0, a folder removal removes nothing and ends with this error.
    std::uint32_t failRemovals = 0;

    std::size_t waiting() const { return calls_.size(); }
    // Runs the first call waiting; false when none waits.
    bool runOne();
    // Runs calls until none waits, those they queue too; how many ran.
    std::size_t runAll();

    std::vector<ProfilePlace> findPlaces() override { return system_.findPlaces(); }
    BrowserUse browserOn(const ProfilePlace& place) override { return system_.browserOn(place); }
    void visitFileNames(const std::filesystem::path& dir,
                        const std::function<bool(std::string&& name)>& take) override {
        system_.visitFileNames(dir, take);
    }
    std::size_t countFiles(const std::filesystem::path& dir, std::size_t most) override {
        return system_.countFiles(dir, most);
    }
    std::uint32_t removeFile(const std::filesystem::path& file) override { return system_.removeFile(file); }
    std::uint32_t removeFilesUnder(const std::filesystem::path& dir, bool recursive) override {
        return system_.removeFilesUnder(dir, recursive);
    }
    bool exists(const std::filesystem::path& path) override { return system_.exists(path); }
    std::uint32_t renameFolder(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return system_.renameFolder(from, to);
    }
    bool makeFolder(const std::filesystem::path& dir) override { return system_.makeFolder(dir); }
    std::unique_ptr<FolderRemoval> removeFolder(const std::filesystem::path& dir) override;
    std::unique_ptr<ReadOnlyFile> openReadOnly(const std::filesystem::path& file) override {
        return system_.openReadOnly(file);
    }
    std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t largest) override {
        return system_.readSmallFile(file, largest);
    }
    void stillWorking() override { system_.stillWorking(); }
    bool later(std::function<void()> call) override;
    void* allocText(std::size_t bytes) override { return system_.allocText(bytes); }
    void freeText(void* text) override { system_.freeText(text); }
    std::int64_t browserTimeNow() override { return system_.browserTimeNow(); }
    bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) override {
        return system_.fileTimeToLocalFileTime(utc, local);
    }

private:
    ProfileSystem& system_;
    bool loop_;
    std::deque<std::function<void()>> calls_;
};

}  // namespace tervalon::profiles::testing
