#pragma once
// Where per-user files live, after the XDG base directory rules.

#include <filesystem>

namespace tervalon::linux_layer {

// $HOME when set to an absolute path, else the home folder of the user's
// account, else "/". A relative $HOME would make every path depend on the
// current folder.
std::filesystem::path HomeDir();
// $XDG_CONFIG_HOME when set to an absolute path, else ~/.config.
std::filesystem::path ConfigHome();
// $XDG_CACHE_HOME when set to an absolute path, else ~/.cache.
std::filesystem::path CacheHome();
// $XDG_RUNTIME_DIR when set to an absolute path; empty when not.
std::filesystem::path RuntimeDir();
// The program's own folder under the config home: <config>/Tervalon.
std::filesystem::path TervalonConfigDir();

}  // namespace tervalon::linux_layer
