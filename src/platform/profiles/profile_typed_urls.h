#pragma once
// The addresses the user typed, over the browser profiles (Chromium family
// and Firefox), in the shape of the browser's typed-address registry key
// "Software\Microsoft\Internet Explorer\TypedURLs": newest first, as values
// url1, url2, ... of type REG_SZ. Deleting a value makes its address no
// longer typed, with what the address bar learnt from the typing; the
// history record and its visits stay.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/profiles/profile_place.h"
#include "platform/profiles/profile_system.h"
#include "platform/profiles/running_profiles.h"
#include "platform/text.h"

namespace tervalon::profiles {

class ProfileTypedUrls {
public:
    struct Value {
        Text name;
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
    };

    // The profiles whose running browser deletes its own typed addresses are
    // left out while it does (running may be null).
    explicit ProfileTypedUrls(ProfileSystem& system, const RunningProfiles* running = nullptr);

    // Whether any profile has a history to hold typed addresses.
    bool exists();
    std::vector<Value> values();
    // Typed addresses come from the browser only: always refused (5).
    std::int32_t setValue(const Value& value);
    // Refused, the address still typed somewhere: 32 where its browser runs
    // (or another program holds the file), 1009 where the history database is
    // damaged, 5 otherwise. The other profiles forget it all the same.
    std::int32_t deleteValue(const Text& name);

private:
    struct Numbered {
        std::uint32_t number;
        std::string url;
    };
    // The typed addresses now, numbered. The numbers stay as they were while
    // the only change since the last look is our own deletions, so deleting
    // url1, url2, ... one after the other reaches the addresses listed.
    const std::vector<Numbered>& refresh();
    std::vector<ProfilePlace> places() const;

    ProfileSystem& system_;
    const RunningProfiles* running_;
    std::vector<Numbered> numbered_;
};

}  // namespace tervalon::profiles
