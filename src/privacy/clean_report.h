#pragma once
// What a clean of the ticked kinds left behind, by place and reason, told to
// the user in one message.

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "platform/running_browsers.h"
#include "platform/text.h"

namespace tervalon {

// Why something was left, as the user can act on it.
// BrowserRefused and BrowserNoAnswer: a running browser was asked to delete
// them itself, through the companion, and did not.
enum class LeftReason { InUse, Damaged, Denied, BrowserRefused, BrowserNoAnswer, Other };

// The reason behind a facility's code: a Win32 error (the URL cache, the
// registry) or a result code of the history store.
LeftReason ReasonOf(std::int32_t code);

class CleanReport {
public:
    // Something of kind was left in place (empty: the facility names none)
    // for the reason behind code.
    void left(TraceKind kind, const Text& place, std::int32_t code);
    bool empty() const { return groups_.empty(); }
    // One message naming, for each place and reason, the kinds left there;
    // empty when nothing was left.
    Text message() const;

private:
    struct Group {
        std::size_t order;  // first seen, so places keep the order they were met in
        Text place;
        LeftReason reason;
        std::int32_t code;  // the first one seen, for an unknown reason
        bool kinds[4] = {};
    };
    std::map<std::tuple<Text, LeftReason>, Group> groups_;
};

// What the user can do about a reason. The only place that tells what to do
// about a running browser.
Text WhatToDo(LeftReason reason, std::int32_t code);

}  // namespace tervalon
