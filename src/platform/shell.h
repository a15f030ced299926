#pragma once

#include <cstdint>

#include "platform/text.h"
#include "platform/window.h"

namespace tervalon {

inline constexpr int kShowMaximized = 3;

class Shell {
public:
    virtual ~Shell() = default;
    // Opens a document or address with the desktop's handler. Returns a
    // value above 32 on success, as the facility does.
    virtual std::int32_t execute(WindowHandle owner, const Text& verb, const Text& file, int showCommand) = 0;
};

}  // namespace tervalon
