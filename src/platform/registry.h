#pragma once
// The current user's registry: keys holding named, typed values. Results are
// the registry's own codes.

#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace tervalon {

using RegKey = std::uint32_t;
inline constexpr RegKey kHkeyCurrentUser = 0x80000001u;
// The addresses typed into the address bar, under the current user: cleaned
// by "Internet Privacy", and where both layers show the browsers' own.
inline constexpr char16_t kTypedUrlsKey[] = u"Software\\Microsoft\\Internet Explorer\\TypedURLs";

inline constexpr std::int32_t kErrorSuccess = 0;
inline constexpr std::int32_t kErrorFileNotFound = 2;
inline constexpr std::int32_t kErrorMoreData = 234;
inline constexpr std::int32_t kErrorNoMoreItems = 259;

inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;

inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

class Registry {
public:
    virtual ~Registry() = default;
    virtual std::int32_t openKey(RegKey root, const Text& subKey, std::uint32_t access, RegKey& key) = 0;
    // Opens a key, creating it when missing.
    virtual std::int32_t createKey(RegKey root, const Text& subKey, RegKey& key) = 0;
    virtual std::int32_t closeKey(RegKey key) = 0;
    // Sets a value's type and data (bytes; texts in the system code page with their NUL).
    virtual std::int32_t setValue(RegKey key, const Text& name, std::uint32_t type,
                                  const std::vector<std::uint8_t>& data) = 0;
    virtual std::int32_t deleteValue(RegKey key, const Text& name) = 0;
    // The name of value number index. nameLength: in, the buffer's size in
    // characters (with room for the NUL); out, the name's length.
    virtual std::int32_t enumValue(RegKey key, std::uint32_t index, Text& name, std::uint32_t& nameLength) = 0;
    // A value's type and size; with data given, also its bytes (data must
    // hold size bytes: a smaller size gives kErrorMoreData).
    virtual std::int32_t queryValue(RegKey key, const Text& name, std::uint32_t& type, std::vector<std::uint8_t>* data,
                                    std::uint32_t& size) = 0;
};

}  // namespace tervalon
