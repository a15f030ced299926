#include "platform/windows/profiles/combined_history_store.h"

namespace tervalon::windows_layer {

namespace {

class CombinedEnum : public EnumStatUrl {
public:
    CombinedEnum(std::unique_ptr<EnumStatUrl> first, std::unique_ptr<EnumStatUrl> second)
        : first_(std::move(first)), second_(std::move(second)) {}

    HResult setFilter(const char16_t* prefix, std::uint32_t flags) override {
        onSecond_ = !first_;
        for (EnumStatUrl* e : {first_.get(), second_.get()}) {
            if (!e) continue;
            if (const HResult hr = e->setFilter(prefix, flags); Failed(hr)) return hr;
        }
        return kSOk;
    }

    HResult next(StatUrl& record, std::uint32_t& fetched) override {
        fetched = 0;
        if (!onSecond_ && first_) {
            const HResult hr = first_->next(record, fetched);
            if (Failed(hr) || fetched == 1) return hr;
            onSecond_ = true;
        }
        if (!second_) return kSFalse;
        return second_->next(record, fetched);
    }

private:
    std::unique_ptr<EnumStatUrl> first_, second_;
    bool onSecond_ = false;
};

class CombinedStg : public UrlHistoryStg {
public:
    CombinedStg(std::unique_ptr<UrlHistoryStg> first, HResult firstMade, std::unique_ptr<UrlHistoryStg> second)
        : first_(std::move(first)), firstMade_(firstMade), second_(std::move(second)) {}

    std::vector<HistoryPlaceLeft> placesLeft() override { return left_; }

    HResult addUrl(const Text& url, const Text& title, std::uint32_t flags) override {
        return both([&](UrlHistoryStg& s) { return s.addUrl(url, title, flags); }, true);
    }
    HResult deleteUrl(const Text& url, std::uint32_t flags) override {
        return both([&](UrlHistoryStg& s) { return s.deleteUrl(url, flags); }, false);
    }
    HResult clearHistory() override {
        return both([](UrlHistoryStg& s) { return s.clearHistory(); }, false);
    }

    HResult enumUrls(std::unique_ptr<EnumStatUrl>& enumerator) override {
        left_.clear();
        std::unique_ptr<EnumStatUrl> first, second;
        const HResult firstRead = first_ ? first_->enumUrls(first) : firstMade_;
        if (Failed(firstRead)) first.reset();
        const HResult secondRead = second_->enumUrls(second);
        if (Failed(secondRead)) {
            left_ = second_->placesLeft();
            second.reset();
        }
        // Fails only when neither can be read.
        if (!first && !second) {
            if (left_.empty()) left_.push_back({kInternetExplorerPlace, firstRead});
            return Failed(secondRead) ? secondRead : firstRead;
        }
        enumerator = std::make_unique<CombinedEnum>(std::move(first), std::move(second));
        return kSOk;
    }

private:
    // The change in both stores; the first failure, with every place left.
    template <class Change>
    HResult both(Change&& change, bool firstOnly) {
        left_.clear();
        const HResult firstDone = first_ ? change(*first_) : firstMade_;
        if (Failed(firstDone)) left_.push_back({kInternetExplorerPlace, firstDone});
        if (firstOnly) return firstDone;
        const HResult secondDone = change(*second_);
        if (Failed(secondDone)) {
            std::vector<HistoryPlaceLeft> theirs = second_->placesLeft();
            if (theirs.empty()) theirs.push_back({{}, secondDone});
            left_.insert(left_.end(), theirs.begin(), theirs.end());
        }
        return Failed(firstDone) ? firstDone : secondDone;
    }

    std::unique_ptr<UrlHistoryStg> first_;
    HResult firstMade_;
    std::unique_ptr<UrlHistoryStg> second_;
    std::vector<HistoryPlaceLeft> left_;
};

}  // namespace

HResult CombinedHistoryStore::create(std::unique_ptr<UrlHistoryStg>& store) {
    std::unique_ptr<UrlHistoryStg> first, second;
    // Without the system's store the profiles are still cleaned; its failure
    // is told with what the clear leaves.
    const HResult firstMade = first_.create(first);
    if (Failed(firstMade)) first.reset();
    if (const HResult hr = second_.create(second); Failed(hr) || !second) return Failed(hr) ? hr : kEFail;
    store = std::make_unique<CombinedStg>(std::move(first), firstMade, std::move(second));
    return kSOk;
}

}  // namespace tervalon::windows_layer
