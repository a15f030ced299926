#pragma once
// How the Win32 windows draw the forms' data: pixels at the screen's DPI,
// fonts, colours and the two icons.

#include <windows.h>

#include <cstdint>
#include <map>
#include <utility>

#include "platform/form.h"
#include "platform/notify_icon.h"
#include "platform/window.h"

namespace tervalon::windows_layer {

// Window and icon handles as the ports carry them: the system keeps their
// values within 32 bits, also on 64-bit Windows.
inline HWND ToHwnd(WindowHandle handle) {
    return reinterpret_cast<HWND>(static_cast<std::intptr_t>(static_cast<std::int32_t>(handle)));
}
inline WindowHandle FromHwnd(HWND window) {
    return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window));
}
inline HICON ToHicon(IconHandle handle) {
    return reinterpret_cast<HICON>(static_cast<std::intptr_t>(static_cast<std::int32_t>(handle)));
}
inline IconHandle FromHicon(HICON icon) {
    return static_cast<IconHandle>(reinterpret_cast<std::uintptr_t>(icon));
}

class Win32Look {
public:
    Win32Look();
    ~Win32Look();
    Win32Look(const Win32Look&) = delete;
    Win32Look& operator=(const Win32Look&) = delete;

    // Dots per inch of the screen: 1440 twips make an inch.
    int dpi() const { return dpi_; }
    int px(Twips twips) const { return MulDiv(twips, dpi_, 1440); }
    Twips twips(int px) const { return MulDiv(px, 1440, dpi_); }

    HFONT font(const Font& font);
    // A system colour (0x80000000 | index) or an RGB value, as the forms
    // give colours.
    static COLORREF colorRef(std::uint32_t color);
    HBRUSH brush(std::uint32_t color);
    // The icon of a picture at the given size (the program's resources; the
    // system's application icon where the executable carries none).
    HICON icon(Picture picture, int size = 32);

private:
    int dpi_ = 96;
    std::map<std::pair<std::wstring, std::pair<int, bool>>, HFONT> fonts_;
    std::map<std::uint32_t, HBRUSH> brushes_;
    std::map<std::pair<Picture, int>, HICON> icons_;
};

}  // namespace tervalon::windows_layer
