#pragma once
// Reading and deleting single registry values.

#include "platform/application.h"
#include "platform/registry.h"

namespace tervalon::ModuleRegistry {

// A value's data as text: a string up to its first NUL, a binary value's
// first two bytes as a signed number, and the empty text for anything else
// or when the value cannot be read.
Text ReadRegistryValue(Registry& registry, Application& app, RegKey key, const Text& valueName);

// Deletes one value. The registry's code of the delete (or of opening the
// key, when that failed) for a caller that tells the user what was left.
std::int32_t DeleteRegistryValue(Registry& registry, RegKey root, const Text& subKey, const Text& valueName);

}  // namespace tervalon::ModuleRegistry
