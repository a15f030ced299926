#pragma once
// What the Windows build does not have yet: its windows (the toolkit, the
// tray icon and its window hook, the lookup of a running instance) and the
// browser automation. These stand-ins say so instead of pretending: no
// window is built or shown, every call that can fail fails, and a message
// box, the one thing that needs no window of ours, is a real one.

#include "platform/application.h"
#include "platform/browser.h"
#include "platform/notify_icon.h"
#include "platform/toolkit.h"
#include "platform/window.h"
#include "platform/window_lookup.h"

namespace tervalon::windows_layer {

// Failures of the calls that are not built yet.
inline constexpr std::int32_t kNotBuilt = static_cast<std::int32_t>(0x80004001u);  // E_NOTIMPL

class StandInToolkit : public Toolkit {
public:
    explicit StandInToolkit(Application& app) : app_(app) {}
    void load(Form&) override {}
    void show(Form&, ShowMode, Form*) override {}
    void hide(Form&) override {}
    void unload(Form&) override {}
    void refresh(Control&) override {}
    void popupMenu(Form&, MenuItem&, MenuItem*) override {}
    // MessageBoxW, owned by no window; an empty title shows the application title.
    MsgBoxResult msgBox(const Text& prompt, MsgBoxStyle style, MsgBoxIcon icon, const Text& title) override;
    WindowHandle hwnd(Form&) override { return kNoWindow; }
    IconHandle iconHandle(Picture) override { return 0; }
    Text inputBox(const Text&, const Text&, const Text&) override { return {}; }

private:
    Application& app_;
};

class StandInNotifyIcon : public NotifyIcon {
public:
    bool shellNotifyIcon(std::uint32_t, const NotifyIconData&) override { return false; }
};

class StandInWindowProcedures : public WindowProcedures {
public:
    WindowProc setWindowProc(WindowHandle, WindowProc) override { return nullptr; }
    LResult callWindowProc(WindowProc, WindowHandle, std::uint32_t, WParam, LParam) override { return 0; }
};

class StandInWindowLookup : public WindowLookup {
public:
    Result<WindowHandle> findWindow(const Text&, const Text&) override { return Failure{kNotBuilt}; }
    Result<WindowHandle> getWindow(WindowHandle, std::uint32_t) override { return Failure{kNotBuilt}; }
    Status openIcon(WindowHandle) override { return Failure{kNotBuilt}; }
    Status setForegroundWindow(WindowHandle) override { return Failure{kNotBuilt}; }
};

class StandInBrowser : public BrowserAutomation {
public:
    Result<ObjectRef> createShellWindows() override { return Failure{kNotBuilt}; }
    Result<ObjectRef> enumerate(ObjectRef) override { return Failure{kNotBuilt}; }
    Result<std::optional<ObjectRef>> next(ObjectRef) override { return Failure{kNotBuilt}; }
    void release(ObjectRef) override {}
    Result<ObjectRef> document(ObjectRef) override { return Failure{kNotBuilt}; }
    Result<bool> isHtmlDocument(ObjectRef) override { return Failure{kNotBuilt}; }
    Result<bool> menuBar(ObjectRef) override { return Failure{kNotBuilt}; }
    Result<Variant> parentWindow(const Variant&) override { return Failure{kNotBuilt}; }
    Result<Variant> opener(const Variant&) override { return Failure{kNotBuilt}; }
    Result<SharedText> locationUrl(ObjectRef) override { return Failure{kNotBuilt}; }
    Status quit(ObjectRef) override { return Failure{kNotBuilt}; }
};

}  // namespace tervalon::windows_layer
