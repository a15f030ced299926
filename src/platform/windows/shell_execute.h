#pragma once
// Opening web addresses with the user's browser through shell32's
// ShellExecuteA. Only http and https addresses are opened: an address comes
// from a web page, and the shell would as readily start a program or open a
// file. An address must also be one the shell passes on unchanged (printable
// ASCII, no blank or quotation mark), as every canonical web address is.

#include "platform/shell.h"

namespace tervalon::windows_layer {

// Whether the shell may be given this address.
bool IsOpenableAddress(TextView address);

class ShellExecuteShell : public Shell {
public:
    std::int32_t execute(WindowHandle owner, const Text& verb, const Text& file, int showCommand) override;
};

}  // namespace tervalon::windows_layer
