#pragma once
// Per-user option values in $XDG_CONFIG_HOME/<app>/settings.ini, one INI
// section per settings section.

#include <filesystem>
#include <optional>

#include "platform/settings_store.h"

namespace tervalon::linux_layer {

class SettingsFileStore : public SettingsStore {
public:
    Text getSetting(const Text& appName, const Text& section, const Text& key, const Text& defaultValue) override;
    Status saveSetting(const Text& appName, const Text& section, const Text& key, const Text& value) override;

    // <config>/<appName>/settings.ini; none for a name that is not a plain
    // folder name.
    static std::optional<std::filesystem::path> FileFor(const Text& appName);
};

}  // namespace tervalon::linux_layer
