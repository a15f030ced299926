#pragma once
// The safe-site entries between runs: section "SafeSites" of tervalon.ini in
// the program directory.

#include "platform/application.h"
#include "platform/form.h"
#include "platform/ini_profile.h"

namespace tervalon {

inline constexpr char16_t kSettingsFileName[] = u"tervalon.ini";
inline constexpr char16_t kSafeSitesSection[] = u"SafeSites";

// Appends the file's entries to the list, in file order.
void LoadSafeSites(IniProfile& ini, Application& app, ListBox& safeSites);
// Replaces the file's section with the list, under keys 0, 1, 2, ...
void SaveSafeSites(IniProfile& ini, Application& app, const ListBox& safeSites);

// The entries in the text a section read gives: n characters of lines, each
// ended by a NUL. A line's entry is the text after its first "=".
std::vector<Text> ParseSectionLines(const Text& buffer, std::int32_t n);

}  // namespace tervalon
