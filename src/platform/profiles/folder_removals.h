#pragma once
// Cache folders too large to remove while the window waits. Each is moved
// aside at once, in one rename, to a name beside it that no browser uses,
// and an empty folder made in its place; its files then go a few
// milliseconds' worth per turn of the event loop, so the window answers
// meanwhile. One set aside and not yet emptied when the program ended is
// found again at the next listing and emptied then. One whose files could
// not all be removed is kept apart, so that the next clean names it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/profiles/profile_system.h"

namespace tervalon::profiles {

class FolderRemovals {
public:
    // How many things go in one turn at most; fewer once kTurnTime has passed.
    static constexpr std::size_t kMostPerTurn = 4096;
    static constexpr std::chrono::milliseconds kTurnTime{4};
    // How many folders set aside from one folder may wait at the same time.
    static constexpr int kMostSetAside = 4;

    explicit FolderRemovals(ProfileSystem& system, std::size_t mostPerTurn = kMostPerTurn);
    ~FolderRemovals();
    FolderRemovals(const FolderRemovals&) = delete;
    FolderRemovals& operator=(const FolderRemovals&) = delete;

    // Where the n-th folder set aside from folder goes (n from 1 to
    // kMostSetAside): "<folder>.tervalon-removing-<n>", in the same folder.
    static std::filesystem::path SetAsideName(const std::filesystem::path& folder, int n);

    // Moves folder aside and has its files removed from the loop: 0. Without
    // a loop its files go now: 0, or the first error. Nothing when it could
    // not be moved (and nothing of it is removed then).
    std::optional<std::uint32_t> setAside(const std::filesystem::path& folder);
    // What was set aside from folder and is still there: one left by an
    // earlier run is removed from the loop; those this run failed to empty
    // are returned, for a clean to try again with removeNow.
    std::vector<std::filesystem::path> resume(const std::filesystem::path& folder);
    // Removes a folder resume returned, all of it now: 0 or the first error.
    std::uint32_t removeNow(const std::filesystem::path& aside);
    // Whether folders set aside wait to be emptied.

private:
    struct Waiting {
        std::filesystem::path dir;
        std::unique_ptr<FolderRemoval> removal;  // begun at its first turn
    };
    void wait(const std::filesystem::path& dir);
    // Asks the loop for a turn; without a loop, removes everything now.
    void schedule();
    // Removes what waits first, at most `most` things; true when it is done.
    bool removeSomeOfFirst(std::size_t most);
    // One turn: removes what fits in it; true when nothing waits any more.
    bool turn(std::size_t most, std::chrono::steady_clock::duration time);

    ProfileSystem& system_;
    std::size_t mostPerTurn_;
    std::deque<Waiting> waiting_;
    std::map<std::filesystem::path, std::uint32_t> failed_;  // set aside, not all removed: the first error
    bool scheduled_ = false;
    // A call the loop makes after this is gone finds it gone.
    std::shared_ptr<FolderRemovals*> self_;
};

}  // namespace tervalon::profiles
