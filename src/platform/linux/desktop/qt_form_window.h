#pragma once
// The window of one loaded form: widgets built from the form's design table,
// kept in step with its models, user actions turned into model writes and
// handler calls.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <unordered_map>

#include "platform/form_renderer.h"

class QEventLoop;
class QTimer;

namespace tervalon::linux_layer {

inline constexpr int kTwipsPerPx = kTwipsPerPixel;
// Caption and borders of a fixed dialog when the window manager has not said.
inline constexpr int kEstimatedCaptionAndBorderPx = 25;
inline constexpr int kEstimatedSideBordersPx = 6;

class QtFormWindow : public QWidget, public FormRenderer {
public:
    explicit QtFormWindow(Form& form);
    ~QtFormWindow() override;

    QWidget* widgetFor(const Control& control) const;
    QTimer* timerFor(const Control& control) const;

    // Cuts the link to the form: from now on no widget reaches the models.
    void detach();

    // Places the window by its start position at its first show.
    void placeForShow(QWidget* owner);
    // Tells the form where its outer edge is.
    void reportPosition();

    // The nested loop of a modal show, ended by hide or unload.
    QEventLoop* modalLoop = nullptr;
    // Minimised where the program hid it, there being no other way back.
    bool minimisedForHide = false;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    bool built(const Control& control) const override;
    void showCaption(Control& control, const Text& shown) override;
    void showCheck(CheckBox& box) override;
    void showOption(OptionButton& option) override;
    void insertLine(ListBox& list, int index, const Text& shown) override;
    void removeLine(ListBox& list, int index) override;
    void clearLines(ListBox& list) override;
    void showChoice(ListBox& list) override;
    void showEnabled(Control& control) override;
    void showVisible(Control& control) override;
    void showPicture(Image& image) override;
    void runTimer(Timer& timer, bool runs) override;
    void showTitle(const Text& shown) override;
    void showIcon(Picture icon) override;
    void formMoved() override;

private:
    void build();
    QWidget* buildControl(Control& control, QWidget* parent);
    void applySize();
    int nonClientHeight() const;
    int nonClientWidth() const;

    std::unordered_map<const Control*, QWidget*> widgets_;
    std::unordered_map<const Control*, QTimer*> timers_;
    bool applyingSize_ = false;
};

}  // namespace tervalon::linux_layer
