#pragma once
// The window toolkit: renders forms, runs modal dialogs and the standard
// boxes. A modal Show returns only once the form has been unloaded.

#include <functional>

#include "platform/form.h"
#include "platform/notify_icon.h"
#include "platform/text.h"

namespace tervalon {

enum class MsgBoxStyle { OkOnly, OkCancel, YesNo };
enum class MsgBoxIcon { None, Information, Exclamation, Critical };
enum class MsgBoxResult { Ok, Cancel, Yes, No };

// What a message box answers when it is closed without a button: its way out.
constexpr MsgBoxResult MsgBoxWayOut(MsgBoxStyle style) {
    switch (style) {
        case MsgBoxStyle::OkOnly:
            return MsgBoxResult::Ok;
        case MsgBoxStyle::OkCancel:
            return MsgBoxResult::Cancel;
        case MsgBoxStyle::YesNo:
            break;
    }
    return MsgBoxResult::No;
}

// The title a box shows: its own, else the application's title.
inline Text BoxTitle(const Text& title, const std::function<Text()>& applicationTitle) {
    return title.empty() && applicationTitle ? applicationTitle() : title;
}

class Toolkit {
public:
    virtual ~Toolkit() = default;

    // Builds the window of a form that is being loaded.
    virtual void load(Form& form) = 0;
    // Shows a loaded form; a modal show runs until the form is unloaded.
    virtual void show(Form& form, ShowMode mode, Form* owner) = 0;
    virtual void hide(Form& form) = 0;
    // Destroys the window of a form that has been unloaded. When no form is
    // loaded any more, the program ends.
    virtual void unload(Form& form) = 0;
    // Paints a control at once, without giving the event loop a turn.
    virtual void refresh(Control& control) = 0;
    // Shows a pop-up menu of a form at the mouse position; a chosen item's
    // click runs before this returns.
    virtual void popupMenu(Form& form, MenuItem& menu, MenuItem* defaultItem) = 0;
    // A message box; an empty title shows the application title.
    virtual MsgBoxResult msgBox(const Text& prompt, MsgBoxStyle style, MsgBoxIcon icon, const Text& title) = 0;
    // The system handle of a loaded form's window, and of an icon picture.
    virtual WindowHandle hwnd(Form& form) = 0;
    virtual IconHandle iconHandle(Picture picture) = 0;
    // The text-input box: the typed text on OK, the empty text on Cancel.
    virtual Text inputBox(const Text& prompt, const Text& title, const Text& defaultText) = 0;
};

}  // namespace tervalon
