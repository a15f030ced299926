#pragma once
// The URL history store as a collection of records, indexed from 1.

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/url_history.h"
#include "privacy/url_history_item.h"

namespace tervalon {

// A failure of the store, or an index outside the collection, carrying the
// result code and, for a store kept in several places, the places the failed
// call left as they were.
class HistoryError : public std::runtime_error {
public:
    explicit HistoryError(HResult code, std::vector<HistoryPlaceLeft> places = {});
    HResult code() const { return code_; }
    const std::vector<HistoryPlaceLeft>& places() const { return places_; }

private:
    HResult code_;
    std::vector<HistoryPlaceLeft> places_;
};

// The collection's own error for an index outside 1 to Count.
inline constexpr HResult kSubscriptOutOfRange = 9;

class CURLHistory {
public:
    // Connects to the store and reads the whole history.
    explicit CURLHistory(UrlHistoryStore& store);

    void AddURL(const Text& url, const Text& title, std::uint32_t flags);
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    void Clear();
    void Refresh(const std::optional<Text>& urlStartsWith = std::nullopt, std::uint32_t flags = 0);
    std::shared_ptr<URLHistoryItem> Item(std::int32_t index) const;
    void Remove(std::int32_t index);
    void DeleteURL(const Text& url, std::uint32_t flags);
    const std::vector<std::shared_ptr<URLHistoryItem>>& NewEnum() const { return items_; }

private:
    void Check(HResult hr);

    UrlHistoryStore& store_;
    std::unique_ptr<UrlHistoryStg> stg_;
    std::vector<std::shared_ptr<URLHistoryItem>> items_;
};

}  // namespace tervalon
