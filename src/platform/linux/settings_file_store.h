#pragma once
// Per-user option values in $XDG_CONFIG_HOME/<app>/settings.ini, one INI
// section per settings section.

#include "platform/settings_store.h"

namespace tervalon::linux_layer {

class SettingsFileStore : public SettingsStore {
public:
    Text getSetting(const Text& appName, const Text& section, const Text& key, const Text& defaultValue) override;
    Status saveSetting(const Text& appName, const Text& section, const Text& key, const Text& value) override;
};

}  // namespace tervalon::linux_layer
