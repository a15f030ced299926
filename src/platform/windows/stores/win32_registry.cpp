#include "platform/windows/stores/win32_registry.h"

#include <algorithm>

#include "platform/windows/ansi_text.h"

namespace tervalon::windows_layer {

namespace {

std::int32_t Code(LONG result) {
    return static_cast<std::int32_t>(result);
}

}  // namespace

std::vector<std::uint8_t> QuotedCommand(const std::vector<std::uint8_t>& data) {
    const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
    if (end == data.begin() || *data.begin() == '"') return data;
    std::vector<std::uint8_t> quoted{'"'};
    quoted.insert(quoted.end(), data.begin(), end);
    quoted.push_back('"');
    quoted.push_back(0);
    return quoted;
}

Win32Registry::~Win32Registry() {
    for (auto& [id, key] : keys_) RegCloseKey(key.hkey);
}

template <class Open>
std::int32_t Win32Registry::open(RegKey root, const Text& subKey, RegKey& key, Open&& call) {
    if (root != kHkeyCurrentUser) return ERROR_INVALID_HANDLE;
    const auto path = ExactAnsi(subKey);
    if (!path) return ERROR_NO_UNICODE_TRANSLATION;
    HKEY hkey = nullptr;
    const LONG result = call(path->c_str(), &hkey);
    if (result != ERROR_SUCCESS) return Code(result);
    key = nextKey_++;
    keys_.emplace(key, OpenKey{hkey, EqualNoCase(subKey, kRunKeyPath)});
    return ERROR_SUCCESS;
}

std::int32_t Win32Registry::openKey(RegKey root, const Text& subKey, std::uint32_t access, RegKey& key) {
    return open(root, subKey, key,
                [&](const char* path, HKEY* hkey) { return RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, access, hkey); });
}

std::int32_t Win32Registry::createKey(RegKey root, const Text& subKey, RegKey& key) {
    return open(root, subKey, key,
                [&](const char* path, HKEY* hkey) { return RegCreateKeyA(HKEY_CURRENT_USER, path, hkey); });
}

const Win32Registry::OpenKey* Win32Registry::find(RegKey key) const {
    const auto k = keys_.find(key);
    return k == keys_.end() ? nullptr : &k->second;
}

std::int32_t Win32Registry::closeKey(RegKey key) {
    const OpenKey* k = find(key);
    if (!k) return ERROR_INVALID_HANDLE;
    const LONG result = RegCloseKey(k->hkey);
    keys_.erase(key);
    return Code(result);
}

std::int32_t Win32Registry::setValue(RegKey key, const Text& name, std::uint32_t type,
                                     const std::vector<std::uint8_t>& data) {
    const OpenKey* k = find(key);
    if (!k) return ERROR_INVALID_HANDLE;
    const auto n = ExactAnsi(name);
    if (!n) return ERROR_NO_UNICODE_TRANSLATION;
    const std::vector<std::uint8_t> stored = k->run && type == REG_SZ ? QuotedCommand(data) : data;
    if (stored.size() > MAXDWORD) return ERROR_INVALID_PARAMETER;
    return Code(RegSetValueExA(k->hkey, n->c_str(), 0, type, stored.data(), static_cast<DWORD>(stored.size())));
}

std::int32_t Win32Registry::deleteValue(RegKey key, const Text& name) {
    const OpenKey* k = find(key);
    if (!k) return ERROR_INVALID_HANDLE;
    const auto n = ExactAnsi(name);
    if (!n) return ERROR_NO_UNICODE_TRANSLATION;
    return Code(RegDeleteValueA(k->hkey, n->c_str()));
}

std::int32_t Win32Registry::enumValue(RegKey key, std::uint32_t index, Text& name, std::uint32_t& nameLength) {
    const OpenKey* k = find(key);
    if (!k) return ERROR_INVALID_HANDLE;
    // The length counts bytes of the code page, the NUL's room included.
    std::string buffer(std::max<std::uint32_t>(nameLength, 1), '\0');
    DWORD length = nameLength;
    const LONG result = RegEnumValueA(k->hkey, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS) return Code(result);
    name = FromAnsi(std::string_view(buffer.data(), std::min<std::size_t>(length, buffer.size())));
    nameLength = static_cast<std::uint32_t>(name.size());
    return ERROR_SUCCESS;
}

std::int32_t Win32Registry::queryValue(RegKey key, const Text& name, std::uint32_t& type,
                                       std::vector<std::uint8_t>* data, std::uint32_t& size) {
    const OpenKey* k = find(key);
    if (!k) return ERROR_INVALID_HANDLE;
    const auto n = ExactAnsi(name);
    if (!n) return ERROR_NO_UNICODE_TRANSLATION;
    DWORD valueType = REG_NONE;
    DWORD length = data ? size : 0;
    if (data) data->resize(size);
    const LONG result =
        RegQueryValueExA(k->hkey, n->c_str(), nullptr, &valueType, data ? data->data() : nullptr, &length);
    if (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
        type = valueType;
        size = length;
    }
    if (result == ERROR_SUCCESS && data) data->resize(std::min<std::size_t>(length, data->size()));
    return Code(result);
}

}  // namespace tervalon::windows_layer
