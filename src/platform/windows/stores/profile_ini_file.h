#pragma once
// The INI profile functions of kernel32 ("A" forms) on real files.
//
// - A section is read whole, however large, and handed to the caller by the
//   rule of the section read: what fits of its lines, cut short, and two
//   NULs when the caller's buffer is too small.
// - Writes never touch the file itself: they go to a working copy beside it,
//   which then replaces the file in one step, so a crash leaves the old file
//   or the new one. Within an update group the copy takes every write and
//   replaces the file at commit; a single write is a group of its own. A
//   file that exists but cannot be read is never written over.
// - Names, keys and values that would change the shape of the file are
//   refused by the port's rule (platform/ini_profile.h; a CR ends a line
//   here), as are names and paths the system code page cannot hold exactly.

#include <map>
#include <string>

#include "platform/ini_profile.h"

namespace tervalon::windows_layer {

class ProfileIniFile : public IniProfile {
public:
    ProfileIniFile() = default;
    ~ProfileIniFile() override;
    ProfileIniFile(const ProfileIniFile&) = delete;
    ProfileIniFile& operator=(const ProfileIniFile&) = delete;

    std::int32_t getSection(const Text& section, Text& buffer, const Text& path) override;
    Status writeSection(const Text& section, const std::optional<Text>& text, const Text& path) override;
    Status writeString(const Text& section, const Text& key, const Text& value, const Text& path) override;
    void beginUpdate(const Text& path) override;
    Status commitUpdate(const Text& path) override;

private:
    struct Group {
        Text file;
        Text working;             // the copy the writes go to
        std::string workingAnsi;  // its path for the "A" calls
        std::uint32_t error = 0;  // why there is no copy
    };
    static Group Open(const Text& path);
    static Status Commit(Group& group);
    static void Discard(Group& group);
    template <class Write>
    Status write(const Text& path, Write&& call);

    std::map<Text, Group> groups_;
};

}  // namespace tervalon::windows_layer
