#pragma once
// Opening addresses with the desktop's handler: web addresses, and the
// program's own pages (the help), named relative to the folder they are
// installed in. Nothing else: not a local file elsewhere, not another scheme.

#include <QUrl>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/shell.h"

namespace tervalon::linux_layer {

// What execute answers when it opens nothing, as the facility does.
inline constexpr std::int32_t kShellFileNotFound = 2;
inline constexpr std::int32_t kShellAccessDenied = 5;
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
