// The privacy dialog's work on real profile files: reading a History of
// 100,000 records, and listing then deleting 10,000 cache entries and 5,000
// cookies through the dialog.

#include <benchmark/benchmark.h>

#include "platform/linux/profiles/profile_history_store.h"
#include "platform/linux/profiles/profile_url_cache.h"
#include "privacy/curl_history.h"
#include "privacy/frm_privacy.h"
#include "support/fake_privacy.h"
#include "test_profiles.h"

namespace tervalon::linux_layer {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

struct Owner : Form {
    explicit Owner(Toolkit& t) : Form(t, "Tervalon") {}
};

void BM_OpenHistory(benchmark::State& state) {
    TempHome home;
    std::vector<testing::UrlRow> rows;
    rows.reserve(100000);
    for (int i = 0; i < 100000; ++i)
        rows.push_back({"https://site-" + std::to_string(i % 977) + ".example.org/page/" + std::to_string(i),
                        "Page number " + std::to_string(i), i % 7 == 0 ? 1 : 0, 13350000000000000LL + i, 1});
    testing::WriteHistory(home.profile(), rows);
    ProfileHistoryStore store(home.homes());
    for (auto _ : state) {
        CURLHistory history(store);
        if (history.Count() != 100000) state.SkipWithError("records missing");
        benchmark::DoNotOptimize(history.Count());
    }
}
BENCHMARK(BM_OpenHistory)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ListAndDeleteCache(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempHome home;
        const fs::path profile = home.profile();
        const fs::path data = profile / "Cache" / "Cache_Data";
        for (std::uint64_t i = 0; i < 10000; ++i)
            testing::WriteCacheEntry(data, 0x1000 + i,
                                     testing::HttpKey("https://cdn.example.org/asset/" + std::to_string(i) + ".js"));
        std::vector<testing::CookieRow> cookies;
        for (int i = 0; i < 5000; ++i)
            cookies.push_back({"site-" + std::to_string(i % 300) + ".example", "c" + std::to_string(i), "/"});
        testing::WriteCookies(profile, cookies);
        ProfileUrlCache cache(home.homes());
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
        if (testing::Count(profile / "Cookies", "cookies") != 0 || fs::exists(data / "0000000000001000_0"))
            state.SkipWithError("entries left");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListAndDeleteCache)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tervalon::linux_layer
