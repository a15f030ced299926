#pragma once
// The registry, with the typed-address key showing two stores in one:
// Internet Explorer's own values of
// "Software\Microsoft\Internet Explorer\TypedURLs" as they are, then the
// browser profiles' typed addresses, numbered on after the key's highest
// "url<n>" (as one enumeration from index 0 found them), so that deleting
// url1, url2, ... up to the count reaches all of them. Every other key is
// the real registry's.

#include <map>

#include "platform/profiles/profile_typed_urls.h"
#include "platform/registry.h"

namespace tervalon::windows_layer {

class TypedUrlsRegistry : public Registry {
public:
    TypedUrlsRegistry(Registry& real, profiles::ProfileTypedUrls& typed) : real_(real), typed_(typed) {}
    ~TypedUrlsRegistry() override;
    TypedUrlsRegistry(const TypedUrlsRegistry&) = delete;
    TypedUrlsRegistry& operator=(const TypedUrlsRegistry&) = delete;

    std::int32_t openKey(RegKey root, const Text& subKey, std::uint32_t access, RegKey& key) override;
    std::int32_t createKey(RegKey root, const Text& subKey, RegKey& key) override;
    std::int32_t closeKey(RegKey key) override;
    std::int32_t setValue(RegKey key, const Text& name, std::uint32_t type,
                          const std::vector<std::uint8_t>& data) override;
    std::int32_t deleteValue(RegKey key, const Text& name) override;
    std::int32_t enumValue(RegKey key, std::uint32_t index, Text& name, std::uint32_t& nameLength) override;
    std::int32_t queryValue(RegKey key, const Text& name, std::uint32_t& type, std::vector<std::uint8_t>* data,
                            std::uint32_t& size) override;

private:
    struct Combined {
        RegKey real = 0;  // the key's real handle, 0 when the key is not there
        std::uint32_t realCount = 0;
    };
    bool isTypedKey(RegKey root, const Text& subKey) const;
    // Opens one of ours; the real key when it is there.
    std::int32_t open(RegKey root, const Text& subKey, std::uint32_t access, RegKey& key);
    // The profiles' values as shown, found anew after the real key's values.
    void look(Combined& c);
    const profiles::ProfileTypedUrls::Value* shown(const Text& name) const;

    Registry& real_;
    profiles::ProfileTypedUrls& typed_;
    std::map<RegKey, Combined> open_;
    RegKey nextKey_ = 0x40000001u;
    // The profiles' values under the names shown, from the last look.
    std::vector<profiles::ProfileTypedUrls::Value> shownValues_;
    std::map<Text, Text> ownNames_;  // shown name (upper case) -> the profiles' own name
};

}  // namespace tervalon::windows_layer
