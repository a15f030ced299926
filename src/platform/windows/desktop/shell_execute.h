#pragma once
// Opening web addresses with the user's browser through shell32's
// ShellExecuteA. Only http and https addresses are opened: an address comes
// from a web page, and the shell would as readily start a program or open a
// file. An address must also be one the shell passes on unchanged (printable
// ASCII, no blank or quotation mark), as every canonical web address is.
// Besides those, the program's own pages (the help), named relative to the
// program's folder, open from there.

#include <optional>

#include "platform/shell.h"

namespace tervalon::windows_layer {

// Whether the shell may be given this address.
bool IsOpenableAddress(TextView address);

// The full path of one of the program's own pages, `name` (like
// "help/index.html") inside `programFolder`; nothing when the name could
// lead anywhere else (a drive, a root, "..", a stream) or is no plain name.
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
