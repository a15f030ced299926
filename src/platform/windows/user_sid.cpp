#include "platform/windows/user_sid.h"

#include <sddl.h>

namespace tervalon::windows_layer {

namespace {

std::optional<UserSid> OfToken(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (!IsValidSid(sid)) return std::nullopt;
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return std::nullopt;
    const std::wstring textForm = text;
    LocalFree(text);
    return UserSid::FromText(textForm);
}

}  // namespace

std::optional<UserSid> UserSid::OfProcess(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
    auto user = OfToken(token);
    CloseHandle(token);
    return user;
}

std::optional<UserSid> UserSid::OfProcessId(DWORD pid) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    auto user = OfProcess(process);
    CloseHandle(process);
    return user;
}

std::optional<UserSid> UserSid::FromText(const std::wstring& text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text.c_str(), &sid)) return std::nullopt;
    UserSid user;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    user.bytes_.assign(bytes, bytes + GetLengthSid(sid));
    user.text_ = text;
    LocalFree(sid);
    return user;
}

bool UserSid::operator==(const UserSid& other) const {
    return !bytes_.empty() && !other.bytes_.empty() && EqualSid(get(), other.get());
}

}  // namespace tervalon::windows_layer
