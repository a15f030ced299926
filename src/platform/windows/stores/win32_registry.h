#pragma once
// The current user's registry through advapi32's "A" calls.
//
// - The port's key handles are small numbers, never reused, each standing
//   for one open key; the only root is the current user's hive. Keys still
//   open when the layer ends are closed then.
// - Key paths and value names the system code page cannot hold exactly are
//   refused (ERROR_NO_UNICODE_TRANSLATION) rather than turned into the name
//   of another key or value.
// - A string value set in the Run key is a command line that the shell
//   starts at logon: a program path is stored in quotation marks, so that a
//   path with blanks cannot start another program ("C:\Program.exe").

#include <windows.h>

#include <map>

#include "platform/registry.h"

namespace tervalon::windows_layer {

// The Run key of the current user, below its hive.
inline constexpr char16_t kRunKeyPath[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The data of a string value for the Run key: a path in quotation marks,
// with its NUL; data already quoted, or empty, stays as it is.
std::vector<std::uint8_t> QuotedCommand(const std::vector<std::uint8_t>& data);

class Win32Registry : public Registry {
public:
    Win32Registry() = default;
    ~Win32Registry() override;
    Win32Registry(const Win32Registry&) = delete;
    Win32Registry& operator=(const Win32Registry&) = delete;

    std::int32_t openKey(RegKey root, const Text& subKey, std::uint32_t access, RegKey& key) override;
    std::int32_t createKey(RegKey root, const Text& subKey, RegKey& key) override;
    std::int32_t closeKey(RegKey key) override;
    std::int32_t setValue(RegKey key, const Text& name, std::uint32_t type,
                          const std::vector<std::uint8_t>& data) override;
    std::int32_t deleteValue(RegKey key, const Text& name) override;
    std::int32_t enumValue(RegKey key, std::uint32_t index, Text& name, std::uint32_t& nameLength) override;
    std::int32_t queryValue(RegKey key, const Text& name, std::uint32_t& type, std::vector<std::uint8_t>* data,
                            std::uint32_t& size) override;

private:
    struct OpenKey {
        HKEY hkey;
        bool run;  // the Run key of the current user
    };
    template <class Open>
    std::int32_t open(RegKey root, const Text& subKey, RegKey& key, Open&& call);
    const OpenKey* find(RegKey key) const;

    std::map<RegKey, OpenKey> keys_;
    RegKey nextKey_ = 1;
};

}  // namespace tervalon::windows_layer
