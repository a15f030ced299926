#include "platform/linux/files/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tervalon::linux_layer {

namespace {

constexpr std::size_t kUniqueSuffixLength = 6;  // the XXXXXX of mkostemp

std::error_code LastError() {
    return {errno, std::generic_category()};
}

// Temporary files are hidden and named after the file they replace, so a
// writer can recognise the ones a killed writer left behind.
std::string TempPrefix(const std::filesystem::path& path) {
    return "." + path.filename().string() + ".";
}

bool IsTempOf(const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + kUniqueSuffixLength && name.compare(0, prefix.size(), prefix) == 0;
}

// A writer holds a lock on its temporary file until it has renamed it, and
// the lock dies with the process. A temporary file that can be locked
// therefore belongs to a writer that was killed, and is removed; without
// this every crash while saving would leave one more file in the folder.
void RemoveLeftoverTempFiles(const std::filesystem::path& folder, const std::string& prefix) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTempOf(name, prefix)) continue;
        const int fd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            unlinkat(dirfd(dir), name.c_str(), 0);
        }
        close(fd);
    }
    closedir(dir);
}

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The rename is only durable once the folder itself is flushed.
std::error_code SyncFolder(const std::filesystem::path& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LastError();
    std::error_code ec;
    if (fsync(fd) != 0 && errno != EINVAL) ec = LastError();  // some file systems cannot sync a folder
    close(fd);
    return ec;
}

}  // namespace

std::error_code WriteFileAtomically(const std::filesystem::path& path, std::string_view content) {
    if (path.filename().empty()) return std::make_error_code(std::errc::is_a_directory);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = TempPrefix(path);
    RemoveLeftoverTempFiles(folder, prefix);

    std::string temp = (folder / prefix).string() + std::string(kUniqueSuffixLength, 'X');
    const int fd = mkostemp(temp.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) return LastError();

    auto fail = [&](std::error_code ec) {
        close(fd);
        unlink(temp.c_str());
        return ec;
    };
    if (flock(fd, LOCK_EX) != 0) return fail(LastError());
    struct stat old {};
    if (stat(path.c_str(), &old) == 0) {
        if (fchmod(fd, old.st_mode & 07777) != 0) return fail(LastError());
    } else if (errno != ENOENT) {
        return fail(LastError());
    }
    if (!WriteAll(fd, content) || fsync(fd) != 0) return fail(LastError());
    if (rename(temp.c_str(), path.c_str()) != 0) return fail(LastError());
    // The new file is in place and flushed; the lock goes with the close.
    close(fd);
    return SyncFolder(folder);
}

}  // namespace tervalon::linux_layer
