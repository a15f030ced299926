// The privacy dialog's work on real profile files, for a Chromium-family and a
// Firefox profile: reading a history of 100,000 records, and listing then
// deleting 10,000 cache entries and 5,000 cookies through the dialog.

#include <benchmark/benchmark.h>

#include <functional>

#include "platform/profiles/heap_memory.h"
#include "platform/profiles/profile_history_store.h"
#include "platform/profiles/profile_url_cache.h"
#include "privacy/curl_history.h"
#include "privacy/frm_privacy.h"
#include "support/fake_privacy.h"
#include "test_profiles.h"

namespace tervalon::profiles {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

struct Owner : Form {
    explicit Owner(Toolkit& t) : Form(t, "Tervalon") {}
};

std::vector<testing::UrlRow> HundredThousandRows(std::int64_t firstVisit) {
    std::vector<testing::UrlRow> rows;
    rows.reserve(100000);
    for (int i = 0; i < 100000; ++i)
        rows.push_back({"https://site-" + std::to_string(i % 977) + ".example.org/page/" + std::to_string(i),
                        "Page number " + std::to_string(i), i % 7 == 0 ? 1 : 0, firstVisit + i, 1});
    return rows;
}

void OpenHistory(benchmark::State& state, const TempHome& home) {
    ProfileHistoryStore store(home.system());
    for (auto _ : state) {
        CURLHistory history(store);
        if (history.Count() != 100000) state.SkipWithError("records missing");
        benchmark::DoNotOptimize(history.Count());
    }
}

void BM_OpenHistory(benchmark::State& state) {
    TempHome home;
    testing::WriteHistory(home.profile(), HundredThousandRows(13350000000000000LL));
    OpenHistory(state, home);
}
BENCHMARK(BM_OpenHistory)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_OpenFirefoxHistory(benchmark::State& state) {
    TempHome home;
    testing::WriteFirefoxPlaces(testing::FirefoxProfile(home), HundredThousandRows(1700000000000000LL));
    OpenHistory(state, home);
}
BENCHMARK(BM_OpenFirefoxHistory)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

std::vector<testing::CookieRow> FiveThousandCookies() {
    std::vector<testing::CookieRow> cookies;
    for (int i = 0; i < 5000; ++i)
        cookies.push_back({"site-" + std::to_string(i % 300) + ".example", "c" + std::to_string(i), "/"});
    return cookies;
}

std::string AssetUrl(std::uint64_t i) {
    return "https://cdn.example.org/asset/" + std::to_string(i) + ".js";
}

// Times "Delete All Checked" with cache and cookies ticked on the profile
// fill() makes; left() tells whether anything stayed.
void ListAndDelete(benchmark::State& state, const std::function<void(const TempHome&)>& fill,
                   const std::function<bool(const TempHome&)>& left) {
    for (auto _ : state) {
        state.PauseTiming();
        TempHome home;
        fill(home);
        ProfileUrlCache cache(home.system());
        HeapMemory memory;
        fake::FakePorts f;
        fake::FakeHistoryStore history;
        Owner owner(f.toolkit);
        frmPrivacy dialog(f.ports, {cache, memory, history}, owner);
        f.toolkit.onModal = [&](Form&) {
            dialog.Check1.setValue(1);
            dialog.Check2.setValue(1);
            state.ResumeTiming();
            dialog.Command3.click();  // the deletes are durable when it returns
            state.PauseTiming();
        };
        dialog.Show(ShowMode::Modal, &owner);
        if (left(home) || !f.toolkit.msgBoxes.empty()) state.SkipWithError("entries left");
        state.ResumeTiming();
    }
}

void BM_ListAndDeleteCache(benchmark::State& state) {
    ListAndDelete(
        state,
        [](const TempHome& home) {
            const fs::path profile = home.profile();
            for (std::uint64_t i = 0; i < 10000; ++i)
                testing::WriteCacheEntry(profile / "Cache" / "Cache_Data", 0x1000 + i, testing::HttpKey(AssetUrl(i)));
            testing::WriteCookies(profile, FiveThousandCookies());
        },
        [](const TempHome& home) {
            const fs::path profile = home.profile();
            return testing::Count(profile / "Cookies", "cookies") != 0 ||
                   fs::exists(profile / "Cache" / "Cache_Data" / "0000000000001000_0");
        });
}
BENCHMARK(BM_ListAndDeleteCache)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ListAndDeleteFirefoxCache(benchmark::State& state) {
    ListAndDelete(
        state,
        [](const TempHome& home) {
            const fs::path profile = testing::FirefoxProfile(home);
            for (std::uint64_t i = 0; i < 10000; ++i)
                testing::WriteFirefoxCacheEntry(profile / "cache2" / "entries", 0x1000 + i, ":" + AssetUrl(i));
            testing::WriteFirefoxCookies(profile, FiveThousandCookies());
        },
        [](const TempHome& home) {
            const fs::path profile = home.firefoxDir() / home.firefoxPath("default-esr");
            return testing::Count(profile / "cookies.sqlite", "moz_cookies") != 0 ||
                   !fs::is_empty(profile / "cache2" / "entries");
        });
}
BENCHMARK(BM_ListAndDeleteFirefoxCache)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tervalon::profiles
