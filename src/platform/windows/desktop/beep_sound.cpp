#include "platform/windows/desktop/beep_sound.h"

#include <windows.h>

namespace tervalon::windows_layer {

Status BeepSound::beep(std::uint32_t frequencyHz, std::uint32_t durationMs) {
    if (Beep(frequencyHz, durationMs)) return Status::success();
    const DWORD error = GetLastError();
    return Failure{static_cast<std::int32_t>(error != 0 ? error : ERROR_GEN_FAILURE)};
}

}  // namespace tervalon::windows_layer
