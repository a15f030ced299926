#pragma once
// A user's security identifier: whose a process is, for the companion's pipe
// and for the profile cleaner's check of whose a profile folder is.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace tervalon::windows_layer {

class UserSid {
public:
    // The user the process runs as; nullopt when its token cannot be read.
    static std::optional<UserSid> OfProcess(HANDLE process);
    static std::optional<UserSid> OfProcessId(DWORD pid);
    static std::optional<UserSid> Current() { return OfProcess(GetCurrentProcess()); }
    // From its text form ("S-1-5-21-..."); for tests.
    static std::optional<UserSid> FromText(const std::wstring& text);

    PSID get() const { return const_cast<BYTE*>(bytes_.data()); }
    const std::wstring& text() const { return text_; }
    bool operator==(const UserSid& other) const;

private:
    std::vector<BYTE> bytes_;
    std::wstring text_;
};

}  // namespace tervalon::windows_layer
