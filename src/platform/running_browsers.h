#pragma once
// Browsers that run while their traces are deleted. A running browser keeps
// its cache, cookies and history in memory and writes them back over its
// files, so they are its own to delete: a browser that can be asked (through
// Tervalon's companion in it) deletes them itself, and the URL cache, the
// history store and the typed-address key leave its profile alone meanwhile.
// A system whose stores work beside a running browser asks nothing here.

#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace tervalon {

// The kinds of traces, in the order of the privacy dialog's boxes.
enum class TraceKind { Cache, Cookies, History, TypedUrls };

// Why a running browser that was asked kept its traces, as Win32 error codes.
// One that runs and cannot be asked keeps its files open: the stores refuse
// them as in use (32).
inline constexpr std::int32_t kErrorBrowserRefused = 1235;   // it did not delete them (ERROR_REQUEST_ABORTED)
inline constexpr std::int32_t kErrorBrowserNoAnswer = 1460;  // no answer in time (ERROR_TIMEOUT)

struct TracesLeft {
    TraceKind kind = TraceKind::Cache;
    Text place;  // the browser and its profile, as the user knows them
    std::int32_t error = kErrorBrowserRefused;
};

class RunningBrowsers {
public:
    virtual ~RunningBrowsers() = default;
    // Asks every running browser that can delete its own traces to delete
    // each kind given, one request per kind, and returns without waiting.
    // Until finishDeleting, the stores leave those browsers' profiles alone.
    virtual void startDeleting(const std::vector<TraceKind>& kinds) { (void)kinds; }
    // Waits for the answers, a short while at most: what stayed, where and
    // why. An answer that comes too late counts as a failure.
    virtual std::vector<TracesLeft> finishDeleting() { return {}; }
};

// For a system without such browsers: asks nothing, leaves nothing.
inline RunningBrowsers& NoRunningBrowsers() {
    static RunningBrowsers none;
    return none;
}

}  // namespace tervalon
