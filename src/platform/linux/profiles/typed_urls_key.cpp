#include "platform/linux/profiles/typed_urls_key.h"

namespace tervalon::linux_layer {

TypedUrlsKey::TypedUrlsKey(profiles::ProfileSystem& system, const profiles::RunningProfiles* running)
    : typed_(system, running) {}

std::vector<VirtualRegistryKey::Value> TypedUrlsKey::values() {
    std::vector<Value> values;
    for (profiles::ProfileTypedUrls::Value& v : typed_.values())
        values.push_back({std::move(v.name), v.type, std::move(v.data)});
    return values;
}

std::int32_t TypedUrlsKey::setValue(const Value& value) {
    return typed_.setValue({value.name, value.type, value.data});
}

}  // namespace tervalon::linux_layer
