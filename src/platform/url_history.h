#pragma once
// The browser's URL history store: the records of visited addresses.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/result.h"
#include "platform/text.h"

namespace tervalon {

using HResult = std::int32_t;
inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
// Failures the store reports, as result codes.
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kEAccessDenied = static_cast<HResult>(0x80070005u);
inline constexpr HResult kESharingViolation = static_cast<HResult>(0x80070020u);  // held open by another program
inline constexpr HResult kEDatabaseCorrupt = static_cast<HResult>(0x8007054Eu);
inline constexpr HResult kEFileNotFound = static_cast<HResult>(0x80070002u);
inline bool Failed(HResult hr) {
    return hr < 0;
}

// 100-nanosecond intervals since 1 January 1601.
struct FileTime {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    bool operator==(const FileTime&) const = default;
};

struct SystemTime {
    std::uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// One history record. The two texts are allocated by the store and belong to
// whoever holds the record; they are freed with UrlHistoryStore::taskMemFree.
struct StatUrl {
    std::uint32_t cbSize = 0;
    char16_t* pwcsUrl = nullptr;
    char16_t* pwcsTitle = nullptr;
    FileTime ftLastVisited;
    FileTime ftLastUpdated;
    FileTime ftExpires;
    std::uint32_t dwFlags = 0;
};

class EnumStatUrl {
public:
    virtual ~EnumStatUrl() = default;
    // Restricts the enumeration to URLs that begin with prefix (none: null).
    virtual HResult setFilter(const char16_t* prefix, std::uint32_t flags) = 0;
    // Fills record and sets fetched to 1, or sets fetched to 0 at the end.
    virtual HResult next(StatUrl& record, std::uint32_t& fetched) = 0;
};

// A place of the store (a browser's profile) that a change left as it was,
// as the user knows it, and why.
struct HistoryPlaceLeft {
    Text place;
    HResult why = kEFail;
};

class UrlHistoryStg {
public:
    virtual ~UrlHistoryStg() = default;
    // A store kept in several places changes each place it can and fails
    // when any is left; this names the places the last failed call left as
    // they were. Empty when the store is a single place.
    virtual std::vector<HistoryPlaceLeft> placesLeft() { return {}; }
    virtual HResult addUrl(const Text& url, const Text& title, std::uint32_t flags) = 0;
    virtual HResult deleteUrl(const Text& url, std::uint32_t flags) = 0;
    virtual HResult enumUrls(std::unique_ptr<EnumStatUrl>& enumerator) = 0;
    virtual HResult clearHistory() = 0;
};

class UrlHistoryStore {
public:
    virtual ~UrlHistoryStore() = default;
    // Connects to the store.
    virtual HResult create(std::unique_ptr<UrlHistoryStg>& store) = 0;
    // Frees a text that the store allocated (null frees nothing).
    virtual void taskMemFree(void* memory) = 0;
    // The three steps of a date conversion; false when a step fails.
    virtual bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) = 0;
    virtual bool fileTimeToSystemTime(const FileTime& time, SystemTime& out) = 0;
    virtual bool systemTimeToVariantTime(const SystemTime& time, double& out) = 0;
};

}  // namespace tervalon
