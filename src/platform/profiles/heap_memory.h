#pragma once
// Memory blocks for the URL cache's entries, from the heap.

#include <cstdint>

#include "platform/url_cache.h"

namespace tervalon::profiles {

class HeapMemory : public LocalMemory {
public:
    void* localAlloc(std::uint32_t size) override;
    void localFree(void* block) override;
};

}  // namespace tervalon::profiles
