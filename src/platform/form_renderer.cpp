#include "platform/form_renderer.h"

#include <algorithm>

namespace tervalon {

FormRenderer::~FormRenderer() {
    detach();
}

void FormRenderer::detach() {
    if (form_ && form_->view() == this) form_->attachView(nullptr);
    form_ = nullptr;
}

std::vector<Control*> FormRenderer::InTabOrder(std::vector<Control*> controls) {
    std::stable_sort(controls.begin(), controls.end(), [](const Control* a, const Control* b) {
        auto key = [](const Control* c) { return c->tabIndex() < 0 ? 1 << 30 : c->tabIndex(); };
        return key(a) < key(b);
    });
    return controls;
}

bool FormRenderer::ShowsCaption(ControlKind kind) {
    switch (kind) {
        case ControlKind::Label:
        case ControlKind::Frame:
        case ControlKind::CheckBox:
        case ControlKind::CommandButton:
        case ControlKind::OptionButton:
            return true;
        case ControlKind::ListBox:
        case ControlKind::Image:
        case ControlKind::Timer:
            break;
    }
    return false;
}

FormRenderer::ListClick FormRenderer::ClickOnList(bool onALine, bool doubleClick) {
    if (onALine) return ListClick::ChoosesTheLine;
    return doubleClick ? ListClick::DoubleClicksTheList : ListClick::KeepsTheChoice;
}

bool FormRenderer::BelowTheLines(int y, int topLine, int lineHeight, int lineCount) {
    return lineHeight > 0 && lineCount >= 0 && y >= (lineCount - topLine) * lineHeight;
}

void FormRenderer::showModels(Control& control) {
    switch (control.kind()) {
        case ControlKind::Timer: {
            auto& timer = static_cast<Timer&>(control);
            runTimer(timer, Runs(timer));
            return;
        }
        case ControlKind::CheckBox:
            showCheck(static_cast<CheckBox&>(control));
            break;
        case ControlKind::OptionButton:
            showOption(static_cast<OptionButton&>(control));
            break;
        case ControlKind::ListBox: {
            auto& list = static_cast<ListBox&>(control);
            for (int i = 0; i < list.listCount(); ++i) insertLine(list, i, ShownText(list.list(i)));
            showChoice(list);
            break;
        }
        case ControlKind::Image:
            showPicture(static_cast<Image&>(control));
            break;
        default:
            break;
    }
    if (ShowsCaption(control.kind())) showCaption(control, ShownText(control.caption()));
    showEnabled(control);
    showVisible(control);
}

void FormRenderer::tick(Timer& timer) {
    if (!form_ || ticking_.count(&timer) != 0) return;
    ticking_.insert(&timer);
    timer.tick();
    ticking_.erase(&timer);
}

void FormRenderer::controlChanged(Control& control, Change change, int index) {
    if (!built(control)) return;
    if (control.kind() == ControlKind::Timer) {
        auto& timer = static_cast<Timer&>(control);
        runTimer(timer, Runs(timer));
        return;
    }
    switch (change) {
        case Change::Caption:
            if (ShowsCaption(control.kind())) showCaption(control, ShownText(control.caption()));
            break;
        case Change::Value:
            if (control.kind() == ControlKind::CheckBox) {
                showCheck(static_cast<CheckBox&>(control));
            } else if (control.kind() == ControlKind::OptionButton) {
                showOption(static_cast<OptionButton&>(control));
            }
            break;
        case Change::ItemAdded:
        case Change::ItemRemoved:
        case Change::ItemsCleared:
        case Change::Selection: {
            if (control.kind() != ControlKind::ListBox) break;
            auto& list = static_cast<ListBox&>(control);
            if (change == Change::ItemAdded && index >= 0 && index < list.listCount()) {
                insertLine(list, index, ShownText(list.list(index)));
            } else if (change == Change::ItemRemoved && index >= 0) {
                removeLine(list, index);
            } else if (change == Change::ItemsCleared) {
                clearLines(list);
            }
            showChoice(list);
            break;
        }
        case Change::Enabled:
            showEnabled(control);
            break;
        case Change::Visible:
            showVisible(control);
            break;
        case Change::Picture:
            if (control.kind() == ControlKind::Image) showPicture(static_cast<Image&>(control));
            break;
        case Change::Timer:
        case Change::Position:
            break;
    }
}

void FormRenderer::formChanged(Form& form, Change change) {
    switch (change) {
        case Change::Caption:
            showTitle(ShownText(form.caption()));
            break;
        case Change::Picture:
            showIcon(form.icon());
            break;
        case Change::Position:
            formMoved();
            break;
        default:
            break;
    }
}

void FormRenderer::menuChanged(MenuItem& /*item*/) {
    // Menus are built afresh each time one pops up; no menu bar is shown.
}

}  // namespace tervalon
