#pragma once
// The generic Qt renderer: builds widgets from a form's design table, keeps
// them in step with the models, and turns user actions into handler calls.

#include <memory>

#include "platform/toolkit.h"

namespace tervalon::linux_layer {

class QtToolkit : public Toolkit {
public:
    QtToolkit();
    ~QtToolkit() override;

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

}  // namespace tervalon::linux_layer
