#include "platform/linux/settings_file_store.h"

namespace tervalon::linux_layer {

Text SettingsFileStore::getSetting(const Text&, const Text&, const Text&, const Text& defaultValue) {
    return defaultValue;
}
Status SettingsFileStore::saveSetting(const Text&, const Text&, const Text&, const Text&) { return Failure{}; }

}  // namespace tervalon::linux_layer
