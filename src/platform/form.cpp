/*
 * Holds the live state of forms, controls and menus and reports changes to the attached view.
 * Setters store the new value before notifying, so a view that reads the model back sees the new
 * state; without a view the change is only stored. Load, Show, Hide and Unload take a form through
 * its life, pairing each toolkit call with the loaded and visible flags.
 */
#include "platform/form.h"

#include <algorithm>
#include <stdexcept>

#include "platform/toolkit.h"

namespace tervalon {

// The form keeps a bare pointer, not ownership, so controls() lists the controls in construction
// order.
Control::Control(Form& form, ControlKind kind, ControlDesign design)
    : form_(form), kind_(kind), design_(std::move(design)), caption_(design_.caption), visible_(design_.visible) {
    form_.controls_.push_back(this);
}

void Control::notify(Change change, int index) {
    if (form_.view_) form_.view_->controlChanged(*this, change, index);
}

void Control::setVisible(bool v) {
    if (visible_ == v) return;
    visible_ = v;
    notify(Change::Visible);
}

void Control::setEnabled(bool e) {
    if (enabled_ == e) return;
    enabled_ = e;
    notify(Change::Enabled);
}

void Control::setCaption(Text caption) {
    caption_ = std::move(caption);
    notify(Change::Caption);
}

void CheckBox::setValue(std::int16_t v) {
    if (value_ == v) return;
    value_ = v;
    notify(Change::Value);
}

void OptionButton::setValue(bool v) {
    if (value_ == v) return;
    value_ = v;
    // Clearing a button skips this loop, so the nested setValue(false) calls go no deeper. The
    // buttons that lose their mark notify before the newly selected one does.
    if (v) {
        for (Control* c : form().controls()) {
            if (c != this && c->kind() == ControlKind::OptionButton && c->container() == container()) {
                static_cast<OptionButton*>(c)->setValue(false);
            }
        }
    }
    notify(Change::Value);
}

void ListBox::addItem(Text item) {
    items_.push_back(std::move(item));
    notify(Change::ItemAdded, listCount() - 1);
}

void ListBox::removeItem(int index) {
    if (index < 0 || index >= listCount()) throw std::out_of_range("list index");
    items_.erase(items_.begin() + index);
    // Keeps the selection on the same item: with index 3 selected, removing 1 makes it 2, while
    // removing 3 leaves -1. The view gets ItemRemoved only, with no Selection change.
    if (listIndex_ == index) {
        listIndex_ = -1;
    } else if (listIndex_ > index) {
        --listIndex_;
    }
    notify(Change::ItemRemoved, index);
}

void ListBox::clear() {
    items_.clear();
    listIndex_ = -1;
    notify(Change::ItemsCleared);
}

void ListBox::setListIndex(int index) {
    if (index < -1 || index >= listCount()) index = -1;
    if (listIndex_ == index) return;
    listIndex_ = index;
    notify(Change::Selection, index);
}

void Timer::setTimerEnabled(bool e) {
    if (timerEnabled_ == e) return;
    timerEnabled_ = e;
    notify(Change::Timer);
}

MenuItem::MenuItem(Form& form, std::string name, Text caption, bool visible)
    : form_(form), name_(std::move(name)), caption_(std::move(caption)), visible_(visible) {
    form_.menus_.push_back(this);
}

MenuItem::MenuItem(MenuItem& parent, std::string name, Text caption)
    : form_(parent.form_), name_(std::move(name)), caption_(std::move(caption)), visible_(true) {
    // A nested item is listed only under its parent, so the form's menus() holds just the top
    // level.
    parent.items_.push_back(this);
}

void MenuItem::setCaption(Text caption) {
    caption_ = std::move(caption);
    if (form_.view_) form_.view_->menuChanged(*this);
}

Form::Form(Toolkit& toolkit, std::string name) : toolkit_(toolkit), name_(std::move(name)) {}

Form::~Form() {
    // Form_QueryUnload and Form_Unload are not run here: the derived form is already destroyed, so
    // nothing can cancel.
    if (loaded_) {
        loaded_ = false;
        visible_ = false;
        toolkit_.unload(*this);
    }
}

Control* Form::find(const std::string& controlName) const {
    auto it = std::find_if(controls_.begin(), controls_.end(),
                           [&](const Control* c) { return c->name() == controlName; });
    return it == controls_.end() ? nullptr : *it;
}

void Form::notifyForm(Change change) {
    if (view_) view_->formChanged(*this, change);
}

void Form::setCaption(Text caption) {
    caption_ = std::move(caption);
    notifyForm(Change::Caption);
}

void Form::setIcon(Picture icon) {
    if (icon_ == icon) return;
    icon_ = icon;
    notifyForm(Change::Picture);
}

void Form::setLeft(Twips left) {
    left_ = left;
    notifyForm(Change::Position);
}

void Form::setTop(Twips top) {
    top_ = top;
    notifyForm(Change::Position);
}

void Form::setHeight(Twips height) {
    height_ = height;
    notifyForm(Change::Position);
}

void Form::Load() {
    if (loaded_) return;
    // Set before Form_Load, so a Show or Load made from inside that handler does not start loading
    // again.
    loaded_ = true;
    toolkit_.load(*this);
    Form_Load();
}

void Form::Show(ShowMode mode, Form* owner) {
    Load();
    if (!loaded_) return;  // the load step unloaded it again
    visible_ = true;
    toolkit_.show(*this, mode, owner);
}

void Form::Hide() {
    // Hiding a form that is not loaded loads it first, and so runs Form_Load.
    Load();
    if (!loaded_) return;
    visible_ = false;
    toolkit_.hide(*this);
}

bool Form::Unload(UnloadReason reason) {
    if (!loaded_) return true;
    bool cancel = false;
    Form_QueryUnload(cancel, reason);
    if (cancel) return false;
    // Either handler can cancel. The form stays loaded until both agree, and afterwards the object
    // remains and can be loaded again.
    Form_Unload(cancel);
    if (cancel) return false;
    loaded_ = false;
    visible_ = false;
    toolkit_.unload(*this);
    return true;
}

}  // namespace tervalon
