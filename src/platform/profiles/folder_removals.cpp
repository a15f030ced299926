#include "platform/profiles/folder_removals.h"

#include <algorithm>
#include <string>

#include "platform/url_cache.h"

namespace tervalon::profiles {

namespace fs = std::filesystem;

namespace {

// The clock is looked at after every few removals: each costs from about
// 10 microseconds (Linux) to about 200 (Wine).
constexpr std::size_t kBetweenClockLooks = 16;

}  // namespace

FolderRemovals::FolderRemovals(ProfileSystem& system, std::size_t mostPerTurn)
    : system_(system),
      mostPerTurn_(std::max<std::size_t>(mostPerTurn, 1)),
      self_(std::make_shared<FolderRemovals*>(this)) {}

FolderRemovals::~FolderRemovals() = default;

fs::path FolderRemovals::SetAsideName(const fs::path& folder, int n) {
    fs::path name = folder;
    name += ".tervalon-removing-" + std::to_string(n);
    return name;
}

std::optional<std::uint32_t> FolderRemovals::setAside(const fs::path& folder) {
    for (int n = 1; n <= kMostSetAside; ++n) {
        const fs::path aside = SetAsideName(folder, n);
        if (system_.exists(aside)) continue;
        // Taken meanwhile, or the folder cannot move: the next name tells.
        if (system_.renameFolder(folder, aside) != 0) continue;
        // The browser finds an empty cache where it had one; one that cannot
        // be made it makes itself.
        (void)system_.makeFolder(folder);
        failed_.erase(aside);  // an earlier folder of that name is gone
        wait(aside);
        schedule();
        const auto failed = failed_.find(aside);
        return failed == failed_.end() ? 0 : failed->second;
    }
    return std::nullopt;
}

std::vector<fs::path> FolderRemovals::resume(const fs::path& folder) {
    std::vector<fs::path> failed;
    bool added = false;
    for (int n = 1; n <= kMostSetAside; ++n) {
        const fs::path aside = SetAsideName(folder, n);
        const bool known =
            std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.dir == aside; });
        if (known) continue;
        if (!system_.exists(aside)) {
            failed_.erase(aside);
            continue;
        }
        if (failed_.count(aside) != 0) {
            failed.push_back(aside);
            continue;
        }
        wait(aside);
        added = true;
    }
    if (added) schedule();
    return failed;
}

std::uint32_t FolderRemovals::removeNow(const fs::path& aside) {
    std::uint32_t error = kErrorAccessDeniedCache;  // a folder the system will not take apart
    if (const std::unique_ptr<FolderRemoval> removal = system_.removeFolder(aside)) {
        while (!removal->removeSome(kBetweenClockLooks * 64)) system_.stillWorking();
        error = removal->error();
    }
    if (error == 0) {
        failed_.erase(aside);
    } else {
        failed_[aside] = error;
    }
    return error;
}

void FolderRemovals::wait(const fs::path& dir) {
    waiting_.push_back({dir, nullptr});
}

void FolderRemovals::schedule() {
    if (scheduled_ || waiting_.empty()) return;
    std::weak_ptr<FolderRemovals*> self = self_;
    scheduled_ = system_.later([self] {
        const std::shared_ptr<FolderRemovals*> alive = self.lock();
        if (!alive) return;
        FolderRemovals& removals = **alive;
        removals.scheduled_ = false;
        if (!removals.turn(removals.mostPerTurn_, kTurnTime)) removals.schedule();
    });
    // Without a loop there is no window to keep answering: all of it now.
    if (!scheduled_) {
        while (!waiting_.empty()) {
            if (removeSomeOfFirst(kBetweenClockLooks * 64)) waiting_.pop_front();
            system_.stillWorking();
        }
    }
}

bool FolderRemovals::removeSomeOfFirst(std::size_t most) {
    Waiting& w = waiting_.front();
    if (!w.removal) w.removal = system_.removeFolder(w.dir);
    if (!w.removal) {
        failed_[w.dir] = kErrorAccessDeniedCache;
        return true;
    }
    if (!w.removal->removeSome(most)) return false;
    if (w.removal->error() != 0) failed_[w.dir] = w.removal->error();
    return true;
}

bool FolderRemovals::turn(std::size_t most, std::chrono::steady_clock::duration time) {
    const auto start = std::chrono::steady_clock::now();
    while (!waiting_.empty() && most > 0) {
        const std::size_t step = std::min(most, kBetweenClockLooks);
        most -= step;
        if (removeSomeOfFirst(step)) waiting_.pop_front();
        if (std::chrono::steady_clock::now() - start >= time) break;
    }
    return waiting_.empty();
}

}  // namespace tervalon::profiles
