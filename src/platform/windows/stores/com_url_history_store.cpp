#include "platform/windows/stores/com_url_history_store.h"

#include <windows.h>
// After windows.h, which they build on.
#include <oleauto.h>
#include <urlhist.h>

#include "platform/windows/ansi_text.h"

namespace tervalon::windows_layer {

namespace {

// CUrlHistory, the class of the system's history store.
constexpr CLSID kClsidCUrlHistory = {0x3C374A40, 0xBAE4, 0x11CF, {0xBF, 0x7D, 0x00, 0xAA, 0x00, 0x69, 0x46, 0xEE}};

FILETIME Native(const FileTime& t) {
    return {t.low, t.high};
}

FileTime Ours(const FILETIME& t) {
    return {t.dwLowDateTime, t.dwHighDateTime};
}

class ComEnumStatUrl : public EnumStatUrl {
public:
    explicit ComEnumStatUrl(IEnumSTATURL* e) : e_(e) {}
    ~ComEnumStatUrl() override { e_->Release(); }
    ComEnumStatUrl(const ComEnumStatUrl&) = delete;
    ComEnumStatUrl& operator=(const ComEnumStatUrl&) = delete;

    HResult setFilter(const char16_t* prefix, std::uint32_t flags) override {
        return e_->SetFilter(reinterpret_cast<LPCOLESTR>(prefix), flags);
    }

    HResult next(StatUrl& record, std::uint32_t& fetched) override {
        STATURL s{};
        s.cbSize = record.cbSize;
        ULONG count = 0;
        const HRESULT hr = e_->Next(1, &s, &count);
        fetched = count;
        if (count == 1) {
            record.pwcsUrl = reinterpret_cast<char16_t*>(s.pwcsUrl);
            record.pwcsTitle = reinterpret_cast<char16_t*>(s.pwcsTitle);
            record.ftLastVisited = Ours(s.ftLastVisited);
            record.ftLastUpdated = Ours(s.ftLastUpdated);
            record.ftExpires = Ours(s.ftExpires);
            record.dwFlags = s.dwFlags;
        }
        return hr;
    }

private:
    IEnumSTATURL* e_;
};

class ComUrlHistoryStg : public UrlHistoryStg {
public:
    explicit ComUrlHistoryStg(IUrlHistoryStg2* stg) : stg_(stg) {}
    ~ComUrlHistoryStg() override { stg_->Release(); }
    ComUrlHistoryStg(const ComUrlHistoryStg&) = delete;
    ComUrlHistoryStg& operator=(const ComUrlHistoryStg&) = delete;

    HResult addUrl(const Text& url, const Text& title, std::uint32_t flags) override {
        return stg_->AddUrl(Wide(url), Wide(title), flags);
    }
    HResult deleteUrl(const Text& url, std::uint32_t flags) override { return stg_->DeleteUrl(Wide(url), flags); }
    HResult enumUrls(std::unique_ptr<EnumStatUrl>& enumerator) override {
        IEnumSTATURL* e = nullptr;
        const HRESULT hr = stg_->EnumUrls(&e);
        if (SUCCEEDED(hr) && e) enumerator = std::make_unique<ComEnumStatUrl>(e);
        return hr;
    }
    HResult clearHistory() override { return stg_->ClearHistory(); }

private:
    IUrlHistoryStg2* stg_;
};

}  // namespace

ComUrlHistoryStore::~ComUrlHistoryStore() {
    if (comBegun_) CoUninitialize();
}

HResult ComUrlHistoryStore::create(std::unique_ptr<UrlHistoryStg>& store) {
    if (!comBegun_) {
        // S_FALSE: already begun here, which still asks for a matching end.
        const HRESULT begun = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(begun))
            comBegun_ = true;
        else if (begun != RPC_E_CHANGED_MODE)
            return begun;
    }
    IUrlHistoryStg2* stg = nullptr;
    const HRESULT hr = CoCreateInstance(kClsidCUrlHistory, nullptr, CLSCTX_INPROC_SERVER, IID_IUrlHistoryStg2,
                                        reinterpret_cast<void**>(&stg));
    if (SUCCEEDED(hr) && stg) store = std::make_unique<ComUrlHistoryStg>(stg);
    return hr;
}

void ComUrlHistoryStore::taskMemFree(void* memory) {
    CoTaskMemFree(memory);
}

bool ComUrlHistoryStore::fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) {
    const FILETIME in = Native(utc);
    FILETIME out = Native(local);
    if (!FileTimeToLocalFileTime(&in, &out)) return false;
    local = Ours(out);
    return true;
}

bool ComUrlHistoryStore::fileTimeToSystemTime(const FileTime& time, SystemTime& out) {
    const FILETIME in = Native(time);
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&in, &st)) return false;
    out = {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
    return true;
}

bool ComUrlHistoryStore::systemTimeToVariantTime(const SystemTime& time, double& out) {
    SYSTEMTIME st{time.year, time.month,  time.dayOfWeek, time.day,
                  time.hour, time.minute, time.second,    time.milliseconds};
    return SystemTimeToVariantTime(&st, &out) != FALSE;
}

}  // namespace tervalon::windows_layer
