/*
 * Per-user folders are worked out afresh at each call, with nothing cached, so a changed
 * environment variable shows in the next answer.
 */
#include "platform/linux/files/xdg_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tervalon::linux_layer {

namespace {
// An empty path stands for unset, empty and relative alike; callers test empty() to choose their
// fallback.
std::filesystem::path FromEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v != '/') return {};  // relative values are ignored, as the rules say
    return v;
}
}  // namespace

std::filesystem::path HomeDir() {
    if (auto home = FromEnv("HOME"); !home.empty()) return home;
    // The entry lies in storage a later getpwuid may overwrite, so pw_dir is copied into the
    // result here.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return pw->pw_dir;
    return "/";
}

std::filesystem::path ConfigHome() {
    auto p = FromEnv("XDG_CONFIG_HOME");
    return p.empty() ? HomeDir() / ".config" : p;
}

std::filesystem::path CacheHome() {
    auto p = FromEnv("XDG_CACHE_HOME");
    return p.empty() ? HomeDir() / ".cache" : p;
}

std::filesystem::path RuntimeDir() {
    return FromEnv("XDG_RUNTIME_DIR");
}

std::filesystem::path TervalonConfigDir() {
    return ConfigHome() / "Tervalon";
}

}  // namespace tervalon::linux_layer
