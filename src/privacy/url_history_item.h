#pragma once
// One record of the URL history store. The item owns the record's two texts
// and frees them exactly once, when it goes.

#include <cstdint>

#include "platform/url_history.h"

namespace tervalon {

class URLHistoryItem {
public:
    explicit URLHistoryItem(UrlHistoryStore& store) : store_(store) {}
    ~URLHistoryItem();
    URLHistoryItem(const URLHistoryItem&) = delete;
    URLHistoryItem& operator=(const URLHistoryItem&) = delete;

    // Dates as OLE Automation dates in local time; 0 when a conversion fails.
    double LastVisited() const { return DateOf(record_.ftLastVisited); }
    double Expires() const { return DateOf(record_.ftExpires); }
    double LastUpdated() const { return DateOf(record_.ftLastUpdated); }
    Text URL() const { return PtrToString(record_.pwcsUrl); }
    std::uint32_t Flags() const { return record_.dwFlags; }
    Text Title() const { return PtrToString(record_.pwcsTitle); }

    // Takes a byte-for-byte copy of a record, and with it its texts.
    void LoadFromStatUrl(const StatUrl& record) { record_ = record; }
    static Text PtrToString(const char16_t* address);

private:
    double DateOf(const FileTime& stored) const;

    UrlHistoryStore& store_;
    StatUrl record_;
};

}  // namespace tervalon
