#pragma once
// The URL history store: the system's CUrlHistory object through
// IUrlHistoryStg2 and IEnumSTATURL, CoTaskMemFree for the texts it hands
// out, and the date conversions of kernel32 and oleaut32. Failures are the
// store's own result codes.

#include "platform/url_history.h"

namespace tervalon::windows_layer {

class ComUrlHistoryStore : public UrlHistoryStore {
public:
    ComUrlHistoryStore() = default;
    // Ends COM on this thread if the store began it.
    ~ComUrlHistoryStore() override;
    ComUrlHistoryStore(const ComUrlHistoryStore&) = delete;
    ComUrlHistoryStore& operator=(const ComUrlHistoryStore&) = delete;

    // Begins COM on the calling thread when nobody has, then makes the object.
    HResult create(std::unique_ptr<UrlHistoryStg>& store) override;
    void taskMemFree(void* memory) override;
    bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) override;
    bool fileTimeToSystemTime(const FileTime& time, SystemTime& out) override;
    bool systemTimeToVariantTime(const SystemTime& time, double& out) override;

private:
    bool comBegun_ = false;
};

}  // namespace tervalon::windows_layer
