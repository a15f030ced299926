#pragma once
// Replacing a file whole: the new content goes to a temporary file in the
// same folder, is flushed to disk, and is renamed over the old file, so a
// crash leaves the old or the new file, never half of one.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tervalon::linux_layer {

// Writes content to path atomically. A new file is readable by its owner
// only; an existing file keeps its permissions. Returns the error, if any.
std::error_code WriteFileAtomically(const std::filesystem::path& path, std::string_view content);

}  // namespace tervalon::linux_layer
