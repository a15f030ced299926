#include "platform/windows/desktop/shell_notify_icon.h"

#include <shellapi.h>

#include <cstddef>
#include <cstring>

#include "platform/windows/desktop/win32_look.h"

namespace tervalon::windows_layer {

namespace {

// The record's first form: the fields up to a 64-character tip.
constexpr DWORD kFirstFormSize = offsetof(NOTIFYICONDATAA, szTip) + 64;
static_assert(sizeof(void*) != 4 || kFirstFormSize == 88, "the 88-byte record on 32-bit Windows");

}  // namespace

ShellNotifyIcon::ShellNotifyIcon(Call call)
    : call_(std::move(call)), taskbarCreated_(RegisterWindowMessageW(L"TaskbarCreated")) {}

NOTIFYICONDATAA ShellNotifyIcon::SystemRecord(const NotifyIconData& data) {
    NOTIFYICONDATAA record{};
    record.cbSize = data.cbSize == 88 ? kFirstFormSize : data.cbSize;
    record.hWnd = ToHwnd(data.hWnd);
    record.uID = data.uID;
    record.uFlags = data.uFlags;
    record.uCallbackMessage = data.uCallbackMessage;
    record.hIcon = ToHicon(data.hIcon);
    static_assert(sizeof record.szTip >= sizeof data.szTip);
    std::memcpy(record.szTip, data.szTip.data(), data.szTip.size());
    return record;
}

bool ShellNotifyIcon::shellNotifyIcon(std::uint32_t message, const NotifyIconData& data) {
    NOTIFYICONDATAA record = SystemRecord(data);
    const bool done = call_(message, &record) != FALSE;
    const auto key = std::make_pair(data.hWnd, data.uID);
    if (message == NIM_DELETE) {
        shown_.erase(key);
    } else if (done && (message == NIM_ADD || shown_.count(key))) {
        shown_[key] = data;
    }
    return done;
}

void ShellNotifyIcon::windowMessage(UINT message) {
    if (message != taskbarCreated_ || taskbarCreated_ == 0) return;
    for (const auto& [key, data] : shown_) {
        NOTIFYICONDATAA record = SystemRecord(data);
        record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        call_(NIM_ADD, &record);
    }
}

}  // namespace tervalon::windows_layer
