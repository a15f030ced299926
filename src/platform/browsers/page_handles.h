#pragma once
// The handles a browser layer hands the scanner, and the window lists its
// enumerations walk. The low bits of a handle say what it names, the rest
// number it (a page, or an enumeration).

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/browser.h"

namespace tervalon::browsers {

enum class HandleKind : std::uint64_t { Collection = 1, Enumeration, Window, Document, ScriptWindow, Opener };

inline constexpr unsigned kHandleKindBits = 3;

constexpr ObjectRef MakeHandle(HandleKind kind, std::uint64_t serial) {
    return (serial << kHandleKindBits) | static_cast<std::uint64_t>(kind);
}
constexpr HandleKind KindOf(ObjectRef ref) {
    return static_cast<HandleKind>(ref & ((std::uint64_t{1} << kHandleKindBits) - 1));
}
constexpr std::uint64_t SerialOf(ObjectRef ref) {
    return ref >> kHandleKindBits;
}

// The enumerations under way: each a list of windows taken at its start,
// walked one at a time, kept until released.
class WindowEnumerations {
public:
    ObjectRef start(std::vector<ObjectRef> windows) {
        const std::uint64_t serial = nextSerial_++;
        walks_[serial] = Walk{std::move(windows), 0};
        return MakeHandle(HandleKind::Enumeration, serial);
    }
    Result<std::optional<ObjectRef>> next(ObjectRef enumeration) {
        if (KindOf(enumeration) != HandleKind::Enumeration) return Failure{};
        const auto it = walks_.find(SerialOf(enumeration));
        if (it == walks_.end()) return Failure{};
        Walk& walk = it->second;
        if (walk.position >= walk.windows.size()) return std::optional<ObjectRef>{};
        return std::optional<ObjectRef>{walk.windows[walk.position++]};
    }
    void release(ObjectRef object) {
        if (KindOf(object) == HandleKind::Enumeration) walks_.erase(SerialOf(object));
    }
    // No enumeration under way: no scan is walking.
    bool idle() const { return walks_.empty(); }

private:
    struct Walk {
        std::vector<ObjectRef> windows;
        std::size_t position = 0;
    };
    std::map<std::uint64_t, Walk> walks_;
    std::uint64_t nextSerial_ = 1;
};

}  // namespace tervalon::browsers
