#pragma once
// "Software\Microsoft\Internet Explorer\TypedURLs" over the browser profiles
// (Chromium family and Firefox): the addresses the user typed, newest first,
// as values url1, url2, ... of type REG_SZ. Deleting a value makes its address
// no longer typed, with what the address bar learnt from the typing; the
// history record and its visits stay.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/browsers/browser_dirs.h"
#include "platform/linux/profiles/running_profiles.h"
#include "platform/linux/virtual_registry_key.h"

namespace tervalon::linux_layer {

inline constexpr char16_t kTypedUrlsKeyPath[] = u"Software\\Microsoft\\Internet Explorer\\TypedURLs";

class TypedUrlsKey : public VirtualRegistryKey {
public:
    // The profiles of the user running us.
    TypedUrlsKey();
    // The profiles whose running browser deletes its own typed addresses are
    // left out while it does (running may be null).
    explicit TypedUrlsKey(BrowserHomes homes, const RunningProfiles* running = nullptr);

    bool exists() override;
    std::vector<Value> values() override;
    // Typed addresses come from the browser only: always refused (5).
    std::int32_t setValue(const Value& value) override;
    // Refused, the address still typed somewhere: 32 where its browser runs
    // (or another program holds the file), 1009 where the history database is
    // damaged, 5 otherwise. The other profiles forget it all the same.
    std::int32_t deleteValue(const Text& name) override;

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

    BrowserHomes homes_;
    const RunningProfiles* running_;
    std::vector<Numbered> numbered_;
};

}  // namespace tervalon::linux_layer
