#pragma once
// What the companion asks of the system about processes and users (whose a
// process is: user_sid.h): who started it, what it runs, and the per-user
// name and access rule of the pipe where the native hosts meet Tervalon.

#include <windows.h>

#include <string>

#include "platform/windows/user_sid.h"

namespace tervalon::windows_layer {

// The pipe of this user: its name carries the user's SID, so that users of
// one machine never meet at one name.
std::wstring CompanionPipeName(const UserSid& user);

// A security descriptor whose DACL grants this user alone, and nobody else,
// access to what it is given to.
class OwnerOnlySecurity {
public:
    explicit OwnerOnlySecurity(const UserSid& user);
    ~OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    bool valid() const { return descriptor_ != nullptr; }
    SECURITY_ATTRIBUTES* attributes() { return valid() ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// The process that started `pid`, as the system recorded it, when that
// process still runs and began before it (a process id is reused once its
// process has gone); 0 when there is none. Chromium-family browsers may
// start a native host through cmd.exe: that shell is looked through.
DWORD BrowserParentOf(DWORD pid);
// The parent process as the system recorded it, 0 when unknown.
DWORD RecordedParentOf(DWORD pid);
// The file name of what the process runs ("tervalon.exe"), in lower case;
// empty when it cannot be read.
std::wstring ProcessImageName(DWORD pid);
// Whether the process is known to have ended.
bool ProcessEnded(DWORD pid);

}  // namespace tervalon::windows_layer
