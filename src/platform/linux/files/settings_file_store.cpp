/*
 * Keeps each application's options in an INI file of its own under the config home. Reads and
 * writes both get their path from FileFor, then pass it to a short-lived IniFile, so no state
 * stays here between calls.
 */
#include "platform/linux/files/settings_file_store.h"

#include <cerrno>

#include "platform/linux/files/folders.h"
#include "platform/linux/files/ini_file.h"
#include "platform/linux/files/xdg_paths.h"

namespace tervalon::linux_layer {

namespace {

constexpr char kFileName[] = "settings.ini";

Text AsText(const std::filesystem::path& p) {
    return fromUtf8(p.string());
}

}  // namespace

std::optional<std::filesystem::path> SettingsFileStore::FileFor(const Text& appName) {
    // The name becomes one folder: it must not climb out of the config home.
    const std::string name = toUtf8(appName);
    // The explicit length 2 makes the NUL part of the search set; a plain literal would end at the
    // slash. So "a/b" is refused, while "App" gives <config>/App/settings.ini.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != name.npos) {
        return std::nullopt;
    }
    return ConfigHome() / name / kFileName;
}

Text SettingsFileStore::getSetting(const Text& appName, const Text& section, const Text& key,
                                   const Text& defaultValue) {
    const auto file = FileFor(appName);
    if (!file) return defaultValue;
    IniFile ini(IniFile::Location::AsGiven);
    auto value = ini.readString(section, key, AsText(*file));
    // A key that is present but empty gives its empty value, not the default.
    return value ? *value : defaultValue;
}

Status SettingsFileStore::saveSetting(const Text& appName, const Text& section, const Text& key, const Text& value) {
    const auto file = FileFor(appName);
    if (!file) return Failure{EINVAL};
    // The folder must exist before writeString can create the file in it.
    if (const auto ec = MakeFolders(file->parent_path())) return Failure{ec.value()};
    IniFile ini(IniFile::Location::AsGiven);
    return ini.writeString(section, key, value, AsText(*file));
}

}  // namespace tervalon::linux_layer
