#include "platform/linux/profiles/posix_folder_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/url_cache.h"

namespace tervalon::linux_layer {

namespace {

// Folders deeper than this inside a cache folder are none of the browser's;
// it also bounds the descriptors held open.
constexpr std::size_t kDeepestFolder = 32;
// A folder whose listing missed names removed beside it is read again, a few times at most.
constexpr int kMostPasses = 3;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::uint32_t CacheErrorOf(int error) {
    return error == EBUSY || error == ETXTBSY ? kErrorSharingViolationCache : kErrorAccessDeniedCache;
}

}  // namespace

PosixFolderRemoval::PosixFolderRemoval(std::filesystem::path dir) : top_(std::move(dir)) {}

PosixFolderRemoval::~PosixFolderRemoval() {
    for (Level& level : levels_) closedir(level.dir);
}

void PosixFolderRemoval::fail(int error) {
    if (error != ENOENT && error_ == 0) error_ = CacheErrorOf(error);
}

void PosixFolderRemoval::leaveLevel() {
    Level& level = levels_.back();
    const bool top = levels_.size() == 1;
    const int parent = top ? AT_FDCWD : dirfd(levels_[levels_.size() - 2].dir);
    if (unlinkat(parent, level.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        // Names can be missed by a listing that removes as it reads: read it
        // again while that still removes something. What cannot go stays.
        if ((errno == ENOTEMPTY || errno == EEXIST) && level.removedAny && level.passes < kMostPasses) {
            rewinddir(level.dir);
            level.removedAny = false;
            ++level.passes;
            return;
        }
        fail(errno);
    } else if (!top) {
        levels_[levels_.size() - 2].removedAny = true;
    }
    closedir(level.dir);
    levels_.pop_back();
}

bool PosixFolderRemoval::removeSome(std::size_t most) {
    if (!started_) {
        started_ = true;
        // A link or a file in the folder's place is not ours to remove.
        const int fd = ::open(top_.c_str(), kFolderFlags);
        if (fd < 0) {
            fail(errno);
            return true;
        }
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            fail(errno);
            ::close(fd);
            return true;
        }
        levels_.push_back({dir, top_.string()});
    }
    std::size_t done = 0;
    while (done < most && !levels_.empty()) {
        Level& level = levels_.back();
        const dirent* entry = readdir(level.dir);
        if (entry == nullptr) {
            leaveLevel();
            ++done;
            continue;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const int at = dirfd(level.dir);
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        ++done;
        if (folder) {
            if (levels_.size() > kDeepestFolder) {
                fail(EACCES);
                continue;
            }
            const int fd = ::openat(at, name, kFolderFlags);
            if (fd < 0) {
                // Turned into a link or a file since it was listed: that goes as itself.
                if (errno != ELOOP && errno != ENOTDIR) {
                    fail(errno);
                } else if (::unlinkat(at, name, 0) == 0) {
                    level.removedAny = true;
                } else {
                    fail(errno);
                }
                continue;
            }
            DIR* dir = fdopendir(fd);
            if (dir == nullptr) {
                fail(errno);
                ::close(fd);
                continue;
            }
            std::string child = name;
            levels_.push_back({dir, std::move(child)});
            continue;
        }
        if (::unlinkat(at, name, 0) == 0) {
            level.removedAny = true;
        } else {
            fail(errno);
        }
    }
    return levels_.empty();
}

}  // namespace tervalon::linux_layer
