#pragma once
// A registry key whose values are kept somewhere else than the registry
// file: the layer shows another store's data under a key path, and changes
// made through the registry reach that store.

#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace tervalon::linux_layer {

class VirtualRegistryKey {
public:
    struct Value {
        Text name;
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
    };
    virtual ~VirtualRegistryKey() = default;
    // Whether the key is there at all (a missing key cannot be opened).
    virtual bool exists() = 0;
    // The values as they are now, in enumeration order.
    virtual std::vector<Value> values() = 0;
    // Registry result codes: 0 on success, 2 for a missing value, 5 when the
    // change is refused.
    virtual std::int32_t setValue(const Value& value) = 0;
    virtual std::int32_t deleteValue(const Text& name) = 0;
};

}  // namespace tervalon::linux_layer
