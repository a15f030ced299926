#include "platform/windows/desktop/loop_waits.h"

#include <algorithm>

namespace tervalon::windows_layer {

LoopWaits::LoopWaits() : posted_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

LoopWaits::~LoopWaits() {
    if (posted_) CloseHandle(posted_);
}

LoopWaits::Id LoopWaits::watch(HANDLE handle, std::function<void()> signalled) {
    if (!handle || watches_.size() + 1 >= kMostHandles) return 0;
    const Id id = nextId_++;
    watches_.push_back({id, handle, std::move(signalled)});
    changed_ = true;
    return id;
}

void LoopWaits::unwatch(Id id) {
    const auto it = std::find_if(watches_.begin(), watches_.end(), [id](const Watch& w) { return w.id == id; });
    if (it == watches_.end()) return;
    watches_.erase(it);
    changed_ = true;
}

void LoopWaits::post(std::function<void()> call) {
    calls_.push_back(std::move(call));
    SetEvent(posted_);
}

const std::vector<HANDLE>& LoopWaits::handles() {
    if (changed_) {
        handles_.clear();
        handles_.push_back(posted_);
        for (const Watch& w : watches_) handles_.push_back(w.handle);
        changed_ = false;
    }
    return handles_;
}

void LoopWaits::runPosted() {
    // Calls queued by these calls run at the next turn.
    std::deque<std::function<void()>> now;
    now.swap(calls_);
    ResetEvent(posted_);
    for (auto& call : now) call();
    if (!calls_.empty()) SetEvent(posted_);
}

void LoopWaits::dispatch(std::size_t index) {
    if (index == 0) {
        runPosted();
        return;
    }
    const std::vector<HANDLE>& current = handles();
    if (index >= current.size()) return;
    const HANDLE handle = current[index];
    // The handler may unwatch itself or others: it runs from a copy.
    const auto it =
        std::find_if(watches_.begin(), watches_.end(), [handle](const Watch& w) { return w.handle == handle; });
    if (it == watches_.end()) return;
    const std::function<void()> handler = it->signalled;
    handler();
}

bool LoopWaits::runReady() {
    const std::vector<HANDLE>& current = handles();
    const std::size_t n = current.size();
    // Looked at from where the last look stopped, so that a handle that is
    // signalled again and again does not starve the others.
    std::vector<HANDLE> rotated(n);
    for (std::size_t k = 0; k < n; ++k) rotated[k] = current[(nextReady_ + k) % n];
    const DWORD ready = WaitForMultipleObjects(static_cast<DWORD>(n), rotated.data(), FALSE, 0);
    if (ready >= WAIT_OBJECT_0 + n) return false;
    const std::size_t index = (nextReady_ + (ready - WAIT_OBJECT_0)) % n;
    nextReady_ = index + 1;
    dispatch(index);
    return true;
}

}  // namespace tervalon::windows_layer
