#pragma once
// Folders the program makes for itself in the user's space.

#include <filesystem>
#include <system_error>

namespace tervalon::linux_layer {

// Makes the folder and any missing folder above it, each new one readable by
// its owner only, as the XDG rules ask. Folders that exist are left as they
// are.
std::error_code MakeFolders(const std::filesystem::path& folder);

// MakeFolders, and then the folder must be a real folder (no link) of the
// user running us that no one else can write to; read and search rights of
// others are taken away. A folder that fails is refused (EPERM), since
// another user could have planted it or what is in it.
std::error_code MakePrivateFolder(const std::filesystem::path& folder);

}  // namespace tervalon::linux_layer
