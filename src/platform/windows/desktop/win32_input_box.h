#pragma once
// The text-input box: a prompt, a line to type in, OK and Cancel.

#include <windows.h>

#include "platform/text.h"

namespace tervalon::windows_layer {

class Win32Look;

inline constexpr wchar_t kInputBoxClass[] = L"TervalonInputBox";

class Win32InputBox {
public:
    // Made hidden, centred over the owner (or the screen), owned by it.
    Win32InputBox(Win32Look& look, HWND owner, const Text& prompt, const Text& title, const Text& text);
    ~Win32InputBox();
    Win32InputBox(const Win32InputBox&) = delete;
    Win32InputBox& operator=(const Win32InputBox&) = delete;

    HWND hwnd() const { return hwnd_; }
    // Closed by OK, Cancel, its close box, or with the window that owns it.
    bool done() const { return done_; }
    bool accepted() const { return accepted_; }
    const Text& text() const { return text_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr;
    HWND edit_ = nullptr;
    bool done_ = false;
    bool accepted_ = false;
    Text text_;
};

}  // namespace tervalon::windows_layer
