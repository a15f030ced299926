#include "platform/windows/stores/local_heap_memory.h"

#include <windows.h>

namespace tervalon::windows_layer {

void* LocalHeapMemory::localAlloc(std::uint32_t size) {
    return LocalAlloc(LMEM_FIXED, size);
}

void LocalHeapMemory::localFree(void* block) {
    if (block != nullptr) LocalFree(block);
}

}  // namespace tervalon::windows_layer
