#pragma once
// Opening what the port's rule lets reach the shell (platform/shell.h)
// through shell32: web addresses with the user's browser through
// ShellExecuteA, the program's own pages (the help) from the program's
// folder.

#include <optional>

#include "platform/shell.h"

namespace tervalon::windows_layer {

using tervalon::IsOpenableAddress;

// The full path of one of the program's own pages, `name` (like
// "help/index.html") inside `programFolder`; nothing when the rule refuses
// the name or there is no folder.
std::optional<Text> OwnPagePath(TextView name, TextView programFolder);

class ShellExecuteShell : public Shell {
public:
    // Own pages are looked for in `programFolder`; without one, only web
    // addresses open.
    explicit ShellExecuteShell(Text programFolder = {}) : programFolder_(std::move(programFolder)) {}
    std::int32_t execute(WindowHandle owner, const Text& verb, const Text& file, int showCommand) override;

private:
    Text programFolder_;
};

}  // namespace tervalon::windows_layer
