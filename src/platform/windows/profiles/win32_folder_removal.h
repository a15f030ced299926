#pragma once
// A folder taken apart with the wide find and delete calls, one open find
// handle per folder level: a junction or symbolic link is removed as itself,
// never entered.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/profiles/profile_system.h"

namespace tervalon::windows_layer {

class Win32FolderRemoval : public profiles::FolderRemoval {
public:
    explicit Win32FolderRemoval(std::filesystem::path dir);
    ~Win32FolderRemoval() override;
    Win32FolderRemoval(const Win32FolderRemoval&) = delete;
    Win32FolderRemoval& operator=(const Win32FolderRemoval&) = delete;

    bool removeSome(std::size_t most) override;
    std::uint32_t error() const override { return error_; }

private:
    struct Level {
        std::filesystem::path dir;
        HANDLE find = INVALID_HANDLE_VALUE;
        bool begun = false;
        bool removedAny = false;
        int passes = 0;
    };
    // Removes the emptied folder of the deepest level and leaves it.
    void leaveLevel();
    // Keeps the first error; a name gone meanwhile is none.
    void fail(DWORD error);

    std::filesystem::path top_;
    std::vector<Level> levels_;
    bool started_ = false;
    std::uint32_t error_ = 0;
};

}  // namespace tervalon::windows_layer
