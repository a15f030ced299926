#include "platform/windows/profiles/win32_folder_removal.h"

#include "platform/url_cache.h"

namespace tervalon::windows_layer {

namespace {

// Folders deeper than this inside a cache folder are none of the browser's.
constexpr std::size_t kDeepestFolder = 32;
// A folder whose listing missed names removed beside it is read again, a
// few times at most.
constexpr int kMostPasses = 3;

bool IsLink(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsFolder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Gone(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

Win32FolderRemoval::Win32FolderRemoval(std::filesystem::path dir) : top_(std::move(dir)) {}

Win32FolderRemoval::~Win32FolderRemoval() {
    for (Level& level : levels_) {
        if (level.find != INVALID_HANDLE_VALUE) FindClose(level.find);
    }
}

void Win32FolderRemoval::fail(DWORD error) {
    if (Gone(error) || error_ != 0) return;
    error_ = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? kErrorSharingViolationCache
                                                                               : kErrorAccessDeniedCache;
}

void Win32FolderRemoval::leaveLevel() {
    Level& level = levels_.back();
    if (level.find != INVALID_HANDLE_VALUE) FindClose(level.find);
    level.find = INVALID_HANDLE_VALUE;
    if (RemoveDirectoryW(level.dir.c_str())) {
        if (levels_.size() > 1) levels_[levels_.size() - 2].removedAny = true;
    } else if (const DWORD error = GetLastError();
               error == ERROR_DIR_NOT_EMPTY && level.removedAny && level.passes < kMostPasses) {
        // Names can be missed by a listing that removes as it reads: read it
        // again while that still removes something. What cannot go stays.
        level.begun = false;
        level.removedAny = false;
        ++level.passes;
        return;
    } else {
        fail(error);
    }
    levels_.pop_back();
}

bool Win32FolderRemoval::removeSome(std::size_t most) {
    if (!started_) {
        started_ = true;
        // A link or a file in the folder's place is not ours to remove.
        const DWORD attributes = GetFileAttributesW(top_.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            fail(GetLastError());
            return true;
        }
        if (!IsFolder(attributes) || IsLink(attributes)) {
            fail(ERROR_ACCESS_DENIED);
            return true;
        }
        levels_.push_back({top_});
    }
    std::size_t done = 0;
    WIN32_FIND_DATAW found;
    while (done < most && !levels_.empty()) {
        Level& level = levels_.back();
        bool listed = false;
        if (!level.begun) {
            level.begun = true;
            // A folder turned into a link since it was listed is not entered.
            const DWORD now = GetFileAttributesW(level.dir.c_str());
            if (now == INVALID_FILE_ATTRIBUTES || IsLink(now) || !IsFolder(now)) {
                if (now != INVALID_FILE_ATTRIBUTES && IsLink(now) && RemoveDirectoryW(level.dir.c_str())) {
                    if (levels_.size() > 1) levels_[levels_.size() - 2].removedAny = true;
                } else {
                    fail(now == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_ACCESS_DENIED);
                }
                levels_.pop_back();
                ++done;
                continue;
            }
            level.find = FindFirstFileExW((level.dir / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                          nullptr, FIND_FIRST_EX_LARGE_FETCH);
            listed = level.find != INVALID_HANDLE_VALUE;
        } else {
            listed = level.find != INVALID_HANDLE_VALUE && FindNextFileW(level.find, &found);
        }
        if (!listed) {
            leaveLevel();
            ++done;
            continue;
        }
        const wchar_t* name = found.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        ++done;
        std::filesystem::path path = level.dir / name;
        const DWORD attributes = found.dwFileAttributes;
        if (IsFolder(attributes) && !IsLink(attributes)) {
            if (levels_.size() <= kDeepestFolder) {
                levels_.push_back({std::move(path)});
            } else {
                fail(ERROR_ACCESS_DENIED);
            }
            continue;
        }
        // A link to a folder goes as a folder does; what it leads to stays.
        BOOL removed = IsFolder(attributes) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
        if (!removed && IsFolder(attributes)) removed = DeleteFileW(path.c_str());
        if (removed) {
            level.removedAny = true;
        } else {
            fail(GetLastError());
        }
    }
    return levels_.empty();
}

}  // namespace tervalon::windows_layer
