#pragma once
// The Win32 renderer of the forms: one window per loaded form, one message
// loop, modal shows that disable their owner and turn the loop themselves
// (timers and tray callbacks go on), the message box, the input box and the
// pop-up menu with its bold default item.

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/application.h"
#include "platform/toolkit.h"
#include "platform/windows/desktop/loop_waits.h"

namespace tervalon::windows_layer {

class Win32Look;

class Win32Toolkit : public Toolkit {
public:
    // The forms' windows are owned by the hidden application window when one
    // is given: they stay out of the taskbar, and the start-up window is kept
    // directly above it in the Z order, where a later instance looks for it.
    explicit Win32Toolkit(Application& app, HWND applicationWindow = nullptr);
    ~Win32Toolkit() override;

    // The loop (and every modal loop) also waits on these, and runs their
    // handlers; they outlive the toolkit's loops.
    void waitAlso(LoopWaits& waits);
    // Turns the message loop until the last form has been unloaded; the
    // program's exit code.
    int run();
    // Turns the message loop until `done` answers true, the program ends, or
    // the time is up; whether `done` answered true.
    bool runUntil(const std::function<bool()>& done, DWORD timeoutMs = INFINITE);

    HWND windowOf(const Form& form) const;
    HWND controlWindow(const Control& control) const;
    Win32Look& look();

    void load(Form& form) override;
    void show(Form& form, ShowMode mode, Form* owner) override;
    void hide(Form& form) override;
    void unload(Form& form) override;
    void refresh(Control& control) override;
    void popupMenu(Form& form, MenuItem& menu, MenuItem* defaultItem) override;
    MsgBoxResult msgBox(const Text& prompt, MsgBoxStyle style, MsgBoxIcon icon, const Text& title) override;
    WindowHandle hwnd(Form& form) override;
    IconHandle iconHandle(Picture picture) override;
    Text inputBox(const Text& prompt, const Text& title, const Text& defaultText) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tervalon::windows_layer
