#pragma once
// The three remembered options, kept in the per-user settings store under
// the application title, section "Options".

#include "platform/form.h"
#include "platform/ports.h"

namespace tervalon {

inline constexpr char16_t kRunKeyPath[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A stored option value as a check-box state; anything but 0, 1 or 2 is 0.
std::int16_t OptionState(const Text& stored);

void LoadOptions(Ports& ports, CheckBox& beep, CheckBox& startUp, CheckBox& hideOnStart);
bool HideOnStartRequested(Ports& ports);
void SaveOptions(Ports& ports, const CheckBox& beep, const CheckBox& startUp, const CheckBox& hideOnStart);

}  // namespace tervalon
