#pragma once
// Where the running instance and the companion's native hosts meet.

#include <string>

namespace tervalon::linux_layer {

// The folder that holds the lock and the sockets: $XDG_RUNTIME_DIR/Tervalon
// when the runtime directory is set and that folder is (or can be made) a
// private folder of ours; else <config>/Tervalon/instance. Never a folder
// under /tmp, where another user could plant it first.
std::string InstanceDirectory();

// The socket the companion's native hosts connect to.
std::string CompanionSocketPath();

}  // namespace tervalon::linux_layer
