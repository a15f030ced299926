#pragma once
// The desktop's autostart entries that mirror the Run key: a value named N
// whose data is a program's path is $XDG_CONFIG_HOME/autostart/N.desktop.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace tervalon::linux_layer {

// The entry's file for a value name, inside folder; none when the name
// cannot be a file name there (empty, "/", "..", NUL or too long), so that
// no name reaches outside the folder.
std::optional<std::filesystem::path> AutostartEntryFile(const std::filesystem::path& folder, TextView name);

// One argument of an Exec line: quoted when it holds a reserved character,
// with % doubled, and escaped as a desktop entry's string value.
std::string ExecArgument(std::string_view argument);

// The entry's text: an application started at login by the path given.
std::string AutostartEntryText(TextView name, std::string_view programPath);

}  // namespace tervalon::linux_layer
