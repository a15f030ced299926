#include "privacy/module_registry.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tervalon::ModuleRegistry {

Text ReadRegistryValue(Registry& registry, Application& app, RegKey key, const Text& valueName) {
    std::uint32_t type = kRegNone;
    std::uint32_t size = 0;
    if (registry.queryValue(key, valueName, type, nullptr, size) != kErrorSuccess) return {};
    if (type == kRegSz) {
        std::vector<std::uint8_t> data(size, 0);
        if (registry.queryValue(key, valueName, type, &data, size) != kErrorSuccess) return {};
        data.resize(std::min<std::size_t>(data.size(), size));
        const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
        return app.fromAnsi(std::string(data.begin(), end));
    }
    if (type == kRegBinary) {
        std::vector<std::uint8_t> data(size, 0);
        if (registry.queryValue(key, valueName, type, &data, size) != kErrorSuccess) return {};
        data.resize(std::min<std::size_t>(data.size(), size));
        const std::uint16_t low = data.size() > 0 ? data[0] : 0;
        const std::uint16_t high = data.size() > 1 ? data[1] : 0;
        return decimal(static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8))));
    }
    return {};
}

std::int32_t DeleteRegistryValue(Registry& registry, RegKey root, const Text& subKey, const Text& valueName) {
    RegKey key = 0;
    const std::int32_t opened = registry.createKey(root, subKey, key);
    const std::int32_t deleted = registry.deleteValue(key, valueName);
    (void)registry.closeKey(key);
    return opened != kErrorSuccess ? opened : deleted;
}

}  // namespace tervalon::ModuleRegistry
