#pragma once
// Opening addresses with the desktop's handler: what the port's rule lets
// reach the shell (platform/shell.h), the program's own pages looked for in
// the folders they are installed in.

#include <QUrl>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/shell.h"

namespace tervalon::linux_layer {

// What execute answers when the opener took the address.
inline constexpr std::int32_t kShellOpened = 42;

class DesktopShell : public Shell {
public:
    using Opener = std::function<bool(const QUrl&)>;
    // The program's own pages lie in share/tervalon beside the installed
    // program (bin/../share/tervalon) or the built one (share/tervalon).
    DesktopShell();
    DesktopShell(std::vector<std::filesystem::path> pageFolders, Opener open);

    std::int32_t execute(WindowHandle owner, const Text& verb, const Text& file, int showCommand) override;

private:
    std::vector<std::filesystem::path> pageFolders_;
    Opener open_;
};

}  // namespace tervalon::linux_layer
