#include "platform/profiles/heap_memory.h"

#include <cstdlib>

namespace tervalon::profiles {

void* HeapMemory::localAlloc(std::uint32_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

void HeapMemory::localFree(void* block) {
    std::free(block);
}

}  // namespace tervalon::profiles
