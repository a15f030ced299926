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
#include "profile_cases.h"
#include "support/fake_privacy.h"
#include "test_profiles.h"

namespace tervalon::profiles {
namespace {

using namespace bench;
using testing::TempHome;

// A form without controls, needed only as the owner that the dialog is made with and shown over.
struct Owner : Form {
    explicit Owner(Toolkit& t) : Form(t, "Tervalon") {}
};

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
    FillChromiumHistory(home);
    OpenHistory(state, home);
}
BENCHMARK(BM_OpenHistory)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_OpenFirefoxHistory(benchmark::State& state) {
    TempHome home;
    FillFirefoxHistory(home);
    OpenHistory(state, home);
}
BENCHMARK(BM_OpenFirefoxHistory)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Times "Delete All Checked" with cache and cookies ticked on the profile
// fill() makes; left() tells whether anything stayed.
void ListAndDelete(benchmark::State& state, void (*fill)(const TempHome&), bool (*left)(const TempHome&)) {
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
    ListAndDelete(state, FillChromiumCache, ChromiumCacheLeft);
}
BENCHMARK(BM_ListAndDeleteCache)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ListAndDeleteFirefoxCache(benchmark::State& state) {
    ListAndDelete(state, FillFirefoxCache, FirefoxCacheLeft);
}
BENCHMARK(BM_ListAndDeleteFirefoxCache)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tervalon::profiles
