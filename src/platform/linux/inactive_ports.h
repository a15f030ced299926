/*
 * Stateless implementations of the notify icon, window procedure, window lookup and registry
 * interfaces. They ignore their input and give fixed answers, so a caller takes the same path each
 * time and needs no set-up or order of calls.
 */
#pragma once
// Facilities whose Linux form is not there yet: each call does nothing and
// reports that it did nothing, so the start and save sequences run in their
// final order meanwhile.

#include "platform/notify_icon.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "platform/window_lookup.h"

namespace tervalon::linux_layer {

class InactiveNotifyIcon : public NotifyIcon {
public:
    bool shellNotifyIcon(std::uint32_t, const NotifyIconData&) override { return false; }
};

class InactiveWindowProcs : public WindowProcedures {
public:
    WindowProc setWindowProc(WindowHandle, WindowProc) override { return nullptr; }
    std::int32_t callWindowProc(WindowProc, WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override {
        return 0;
    }
};

class InactiveWindowLookup : public WindowLookup {
public:
    // Both lookups return a value, kNoWindow, and not a Failure, so a caller has to test the
    // handle as well as the Result.
    Result<WindowHandle> findWindow(const Text&, const Text&) override { return kNoWindow; }
    Result<WindowHandle> getWindow(WindowHandle, std::uint32_t) override { return kNoWindow; }
    Status openIcon(WindowHandle) override { return Failure{}; }
    Status setForegroundWindow(WindowHandle) override { return Failure{}; }
};

class InactiveRegistry : public Registry {
public:
    std::int32_t openKey(RegKey, const Text&, std::uint32_t, RegKey& key) override {
        // The handle is zeroed along with the error, so the caller is not left with an old value
        // that looks like an open key.
        key = 0;
        return kErrorFileNotFound;
    }
    std::int32_t createKey(RegKey, const Text&, RegKey& key) override {
        key = 0;
        return kErrorFileNotFound;
    }
    std::int32_t closeKey(RegKey) override { return 6; }
    std::int32_t setValue(RegKey, const Text&, std::uint32_t, const std::vector<std::uint8_t>&) override { return 6; }
    std::int32_t deleteValue(RegKey, const Text&) override { return 6; }
    // The output arguments here and in queryValue are left as they were; check the returned code
    // before reading them.
    std::int32_t enumValue(RegKey, std::uint32_t, Text&, std::uint32_t&) override { return 6; }
    std::int32_t queryValue(RegKey, const Text&, std::uint32_t&, std::vector<std::uint8_t>*, std::uint32_t&) override {
        return 6;
    }
};

}  // namespace tervalon::linux_layer
