#pragma once
// What a renderer's window of a form shows and does, decided once for both
// systems' renderers: each change of a model becomes the one update of the
// window it needs, a control just built shows what its models hold, a
// timer's tick and a click below a list's lines go to the models by the
// same rules, and the controls take the focus in one order. A renderer gives
// the operations on its own windows and controls, and nothing more.

#include <set>
#include <vector>

#include "platform/form.h"
#include "platform/shown_text.h"
#include "platform/window_placement.h"

namespace tervalon {

class FormRenderer : public FormView {
public:
    // The renderer attaches itself to the form once its window is built.
    explicit FormRenderer(Form& form) : form_(&form) {}
    ~FormRenderer() override;
    FormRenderer(const FormRenderer&) = delete;
    FormRenderer& operator=(const FormRenderer&) = delete;

    // Null once detached.
    Form* form() const { return form_; }

    void controlChanged(Control& control, Change change, int index) final;
    void formChanged(Form& form, Change change) final;
    void menuChanged(MenuItem& item) final;

    // The controls in the order the Tab key visits them: by tab index where
    // the design gives one, the others after them, each group in design
    // order.
    static std::vector<Control*> InTabOrder(std::vector<Control*> controls);
    // Whether a timer runs: enabled, with an interval.
    static bool Runs(const Timer& timer) { return timer.timerEnabled() && timer.interval() > 0; }
    // Whether a control of this kind shows its caption.
    static bool ShowsCaption(ControlKind kind);

    // What a click on a list box does. A click on a line is the system's own
    // list's: it chooses the line. A click on the empty area below the lines
    // keeps the chosen line (the system's list would choose the last one, or
    // none), and a double click there is still a double click on the list,
    // whose handler acts on the chosen line. The renderer keeps the click
    // from its system's list unless the line is chosen, and gives the list
    // the focus.
    enum class ListClick { ChoosesTheLine, KeepsTheChoice, DoubleClicksTheList };
    static ListClick ClickOnList(bool onALine, bool doubleClick);
    // Whether a point `y` pixels below the top of a list's lines lies below
    // the last of them.
    static bool BelowTheLines(int y, int topLine, int lineHeight, int lineCount);

protected:
    // Cuts the link to the form: from now on no control reaches the models.
    void detach();
    // Shows a control just built with what its models hold.
    void showModels(Control& control);
    // A timer's tick runs its handler, unless a tick of it is still running
    // (a box the handler shows turns the event loop).
    void tick(Timer& timer);

    // Where the window stands, kept by the renderer's reports.
    WindowPlacement placement_;

    // The renderer's own operations. Each control named has been built.
    virtual bool built(const Control& control) const = 0;
    virtual void showCaption(Control& control, const Text& shown) = 0;
    virtual void showCheck(CheckBox& box) = 0;
    virtual void showOption(OptionButton& option) = 0;
    virtual void insertLine(ListBox& list, int index, const Text& shown) = 0;
    virtual void removeLine(ListBox& list, int index) = 0;
    virtual void clearLines(ListBox& list) = 0;
    virtual void showChoice(ListBox& list) = 0;
    virtual void showEnabled(Control& control) = 0;
    virtual void showVisible(Control& control) = 0;
    virtual void showPicture(Image& image) = 0;
    virtual void runTimer(Timer& timer, bool runs) = 0;
    virtual void showTitle(const Text& shown) = 0;
    virtual void showIcon(Picture icon) = 0;
    // The form's height or position changed.
    virtual void formMoved() = 0;

private:
    Form* form_;
    std::set<const Timer*> ticking_;
};

}  // namespace tervalon
