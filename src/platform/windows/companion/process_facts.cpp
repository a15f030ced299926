/*
 * Answers questions about processes from their ids, and builds the pipe's per-user name and access
 * rule. BrowserParentOf() joins the others: it takes the recorded parent from a snapshot, compares
 * start times, and checks that the parent still runs and whether it is a shell. Handles are opened
 * anew for each question and closed before it returns, so nothing keeps an id from being reused
 * between two calls.
 */
#include "platform/windows/companion/process_facts.h"

#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <optional>

namespace tervalon::windows_layer {

namespace {

// Closes on every way out. Both values are tested because OpenProcess fails with null and
// CreateToolhelp32Snapshot with INVALID_HANDLE_VALUE.
struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

// When the process began, or nullopt when it cannot be read.
std::optional<ULONGLONG> StartOf(DWORD pid) {
    Handle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
    if (!process.h) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.h, &created, &exited, &kernel, &user)) return std::nullopt;
    // The two halves make one count of 100 ns units, so start times can be compared as plain
    // numbers.
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::wstring Lower(std::wstring s) {
    std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return s;
}

}  // namespace

std::wstring CompanionPipeName(const UserSid& user) {
    return L"\\\\.\\pipe\\Tervalon.companion." + user.text();
}

OwnerOnlySecurity::OwnerOnlySecurity(const UserSid& user) {
    // Protected (no inherited entries), one entry: all access for the user.
    const std::wstring sddl = L"D:P(A;;GA;;;" + user.text() + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
        // Null is what valid() reads as failure, and it keeps the destructor from freeing
        // anything.
        descriptor_ = nullptr;
        return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
    if (descriptor_) LocalFree(descriptor_);
}

DWORD RecordedParentOf(DWORD pid) {
    Handle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
    if (snapshot.h == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.h, &entry); more; more = Process32NextW(snapshot.h, &entry)) {
        if (entry.th32ProcessID == pid) return entry.th32ParentProcessID;
    }
    return 0;
}

DWORD BrowserParentOf(DWORD pid) {
    DWORD child = pid;
    // At most one shell in between.
    for (int step = 0; step < 2; ++step) {
        const DWORD parent = RecordedParentOf(child);
        if (parent == 0 || parent == child) return 0;
        const auto childStart = StartOf(child);
        const auto parentStart = StartOf(parent);
        // A parent that began later than its child only has a reused id. Equal times pass, and a
        // start time that cannot be read counts as no parent.
        if (!childStart || !parentStart || *parentStart > *childStart || ProcessEnded(parent)) return 0;
        // Host 300 under cmd.exe 200 under browser 100: the first step moves on to 200, the second
        // returns 100. A shell met in the second step is returned as it is.
        if (step == 0 && ProcessImageName(parent) == L"cmd.exe") {
            child = parent;
            continue;
        }
        return parent;
    }
    return 0;
}

std::wstring ProcessImageName(DWORD pid) {
    Handle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
    if (!process.h) return {};
    std::wstring path(MAX_PATH * 4, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    // On input the size is the room, 1040 characters; on success it is the length without the
    // closing null. A longer path fails and gives an empty name.
    if (!QueryFullProcessImageNameW(process.h, 0, path.data(), &size)) return {};
    path.resize(size);
    const auto slash = path.find_last_of(L"\\/");
    return Lower(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

bool ProcessEnded(DWORD pid) {
    Handle process{OpenProcess(SYNCHRONIZE, FALSE, pid)};
    // Other errors, such as denied access, leave the process counted as running.
    if (!process.h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    // A process that has ended can still be opened while someone holds a handle to it, so its
    // state is polled without waiting.
    return WaitForSingleObject(process.h, 0) == WAIT_OBJECT_0;
}

}  // namespace tervalon::windows_layer
