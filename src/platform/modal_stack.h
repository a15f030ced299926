#pragma once
// The open modal windows of a renderer, forms and boxes, the latest last,
// and what their order decides. Each blocks only the window it belongs to
// (and that one's owners): the notification icon and its menu stay live
// while one is open.
//
// Window is the renderer's handle of a window: it compares equal to the
// same window, and a handle of none (or of one that is gone) is false.

#include <algorithm>
#include <vector>

namespace tervalon {

template <class Window>
class ModalStack {
public:
    // A modal window opened over `owner`; a box is a message or input box.
    void opened(Window window, Window owner, bool box) { modals_.push_back({window, owner, box}); }
    // It closed; windows that are gone leave too.
    template <class W>
    void closed(const W& window) {
        std::erase_if(modals_, [&](const Modal& m) { return !m.window || m.window == window; });
    }

    // The window a box, or a modal window shown without an owner, belongs
    // to: the latest open modal window that is shown, else the shown form
    // loaded last. `formsLatestFirst`: the loaded forms' windows.
    template <class W, class Shown>
    Window current(const W& except, const std::vector<Window>& formsLatestFirst, Shown shown) const {
        for (auto it = modals_.rbegin(); it != modals_.rend(); ++it) {
            if (it->window && !(it->window == except) && shown(it->window)) return it->window;
        }
        for (const Window& window : formsLatestFirst) {
            if (window && !(window == except) && shown(window)) return window;
        }
        return Window{};
    }

    // A window shown again while modal ones are open goes behind them: the
    // shown modal windows, in the order they come forward over it (restored
    // when minimised); the last of them is the one to activate.
    template <class W, class Shown>
    std::vector<Window> toBringForward(const W& shownAgain, Shown shown) const {
        std::vector<Window> forward;
        for (const Modal& m : modals_) {
            if (m.window && !(m.window == shownAgain) && shown(m.window)) forward.push_back(m.window);
        }
        return forward;
    }

    // The open boxes that belong to a window: they close with it.
    template <class W>
    std::vector<Window> boxesOf(const W& owner) const {
        std::vector<Window> boxes;
        for (const Modal& m : modals_) {
            if (m.box && m.window && m.owner == owner) boxes.push_back(m.window);
        }
        return boxes;
    }

private:
    struct Modal {
        Window window;
        Window owner;
        bool box;
    };
    std::vector<Modal> modals_;
};

}  // namespace tervalon
