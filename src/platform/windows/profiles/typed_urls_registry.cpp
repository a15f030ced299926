#include "platform/windows/profiles/typed_urls_registry.h"

#include <algorithm>

#include "platform/windows/ansi_text.h"
#include "platform/registry.h"

namespace tervalon::windows_layer {

namespace {

constexpr std::int32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kLongestName = 2000;

// "url<digits>" in any letter case -> the number; 0 otherwise.
std::uint64_t NumberOf(const Text& name) {
    if (name.size() < 4 || name.size() > 13 || !StartsWithNoCase(name, u"url")) return 0;
    std::uint64_t n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < u'0' || name[i] > u'9') return 0;
        n = n * 10 + static_cast<std::uint64_t>(name[i] - u'0');
    }
    return n;
}

Text Upper(Text text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return text;
}

}  // namespace

TypedUrlsRegistry::~TypedUrlsRegistry() {
    for (auto& [key, c] : open_) {
        if (c.real != 0) (void)real_.closeKey(c.real);
    }
}

bool TypedUrlsRegistry::isTypedKey(RegKey root, const Text& subKey) const {
    return root == kHkeyCurrentUser && EqualNoCase(subKey, kTypedUrlsKey);
}

std::int32_t TypedUrlsRegistry::open(RegKey root, const Text& subKey, std::uint32_t access, RegKey& key) {
    Combined c;
    const std::int32_t rc = real_.openKey(root, subKey, access, c.real);
    if (rc != kErrorSuccess) {
        c.real = 0;
        if (!typed_.exists()) return rc;
    }
    key = nextKey_++;
    open_[key] = c;
    return kErrorSuccess;
}

std::int32_t TypedUrlsRegistry::openKey(RegKey root, const Text& subKey, std::uint32_t access, RegKey& key) {
    if (!isTypedKey(root, subKey)) return real_.openKey(root, subKey, access, key);
    return open(root, subKey, access, key);
}

std::int32_t TypedUrlsRegistry::createKey(RegKey root, const Text& subKey, RegKey& key) {
    if (!isTypedKey(root, subKey)) return real_.createKey(root, subKey, key);
    // The key is opened for its values' deletes; a missing one is not made
    // for that.
    return open(root, subKey, kKeyRead | kKeyWrite, key);
}

std::int32_t TypedUrlsRegistry::closeKey(RegKey key) {
    const auto it = open_.find(key);
    if (it == open_.end()) return real_.closeKey(key);
    const std::int32_t rc = it->second.real != 0 ? real_.closeKey(it->second.real) : kErrorSuccess;
    open_.erase(it);
    return rc;
}

std::int32_t TypedUrlsRegistry::setValue(RegKey key, const Text& name, std::uint32_t type,
                                         const std::vector<std::uint8_t>& data) {
    const auto it = open_.find(key);
    if (it == open_.end()) return real_.setValue(key, name, type, data);
    // Typed addresses come from the browsers; the key's own values are Internet Explorer's.
    if (it->second.real == 0 || shown(name) != nullptr) return kErrorAccessDenied;
    return real_.setValue(it->second.real, name, type, data);
}

std::int32_t TypedUrlsRegistry::deleteValue(RegKey key, const Text& name) {
    const auto it = open_.find(key);
    if (it == open_.end()) return real_.deleteValue(key, name);
    if (const auto own = ownNames_.find(Upper(name)); own != ownNames_.end()) {
        const std::int32_t rc = typed_.deleteValue(own->second);
        if (rc == kErrorSuccess || rc == kErrorFileNotFound) {
            std::erase_if(shownValues_, [&](const auto& v) { return EqualNoCase(v.name, name); });
            ownNames_.erase(own);
        }
        return rc;
    }
    if (it->second.real == 0) return kErrorFileNotFound;
    return real_.deleteValue(it->second.real, name);
}

void TypedUrlsRegistry::look(Combined& c) {
    std::uint64_t highest = 0;
    c.realCount = 0;
    if (c.real != 0) {
        for (std::uint32_t i = 0;; ++i) {
            Text name;
            std::uint32_t length = kLongestName;
            const std::int32_t rc = real_.enumValue(c.real, i, name, length);
            if (rc != kErrorSuccess && rc != kErrorMoreData) break;
            ++c.realCount;
            if (rc == kErrorSuccess) highest = std::max(highest, NumberOf(name.substr(0, length)));
        }
    }
    shownValues_.clear();
    ownNames_.clear();
    for (profiles::ProfileTypedUrls::Value& v : typed_.values()) {
        const Text own = v.name;
        v.name = u"url" + decimal(static_cast<std::int64_t>(highest + NumberOf(own)));
        ownNames_[Upper(v.name)] = own;
        shownValues_.push_back(std::move(v));
    }
}

const profiles::ProfileTypedUrls::Value* TypedUrlsRegistry::shown(const Text& name) const {
    const auto it = std::find_if(shownValues_.begin(), shownValues_.end(),
                                 [&](const auto& v) { return EqualNoCase(v.name, name); });
    return it == shownValues_.end() ? nullptr : &*it;
}

std::int32_t TypedUrlsRegistry::enumValue(RegKey key, std::uint32_t index, Text& name, std::uint32_t& nameLength) {
    const auto it = open_.find(key);
    if (it == open_.end()) return real_.enumValue(key, index, name, nameLength);
    Combined& c = it->second;
    if (index == 0) look(c);
    if (index < c.realCount) return real_.enumValue(c.real, index, name, nameLength);
    const std::size_t at = index - c.realCount;
    if (at >= shownValues_.size()) return kErrorNoMoreItems;
    const Text& shownName = shownValues_[at].name;
    if (shownName.size() + 1 > nameLength) return kErrorMoreData;
    name = shownName;
    nameLength = static_cast<std::uint32_t>(shownName.size());
    return kErrorSuccess;
}

std::int32_t TypedUrlsRegistry::queryValue(RegKey key, const Text& name, std::uint32_t& type,
                                           std::vector<std::uint8_t>* data, std::uint32_t& size) {
    const auto it = open_.find(key);
    if (it == open_.end()) return real_.queryValue(key, name, type, data, size);
    if (const auto* v = shown(name)) {
        const auto needed = static_cast<std::uint32_t>(v->data.size());
        type = v->type;
        if (data == nullptr) {
            size = needed;
            return kErrorSuccess;
        }
        if (size < needed) {
            size = needed;
            return kErrorMoreData;
        }
        data->assign(v->data.begin(), v->data.end());
        size = needed;
        return kErrorSuccess;
    }
    if (it->second.real == 0) return kErrorFileNotFound;
    return real_.queryValue(it->second.real, name, type, data, size);
}

}  // namespace tervalon::windows_layer
