/*
 * Answers every call with function_not_supported; neither the path nor the data is used.
 */
#include "platform/linux/atomic_file.h"

namespace tervalon::linux_layer {

std::error_code WriteFileAtomically(const std::filesystem::path&, std::string_view) {
    return std::make_error_code(std::errc::function_not_supported);
}

}  // namespace tervalon::linux_layer
