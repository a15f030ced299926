/*
 * Shows message boxes through MessageBoxW, turning the program's own styles, icons and results
 * into the system's and back.
 */
#include "platform/windows/stand_ins.h"

#include <windows.h>

#include "platform/windows/ansi_text.h"

namespace tervalon::windows_layer {

// An empty title falls back to the application's; if that cannot be had either, the caption stays
// empty. The box has no owner window, so it disables none of the program's windows.
MsgBoxResult StandInToolkit::msgBox(const Text& prompt, MsgBoxStyle style, MsgBoxIcon icon, const Text& title) {
    UINT type = style == MsgBoxStyle::OkCancel ? MB_OKCANCEL : style == MsgBoxStyle::YesNo ? MB_YESNO : MB_OK;
    switch (icon) {
        case MsgBoxIcon::Information:
            type |= MB_ICONINFORMATION;
            break;
        case MsgBoxIcon::Exclamation:
            type |= MB_ICONEXCLAMATION;
            break;
        case MsgBoxIcon::Critical:
            type |= MB_ICONERROR;
            break;
        case MsgBoxIcon::None:
            break;
    }
    Text caption = title;
    if (caption.empty()) {
        const Result<Text> appTitle = app_.title();
        if (appTitle) caption = *appTitle;
    }
    switch (MessageBoxW(nullptr, Wide(prompt), Wide(caption), type)) {
        case IDCANCEL:
            return MsgBoxResult::Cancel;
        case IDYES:
            return MsgBoxResult::Yes;
        case IDNO:
            return MsgBoxResult::No;
        // Covers IDOK and also 0, which MessageBoxW returns when it could not show the box.
        default:
            return MsgBoxResult::Ok;
    }
}

}  // namespace tervalon::windows_layer
