#pragma once
// The notification-area icon.

#include <array>
#include <cstdint>

#include "platform/window.h"

namespace tervalon {

inline constexpr std::uint32_t kNimAdd = 0;
inline constexpr std::uint32_t kNimModify = 1;
inline constexpr std::uint32_t kNimDelete = 2;
inline constexpr std::uint32_t kNifMessage = 1;
inline constexpr std::uint32_t kNifIcon = 2;
inline constexpr std::uint32_t kNifTip = 4;

using IconHandle = std::uint32_t;

// The icon record in its 88-byte form.
struct NotifyIconData {
    std::uint32_t cbSize = 88;
    WindowHandle hWnd = kNoWindow;
    std::uint32_t uID = 0;
    std::uint32_t uFlags = 0;
    std::uint32_t uCallbackMessage = 0;
    IconHandle hIcon = 0;
    std::array<char, 64> szTip{};  // 8-bit text in the system code page
};
static_assert(4 * 6 + 64 == 88);

class NotifyIcon {
public:
    virtual ~NotifyIcon() = default;
    virtual bool shellNotifyIcon(std::uint32_t message, const NotifyIconData& data) = 0;
};

}  // namespace tervalon
