#pragma once
// The generic Qt renderer: builds widgets from a form's design table, keeps
// them in step with the models, and turns user actions into handler calls.

#include <functional>
#include <memory>
#include <vector>

#include "platform/toolkit.h"

class QIcon;
class QWidget;

namespace tervalon::linux_layer {

class QtToolkit : public Toolkit {
public:
    // appTitle names message boxes and input boxes that have no title.
    explicit QtToolkit(std::function<Text()> appTitle = {});
    ~QtToolkit() override;

    // A form loaded before the application object exists gets its window
    // when one is first needed: a later instance that only hands over to the
    // running one never pays for a display connection or widgets. The
    // starter creates the application object at that moment.
    void setApplicationStarter(std::function<void()> starter);
    // Builds the windows of the forms loaded before the application object
    // existed (their timers run from then on).
    void buildPendingWindows();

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

    // For the rest of the Linux layer: the window of a loaded form (null when
    // not loaded), the form behind a window handle, the icon of a handle.
    QWidget* widgetOf(const Form& form) const;
    Form* formOf(WindowHandle handle) const;
    QWidget* widgetOf(WindowHandle handle) const;
    static QIcon iconOf(IconHandle handle);

    // The loaded forms, the one loaded last first.
    std::vector<Form*> loadedForms() const;

    // Whether a window could be found again once hidden (its notification
    // icon shows). One that could not is minimised, and listed in the
    // taskbar, where the program hides it. Without a test every window can.
    void setHideableTest(std::function<bool(WindowHandle)> hideable);
    // A window can be found again from now on: one that was minimised in
    // place of a hide is hidden now, and leaves the taskbar as designed.
    void becameHideable(WindowHandle handle);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tervalon::linux_layer
