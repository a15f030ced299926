#pragma once
// Fixed memory blocks from kernel32's LocalAlloc.

#include "platform/url_cache.h"

namespace tervalon::windows_layer {

class LocalHeapMemory : public LocalMemory {
public:
    void* localAlloc(std::uint32_t size) override;
    void localFree(void* block) override;
};

}  // namespace tervalon::windows_layer
