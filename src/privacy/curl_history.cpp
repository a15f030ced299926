/*
 * Holds a snapshot of the URL history store as a list and passes changes on to the store. Result
 * codes go through one check that turns a failure into an exception. Clearing and deleting by URL
 * read the list again, removing by index drops just that item, and adding leaves the list
 * unchanged until the next refresh.
 */
#include "privacy/curl_history.h"

#include <string>

namespace tervalon {

HistoryError::HistoryError(HResult code, std::vector<HistoryPlaceLeft> places)
    : std::runtime_error("URL history store error " + std::to_string(code)), code_(code), places_(std::move(places)) {}

void CURLHistory::Check(HResult hr) {
    // When creating the connection is what failed, there may be no store object to ask, and the
    // error then carries no places.
    if (Failed(hr)) throw HistoryError(hr, stg_ ? stg_->placesLeft() : std::vector<HistoryPlaceLeft>{});
}

CURLHistory::CURLHistory(UrlHistoryStore& store) : store_(store) {
    Check(store_.create(stg_));
    if (!stg_) throw HistoryError(kEFail);
    Refresh(std::nullopt, 0);
}

void CURLHistory::AddURL(const Text& url, const Text& title, std::uint32_t flags) {
    Check(stg_->addUrl(url, title, flags));
}

void CURLHistory::Clear() {
    Check(stg_->clearHistory());
    Refresh(std::nullopt, 0);
}

void CURLHistory::Refresh(const std::optional<Text>& urlStartsWith, std::uint32_t flags) {
    StatUrl record{};
    std::unique_ptr<EnumStatUrl> enumerator;
    Check(stg_->enumUrls(enumerator));
    if (!enumerator) throw HistoryError(kEFail);
    Check(enumerator->setFilter(urlStartsWith ? urlStartsWith->c_str() : nullptr, flags));
    // The old list is dropped only once the enumerator exists and has accepted the filter, so a
    // failure before this point keeps it.
    items_.clear();
    for (;;) {
        std::uint32_t fetched = 0;
        // A failure leaves the new collection with the items read before it.
        Check(enumerator->next(record, fetched));
        if (fetched == 0) break;
        auto item = std::make_shared<URLHistoryItem>(store_);
        item->LoadFromStatUrl(record);  // the item now owns the record's texts
        items_.push_back(std::move(item));
    }
}

std::shared_ptr<URLHistoryItem> CURLHistory::Item(std::int32_t index) const {
    if (index < 1 || index > Count()) throw HistoryError(kSubscriptOutOfRange);
    return items_[static_cast<std::size_t>(index - 1)];
}

void CURLHistory::Remove(std::int32_t index) {
    // A bad index throws here, before the store is touched. The item leaves the list only after
    // the store has deleted it.
    const auto item = Item(index);
    Check(stg_->deleteUrl(item->URL(), 0));
    items_.erase(items_.begin() + (index - 1));
}

void CURLHistory::DeleteURL(const Text& url, std::uint32_t flags) {
    Check(stg_->deleteUrl(url, flags));
    Refresh(std::nullopt, 0);
}

}  // namespace tervalon
