#pragma once
// The window of one loaded form: widgets built from the form's design table,
// kept in step with its models, user actions turned into model writes and
// handler calls.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <unordered_map>

#include "platform/form.h"

class QEventLoop;
class QTimer;

namespace tervalon::linux_layer {

inline constexpr int kTwipsPerPx = kTwipsPerPixel;
// Caption and borders of a fixed dialog when the window manager has not said.
inline constexpr int kEstimatedCaptionAndBorderPx = 25;
inline constexpr int kEstimatedSideBordersPx = 6;
// The most characters of a text a window shows; longer ones end in "…".
inline constexpr std::size_t kMostCharactersShown = 1024;

class QtFormWindow : public QWidget, public FormView {
public:
    explicit QtFormWindow(Form& form);
    ~QtFormWindow() override;

    Form* form() const { return form_; }
    QWidget* widgetFor(const Control& control) const;
    QTimer* timerFor(const Control& control) const;

    // Cuts the link to the form: from now on no widget reaches the models.
    void detach();

    // Places the window by its start position at its first show.
    void placeForShow(QWidget* owner);
    bool placed() const { return placed_; }
    // Tells the form where its outer edge is.
    void reportPosition();

    // The nested loop of a modal show, ended by hide or unload.
    QEventLoop* modalLoop = nullptr;
    // Minimised where the program hid it, there being no other way back.
    bool minimisedForHide = false;

    void controlChanged(Control& control, Change change, int index) override;
    void formChanged(Form& form, Change change) override;
    void menuChanged(MenuItem& item) override;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    QWidget* buildControl(Control& control, QWidget* parent);
    void applySize();
    void applyRequestedPosition();
    int nonClientHeight() const;
    int nonClientWidth() const;
    void syncList(ListBox& list);
    void syncOption(OptionButton& option);

    Form* form_;
    std::unordered_map<const Control*, QWidget*> widgets_;
    std::unordered_map<const Control*, QTimer*> timers_;
    bool placed_ = false;
    bool applyingSize_ = false;
    // Where the window was last reported to be, to tell a handler's move
    // from our own report.
    Twips reportedLeft_ = 0, reportedTop_ = 0;
    bool positionRequested_ = false;
};

}  // namespace tervalon::linux_layer
