#pragma once
// "Software\Microsoft\Internet Explorer\TypedURLs" in the registry file: the
// typed addresses of the browser profiles, mounted as the key's values.

#include <cstdint>
#include <vector>

#include "platform/linux/registry/virtual_registry_key.h"
#include "platform/profiles/profile_typed_urls.h"

namespace tervalon::linux_layer {

class TypedUrlsKey : public VirtualRegistryKey {
public:
    explicit TypedUrlsKey(profiles::ProfileSystem& system, const profiles::RunningProfiles* running = nullptr);

    bool exists() override { return typed_.exists(); }
    std::vector<Value> values() override;
    std::int32_t setValue(const Value& value) override;
    std::int32_t deleteValue(const Text& name) override { return typed_.deleteValue(name); }

private:
    profiles::ProfileTypedUrls typed_;
};

}  // namespace tervalon::linux_layer
