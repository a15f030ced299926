/*
 * Creates chains of folders with owner-only rights and, for a private folder, checks afterwards
 * what really stands at the path, since a name that already exists passes the creation step.
 */
#include "platform/linux/files/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tervalon::linux_layer {

std::error_code MakeFolders(const std::filesystem::path& folder) {
    std::filesystem::path built;
    for (const auto& part : folder) {
        built /= part;
        if (mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    }
    return {};
}

std::error_code MakePrivateFolder(const std::filesystem::path& folder) {
    if (auto ec = MakeFolders(folder)) return ec;
    struct stat st {};
    // lstat does not follow a link at the end of the path, so a link fails the S_ISDIR test below.
    if (lstat(folder.c_str(), &st) != 0) return {errno, std::generic_category()};
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::make_error_code(std::errc::operation_not_permitted);
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), st.st_mode & 0700) != 0)
        return {errno, std::generic_category()};
    return {};
}

}  // namespace tervalon::linux_layer
