#pragma once
// One URL history store over two: Internet Explorer's (CUrlHistory) and the
// browser profiles'. The records list the first's, then the second's; a
// clear or a delete goes to both, and what either left is named: the first
// as "Internet Explorer", the second by its own places. A store whose
// listing fails (Wine's CUrlHistory answers "not implemented") lists nothing
// while the other's records still show. Both hand out their texts from COM's
// task memory, and the first's date conversions serve for all records.

#include "platform/url_history.h"

namespace tervalon::windows_layer {

inline constexpr char16_t kInternetExplorerPlace[] = u"Internet Explorer";

class CombinedHistoryStore : public UrlHistoryStore {
public:
    CombinedHistoryStore(UrlHistoryStore& first, UrlHistoryStore& second) : first_(first), second_(second) {}

    HResult create(std::unique_ptr<UrlHistoryStg>& store) override;
    void taskMemFree(void* memory) override { first_.taskMemFree(memory); }
    bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) override {
        return first_.fileTimeToLocalFileTime(utc, local);
    }
    bool fileTimeToSystemTime(const FileTime& time, SystemTime& out) override {
        return first_.fileTimeToSystemTime(time, out);
    }
    bool systemTimeToVariantTime(const SystemTime& time, double& out) override {
        return first_.systemTimeToVariantTime(time, out);
    }

private:
    UrlHistoryStore& first_;
    UrlHistoryStore& second_;
};

}  // namespace tervalon::windows_layer
