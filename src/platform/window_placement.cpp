#include "platform/window_placement.h"

namespace tervalon {

bool WindowPlacement::formMoved(const Form& form) {
    if (form.left() == reportedLeft_ && form.top() == reportedTop_) return false;
    requested_ = true;
    return true;
}

void WindowPlacement::reported(Form& form, Twips left, Twips top) {
    reportedLeft_ = left;
    reportedTop_ = top;
    requested_ = false;
    form.placedAt(left, top);
}

std::optional<WindowPlacement::Point> WindowPlacement::placeForShow(const Form& form, Point asked, Size outer,
                                                                    const std::optional<Rect>& owner,
                                                                    const Rect& screen) {
    if (placed_) return std::nullopt;
    placed_ = true;
    const StartPosition start = form.design().startPosition;
    if (requested_ || start == StartPosition::Manual) return asked;
    const Rect area = start == StartPosition::CenterOwner && owner ? *owner : screen;
    return Point{area.left + (area.width - outer.width) / 2, area.top + (area.height - outer.height) / 2};
}

}  // namespace tervalon
