#pragma once
// Reading a file whole, for files that anyone may have put in place: only a
// regular file is read, and opening never waits (a FIFO or a device in the
// file's place would otherwise hold the caller until someone writes to it).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tervalon::linux_layer {

// The file's bytes, or nothing with the reason: ENOENT when it is missing,
// EINVAL when it is no regular file, EFBIG when it holds more than maxBytes.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::error_code& error);

}  // namespace tervalon::linux_layer
