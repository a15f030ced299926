/*
 * Answers the INI calls without touching a file: getSection returns 0 and leaves its buffer alone,
 * and the writing calls return Failure.
 */
#include "platform/linux/ini_file.h"

namespace tervalon::linux_layer {

std::int32_t IniFile::getSection(const Text&, Text&, const Text&) { return 0; }
Status IniFile::writeSection(const Text&, const std::optional<Text>&, const Text&) { return Failure{}; }
Status IniFile::writeString(const Text&, const Text&, const Text&, const Text&) { return Failure{}; }
void IniFile::beginUpdate(const Text&) {}
Status IniFile::commitUpdate(const Text&) { return Failure{}; }

}  // namespace tervalon::linux_layer
