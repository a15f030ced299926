#include "privacy/url_history_item.h"

namespace tervalon {

URLHistoryItem::~URLHistoryItem() {
    store_.taskMemFree(record_.pwcsTitle);
    store_.taskMemFree(record_.pwcsUrl);
}

Text URLHistoryItem::PtrToString(const char16_t* address) {
    if (address == nullptr) return {};
    return Text(address);
}

double URLHistoryItem::DateOf(const FileTime& stored) const {
    // The stored record is never changed, so every read gives the same value.
    FileTime local = stored;
    (void)store_.fileTimeToLocalFileTime(stored, local);
    SystemTime calendar{};
    (void)store_.fileTimeToSystemTime(local, calendar);
    double date = 0;
    (void)store_.systemTimeToVariantTime(calendar, date);
    return date;
}

}  // namespace tervalon
