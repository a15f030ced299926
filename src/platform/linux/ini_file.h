#pragma once
// The INI profile functions on real files (UTF-8 text, CR LF line ends).

#include <filesystem>
#include <map>

#include "platform/ini_profile.h"

namespace tervalon::linux_layer {

class IniFile : public IniProfile {
public:
    std::int32_t getSection(const Text& section, Text& buffer, const Text& path) override;
    Status writeSection(const Text& section, const std::optional<Text>& text, const Text& path) override;
    Status writeString(const Text& section, const Text& key, const Text& value, const Text& path) override;
    void beginUpdate(const Text& path) override;
    Status commitUpdate(const Text& path) override;
};

}  // namespace tervalon::linux_layer
