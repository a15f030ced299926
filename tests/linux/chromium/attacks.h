#pragma once
// What a hostile DevTools peer does to the browser layer, and how the window
// fares meanwhile: shared by the attack tests, which hold the behaviour, and
// the attack benchmark, which prints the figures.

#include <chrono>
#include <cstddef>
#include <functional>

#include "test_servers.h"

namespace tervalon {
class PopupScanner;
}

namespace tervalon::linux_layer::testing {

namespace attacks {
// Text frames, each a small message the layer reads and has no use for.
HostilePeer::Attack SmallFrames(std::size_t bytes);
// Empty binary frames, which make no message at all.
HostilePeer::Attack BinaryFrames(std::size_t bytes);
// A message that never ends: one text frame, then continuation frames.
HostilePeer::Attack EndlessMessage(std::size_t bytes);
// One frame masked, as no server may send.
HostilePeer::Attack MaskedFrame();
// `count` pages, and then the end of all of them, in one burst.
HostilePeer::Attack ManyTargets(int count);
// An opener, then `perSecond` new pages a second opened by it, for `length`:
// pop-ups to judge whose questions are never answered.
HostilePeer::Attack PopupFlood(int perSecond, std::chrono::milliseconds length);
}  // namespace attacks

// The process's resident memory in kB.
long ResidentKb();

struct LoopFigures {
    std::chrono::milliseconds longestGap{0};  // the longest the event loop left a 20 ms timer waiting
    long grownKb = 0;                         // the most the resident memory grew meanwhile
    std::chrono::milliseconds elapsed{0};
    bool done = false;  // `done` held before the limit
};

// Runs the event loop, with a scan every 400 ms as the program does, until
// `done` holds or `limit` passes. Needs a QCoreApplication.
LoopFigures RunEventLoop(PopupScanner& scanner, const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace tervalon::linux_layer::testing
