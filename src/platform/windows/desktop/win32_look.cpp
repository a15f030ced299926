#include "platform/windows/desktop/win32_look.h"

#include <cmath>

#include "platform/windows/desktop/resource_ids.h"

namespace tervalon::windows_layer {

Win32Look::Win32Look() {
    if (HDC screen = GetDC(nullptr)) {
        const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        if (dpi > 0) dpi_ = dpi;
        ReleaseDC(nullptr, screen);
    }
}

Win32Look::~Win32Look() {
    for (auto& [key, font] : fonts_) DeleteObject(font);
    for (auto& [key, brush] : brushes_) {
        if (!(key & 0x80000000u)) DeleteObject(brush);  // system brushes are the system's
    }
    for (auto& [key, icon] : icons_) DestroyIcon(icon);
}

HFONT Win32Look::font(const Font& font) {
    const std::wstring face(font.name.begin(), font.name.end());
    const int height = -static_cast<int>(std::lround(font.size * dpi_ / 72.0));
    auto key = std::make_pair(face, std::make_pair(height, font.bold));
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    LOGFONTW spec{};
    spec.lfHeight = height;
    spec.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
    spec.lfCharSet = DEFAULT_CHARSET;
    spec.lfQuality = DEFAULT_QUALITY;
    lstrcpynW(spec.lfFaceName, face.c_str(), LF_FACESIZE);
    HFONT made = CreateFontIndirectW(&spec);
    if (!made) made = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    fonts_[key] = made;
    return made;
}

COLORREF Win32Look::colorRef(std::uint32_t color) {
    if (color & 0x80000000u) return GetSysColor(static_cast<int>(color & 0xFF));
    return static_cast<COLORREF>(color & 0xFFFFFF);
}

HBRUSH Win32Look::brush(std::uint32_t color) {
    auto it = brushes_.find(color);
    if (it != brushes_.end()) return it->second;
    HBRUSH made =
        (color & 0x80000000u) ? GetSysColorBrush(static_cast<int>(color & 0xFF)) : CreateSolidBrush(colorRef(color));
    brushes_[color] = made;
    return made;
}

HICON Win32Look::icon(Picture picture, int size) {
    if (picture == Picture::None) return nullptr;
    auto key = std::make_pair(picture, size);
    auto it = icons_.find(key);
    if (it != icons_.end()) return it->second;
    const int id = picture == Picture::EnabledIcon ? TERVALON_ICON_ENABLED : TERVALON_ICON_DISABLED;
    HICON loaded =
        static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
    if (!loaded) loaded = CopyIcon(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION)));
    icons_[key] = loaded;
    return loaded;
}

}  // namespace tervalon::windows_layer
