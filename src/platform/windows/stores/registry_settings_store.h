#pragma once
// Per-user option values in the current user's registry: one string value
// per key under HKEY_CURRENT_USER\Software\<application>\<section>.

#include <optional>

#include "platform/settings_store.h"

namespace tervalon::windows_layer {

class RegistrySettingsStore : public SettingsStore {
public:
    Text getSetting(const Text& appName, const Text& section, const Text& key, const Text& defaultValue) override;
    Status saveSetting(const Text& appName, const Text& section, const Text& key, const Text& value) override;

    // Software\<appName>\<section>; none when either is not a single key
    // name (empty, or holding a backslash or a NUL), so that no name reaches
    // another program's key.
    static std::optional<Text> KeyPathFor(const Text& appName, const Text& section);
};

}  // namespace tervalon::windows_layer
