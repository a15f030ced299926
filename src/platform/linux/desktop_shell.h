#pragma once
// Opening addresses with the desktop's handler.

#include "platform/shell.h"

namespace tervalon::linux_layer {

class DesktopShell : public Shell {
public:
    std::int32_t execute(WindowHandle owner, const Text& verb, const Text& file, int showCommand) override;
};

}  // namespace tervalon::linux_layer
