#pragma once
// Per-user option values, by application name, section and key.

#include "platform/result.h"
#include "platform/text.h"

namespace tervalon {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual Text getSetting(const Text& appName, const Text& section, const Text& key, const Text& defaultValue) = 0;
    virtual Status saveSetting(const Text& appName, const Text& section, const Text& key, const Text& value) = 0;
};

}  // namespace tervalon
