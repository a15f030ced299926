/*
 * Prefers a folder in the runtime directory that MakePrivateFolder accepts, and otherwise names
 * one under the config home; the socket path follows whichever was chosen.
 */
#include "platform/linux/files/instance_folder.h"

#include "platform/linux/files/folders.h"
#include "platform/linux/files/xdg_paths.h"

namespace tervalon::linux_layer {

std::string InstanceDirectory() {
    if (const auto runtime = RuntimeDir(); !runtime.empty()) {
        const auto dir = runtime / "Tervalon";
        if (!MakePrivateFolder(dir)) return dir.string();
    }
    return (TervalonConfigDir() / "instance").string();
}

std::string CompanionSocketPath() {
    return InstanceDirectory() + "/companion";
}

}  // namespace tervalon::linux_layer
