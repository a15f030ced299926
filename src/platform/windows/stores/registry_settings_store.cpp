#include "platform/windows/stores/registry_settings_store.h"

#include <windows.h>

#include "platform/windows/ansi_text.h"

namespace tervalon::windows_layer {

namespace {

// An option value is a few characters; anything larger is not one of ours.
constexpr DWORD kLargestValueBytes = 64 * 1024;

bool IsKeyName(const Text& name) {
    return !name.empty() && name.find_first_of(TextView(u"\\\0", 2)) == Text::npos;
}

class Key {
public:
    ~Key() {
        if (hkey_) RegCloseKey(hkey_);
    }
    HKEY* out() { return &hkey_; }
    HKEY get() const { return hkey_; }

private:
    HKEY hkey_ = nullptr;
};

}  // namespace

std::optional<Text> RegistrySettingsStore::KeyPathFor(const Text& appName, const Text& section) {
    if (!IsKeyName(appName) || !IsKeyName(section)) return std::nullopt;
    return u"Software\\" + appName + u"\\" + section;
}

Text RegistrySettingsStore::getSetting(const Text& appName, const Text& section, const Text& key,
                                       const Text& defaultValue) {
    const auto path = KeyPathFor(appName, section);
    if (!path || key.find(u'\0') != Text::npos) return defaultValue;
    Key k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(*path), 0, KEY_QUERY_VALUE, k.out()) != ERROR_SUCCESS) {
        return defaultValue;
    }
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    if (RegQueryValueExW(k.get(), Wide(key), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ ||
        bytes > kLargestValueBytes) {
        return defaultValue;
    }
    Text value(bytes / sizeof(char16_t) + 1, u'\0');
    bytes = static_cast<DWORD>((value.size() - 1) * sizeof(char16_t));
    if (RegQueryValueExW(k.get(), Wide(key), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return defaultValue;
    }
    // The data need not end with a NUL, nor end at the first one.
    value.resize(bytes / sizeof(char16_t));
    return value.substr(0, value.find(u'\0'));
}

Status RegistrySettingsStore::saveSetting(const Text& appName, const Text& section, const Text& key,
                                          const Text& value) {
    const auto path = KeyPathFor(appName, section);
    if (!path || key.find(u'\0') != Text::npos || value.find(u'\0') != Text::npos) {
        return Failure{ERROR_INVALID_PARAMETER};
    }
    // What could not be read back is not written.
    if (value.size() >= kLargestValueBytes / sizeof(char16_t)) return Failure{ERROR_INVALID_PARAMETER};
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
    Key k;
    LONG result =
        RegCreateKeyExW(HKEY_CURRENT_USER, Wide(*path), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.out(), nullptr);
    if (result == ERROR_SUCCESS) {
        result = RegSetValueExW(k.get(), Wide(key), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
    }
    if (result != ERROR_SUCCESS) return Failure{static_cast<std::int32_t>(result)};
    return Status::success();
}

}  // namespace tervalon::windows_layer
