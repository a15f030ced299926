#pragma once
// A folder taken apart through descriptors: each folder below it is opened
// from its parent without following a link, so a link is removed as itself
// and nothing it leads to is reached, even one put in a folder's place while
// the work goes on.

#include <dirent.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/profiles/profile_system.h"

namespace tervalon::linux_layer {

class PosixFolderRemoval : public profiles::FolderRemoval {
public:
    explicit PosixFolderRemoval(std::filesystem::path dir);
    ~PosixFolderRemoval() override;
    PosixFolderRemoval(const PosixFolderRemoval&) = delete;
    PosixFolderRemoval& operator=(const PosixFolderRemoval&) = delete;

    bool removeSome(std::size_t most) override;
    std::uint32_t error() const override { return error_; }

private:
    struct Level {
        DIR* dir;
        std::string name;  // in the folder above; the whole path for the top
        bool removedAny = false;
        int passes = 0;
    };
    // Removes the emptied folder of the deepest level and leaves it.
    void leaveLevel();
    // Keeps the first error; a name gone meanwhile is none.
    void fail(int error);

    std::filesystem::path top_;
    std::vector<Level> levels_;
    bool started_ = false;
    std::uint32_t error_ = 0;
};

}  // namespace tervalon::linux_layer
