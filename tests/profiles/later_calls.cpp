/*
 * Queues the calls given to later() and runs them in order when the test asks, and swaps in a
 * failing removal while failRemovals is set.
 */
#include "later_calls.h"

namespace tervalon::profiles::testing {

namespace {

// Done at the first call, with the error.
class FailingRemoval : public FolderRemoval {
public:
    explicit FailingRemoval(std::uint32_t error) : error_(error) {}
    bool removeSome(std::size_t /*most*/) override { return true; }
    std::uint32_t error() const override { return error_; }

private:
    std::uint32_t error_;
};

}  // namespace

std::unique_ptr<FolderRemoval> LaterCalls::removeFolder(const std::filesystem::path& dir) {
    if (failRemovals != 0) return std::make_unique<FailingRemoval>(failRemovals);
    return system_.removeFolder(dir);
}

bool LaterCalls::later(std::function<void()> call) {
    if (!loop_) return false;
    calls_.push_back(std::move(call));
    return true;
}

bool LaterCalls::runOne() {
    if (calls_.empty()) return false;
    // Taken off the queue before it runs, since the call may queue others.
    const std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    call();
    return true;
}

std::size_t LaterCalls::runAll() {
    std::size_t ran = 0;
    while (runOne()) ++ran;
    return ran;
}

}  // namespace tervalon::profiles::testing
