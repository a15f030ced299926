#pragma once
// The profile cleaner's measured cases, the same on both systems: profiles
// of a Chromium-family browser and of Firefox holding 100,000 history
// records, or 10,000 cache entries and 5,000 cookies, in a test home where
// the system's browsers keep them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_profiles.h"

namespace tervalon::profiles::bench {

std::vector<testing::UrlRow> HundredThousandRows(std::int64_t firstVisit);
std::vector<testing::CookieRow> FiveThousandCookies();

// A history of 100,000 records in the home's Chromium or Firefox profile.
void FillChromiumHistory(const testing::TempHome& home);
void FillFirefoxHistory(const testing::TempHome& home);
// 10,000 cache entries and 5,000 cookies in the home's profile; Left tells
// whether any of them is still there.
void FillChromiumCache(const testing::TempHome& home);
bool ChromiumCacheLeft(const testing::TempHome& home);
void FillFirefoxCache(const testing::TempHome& home);
bool FirefoxCacheLeft(const testing::TempHome& home);

}  // namespace tervalon::profiles::bench
