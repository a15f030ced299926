#pragma once
// The scripted shell's windows as a text file, one window a line:
//   <address> <html|xml|none> <menu|nomenu> <object|null-object|empty|null|other>
// (the document, the menu bar, what "opener" gives). Blank lines and lines
// starting with '#' are skipped.

#include <optional>
#include <string_view>

#include "scripted_window.h"

namespace tervalon::shell_test {

// The window a line describes; nullopt for a line to skip or one that
// describes no window.
std::optional<ScriptedWindow> ParseScriptLine(std::string_view line);

}  // namespace tervalon::shell_test
