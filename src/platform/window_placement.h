#pragma once
// Where a form's window stands, decided once for both renderers. The form's
// left and top are where the renderer last reported the window's outer edge,
// unless the program moved the form since (a handler, or the program before
// the window was built): then the window goes there. At its first show a
// window goes where the program asked, or where its design's start position
// puts it: at the form's position (Manual), centred over its owner while
// that is shown (CenterOwner), else centred on the screen. Pixels are the
// renderer's.

#include <optional>

#include "platform/form.h"

namespace tervalon {

class WindowPlacement {
public:
    struct Point {
        int x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };
    struct Size {
        int width = 0, height = 0;
    };
    struct Rect {
        int left = 0, top = 0, width = 0, height = 0;
    };

    // The form's position may have changed: whether the program now asks for
    // another place than the one last reported.
    bool formMoved(const Form& form);
    // Whether the window is to go where the program asked.
    bool requested() const { return requested_; }

    // The renderer found the window's outer edge at (left, top): the form
    // learns it, and a later change of the form is a request again.
    void reported(Form& form, Twips left, Twips top);

    // The place of the window's outer edge at its first show; nothing at a
    // later show. `asked`: the form's position in pixels; `outer`: the
    // window's outer size; `owner`: its owner's outer frame while shown.
    std::optional<Point> placeForShow(const Form& form, Point asked, Size outer, const std::optional<Rect>& owner,
                                      const Rect& screen);
    bool placed() const { return placed_; }

private:
    bool placed_ = false;
    bool requested_ = false;
    Twips reportedLeft_ = 0, reportedTop_ = 0;
};

}  // namespace tervalon
