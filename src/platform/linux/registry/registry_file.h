#pragma once
// The current user's registry on Linux: keys and values kept in one text
// file, $XDG_CONFIG_HOME/Tervalon/registry.reg, in the registry editor's
// export format (UTF-8, CR LF), so a person can read and edit it.
//
// - Every change rewrites the whole file atomically, under a lock on its
//   folder, after reading the file again when it changed since it was last
//   read: two instances add to each other's changes instead of overwriting
//   them. Unreadable lines of a hand-edited file are skipped.
// - Key paths and value names compare without regard to ASCII letter case
//   and keep the spelling they were created with.
// - Handles are small numbers, never reused. A key opened for reading only
//   refuses changes (5); one opened for writing only refuses reads (5).
// - The Run key, Software\Microsoft\Windows\CurrentVersion\Run, and the keys
//   above it always exist, so a fresh user can open it for writing; it is
//   written to the file with its first value. Its string values are also the
//   desktop's autostart entries: setting value N writes
//   $XDG_CONFIG_HOME/autostart/N.desktop, deleting it (or setting another
//   type) removes that file. A name that could reach outside that folder
//   or cannot be a file name ("/", "..", NUL, too long) is refused with 5;
//   the default value (no name) is kept but has no entry. Entries are never
//   read back into the key.
// - A key path can be mounted: a VirtualRegistryKey then answers for it.
// - Names with control characters, or text UTF-8 cannot carry, are refused
//   with 87: the file could not give them back.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/registry/registry_text.h"
#include "platform/linux/registry/virtual_registry_key.h"
#include "platform/registry.h"

namespace tervalon::linux_layer {

// Result codes of the registry beyond those the program names.
inline constexpr std::int32_t kErrorAccessDenied = 5;
inline constexpr std::int32_t kErrorInvalidHandle = 6;
inline constexpr std::int32_t kErrorInvalidParameter = 87;
inline constexpr std::int32_t kErrorCantWrite = 1013;
inline constexpr std::int32_t kErrorKeyDeleted = 1018;

class RegistryFile : public Registry {
public:
    // <config>/Tervalon/registry.reg and <config>/autostart, as they are now.
    RegistryFile();
    RegistryFile(std::filesystem::path file, std::filesystem::path autostartFolder);

    // Lets key answer for path (under the current user) from now on.
    void mount(const Text& path, std::unique_ptr<VirtualRegistryKey> key);

    std::int32_t openKey(RegKey root, const Text& subKey, std::uint32_t access, RegKey& key) override;
    std::int32_t createKey(RegKey root, const Text& subKey, RegKey& key) override;
    std::int32_t closeKey(RegKey key) override;
    std::int32_t setValue(RegKey key, const Text& name, std::uint32_t type,
                          const std::vector<std::uint8_t>& data) override;
    std::int32_t deleteValue(RegKey key, const Text& name) override;
    std::int32_t enumValue(RegKey key, std::uint32_t index, Text& name, std::uint32_t& nameLength) override;
    std::int32_t queryValue(RegKey key, const Text& name, std::uint32_t& type, std::vector<std::uint8_t>* data,
                            std::uint32_t& size) override;

    const std::filesystem::path& file() const { return file_; }

private:
    // Keys by their case-folded path.
    using Keys = std::map<Text, RegistryKeyText>;
    struct Handle {
        Text folded;
        Text path;  // as the caller spelled it, for keys created by a first value
        std::uint32_t access = 0;
        VirtualRegistryKey* mounted = nullptr;
    };
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedNs = 0;
        long long changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    class FolderLock;

    std::int32_t open(RegKey root, const Text& subKey, std::uint32_t access, bool create, RegKey& key);
    const Handle* handle(RegKey key) const;
    // The key's values; null when the key is gone (or never was written and
    // is one that always exists).
    const RegistryKeyText* keyOf(const Handle& h) const;
    bool exists(const Text& folded) const;
    void refresh();
    Stamp stampNow() const;
    // Writes the keys; on success they become the current ones.
    std::int32_t save(Keys keys);
    // Applies edit to the keys as they are on disk, under the lock, and
    // writes them; the handle's key is made when missing and create is set.
    std::int32_t change(const Handle& h, const std::function<std::int32_t(Keys&)>& edit, bool create = false);
    std::int32_t mirrorRunValue(const Text& name, const RegistryValue* value);

    std::filesystem::path file_;
    std::filesystem::path autostart_;
    Keys keys_;
    Stamp stamp_;
    std::map<Text, std::unique_ptr<VirtualRegistryKey>> mounts_;
    std::map<RegKey, Handle> handles_;
    RegKey nextHandle_ = 1;
};

}  // namespace tervalon::linux_layer
