#pragma once
// The registry file's text: the registry editor's export format, so that a
// person can read and edit it. Keys appear as "[HKEY_CURRENT_USER\path]",
// each followed by its values: "name"="text", "name"=dword:0000000a,
// "name"=hex:ff,00 (binary), "name"=hex(N):.. (any other type, N in hex),
// and @= for the default value. The text is UTF-8 with CR LF line ends.

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/registry/virtual_registry_key.h"

namespace tervalon::linux_layer {

using RegistryValue = VirtualRegistryKey::Value;

struct RegistryKeyText {
    Text path;  // under HKEY_CURRENT_USER; empty for the root itself
    std::vector<RegistryValue> values;
};

inline constexpr std::string_view kRegistryFileHeader = "Windows Registry Editor Version 5.00";

// The whole file for these keys, in the order given.
std::string FormatRegistryFile(const std::vector<RegistryKeyText>& keys);

// The keys of a file in file order (a key may appear twice when a person
// wrote it twice). Lines that cannot be read are skipped, as are keys of
// other roots and the editor's deletion forms.
std::vector<RegistryKeyText> ParseRegistryFile(std::string_view text);

// Whether a name or key path can be written to the file and read back as it
// was: no control characters, nothing that UTF-8 cannot carry.
bool IsWritableName(TextView name);

}  // namespace tervalon::linux_layer
