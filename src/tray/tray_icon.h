#pragma once
// The notification-area icon of the main window and the hook through which
// it reports mouse actions.

#include "platform/notify_icon.h"

namespace tervalon {

class Tervalon;

inline constexpr std::uint32_t kTrayCallbackMessage = 1400;

// The tip as the record holds it: the word, one NUL, blanks up to 64.
std::array<char, 64> TrayTip(const char* word);

void AddTrayIcon(Tervalon& window);
void ModifyTrayIcon(Tervalon& window);
void RemoveTrayIcon(Tervalon& window);
void InstallTrayHook(Tervalon& window);
void RemoveTrayHook(Tervalon& window);

}  // namespace tervalon
