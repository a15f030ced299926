#include "platform/linux/desktop/qt_form_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "platform/linux/desktop/qt_look.h"

namespace tervalon::linux_layer {

namespace {

int px(Twips twips) {
    return twips / kTwipsPerPx;
}

// What a user's click makes of a check box is the model's to say
// (CheckBox::click); the box then shows the model.
class FormCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {}
};

// Whether a bold font must be drawn by overstriking: bitmap-only families
// ("MS Sans Serif") have no bold strike, and Qt does not embolden bitmaps.
bool needsOverstrike(const QFont& font) {
    if (!font.bold()) return false;
    const QString family = QFontInfo(font).family();
    if (QFontDatabase::isScalable(family)) return false;
    for (const QString& style : QFontDatabase::styles(family)) {
        if (QFontDatabase::bold(family, style)) return false;
    }
    return true;
}

// The regular font that an overstruck bold text is drawn with: every
// character one pixel wider, as the original system emboldens bitmap fonts,
// so that the second stroke does not run into the next character (the dots
// of "..." would merge into a line).
QFont overstrikeFont(const QFont& bold) {
    QFont regular = bold;
    regular.setBold(false);
    regular.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return regular;
}

// Draws a text in that font twice, one pixel apart.
void drawOverstruck(QWidget& widget, QPainter& painter, const QRect& rect, int flags, const QString& text) {
    painter.setFont(overstrikeFont(widget.font()));
    for (const QRect& r : {rect, rect.translated(1, 0)}) {
        widget.style()->drawItemText(&painter, r, flags, widget.palette(), widget.isEnabled(), text,
                                     widget.foregroundRole());
    }
}

// Enter presses the focused button, as Space does: the way push buttons
// answer the keyboard on the system these windows come from.
class FormButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !(event->modifiers() & ~Qt::KeypadModifier) && !event->isAutoRepeat()) {
            event->accept();
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

// A list box as users know it (FormRenderer::ClickOnList).
class FormList : public QListWidget {
public:
    using QListWidget::QListWidget;
    std::function<void()> onDoubleClickBelowLines;

protected:
    FormRenderer::ListClick click(const QMouseEvent& event, bool doubleClick) const {
        // Only the left button's double click is a double click on the list.
        return FormRenderer::ClickOnList(indexAt(event.position().toPoint()).isValid(),
                                         doubleClick && event.button() == Qt::LeftButton);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (click(*event, false) == FormRenderer::ListClick::ChoosesTheLine) {
            QListWidget::mousePressEvent(event);
            return;
        }
        event->accept();
        setFocus(Qt::MouseFocusReason);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        const FormRenderer::ListClick what = click(*event, true);
        if (what == FormRenderer::ListClick::ChoosesTheLine) {
            QListWidget::mouseDoubleClickEvent(event);
            return;
        }
        event->accept();
        if (what == FormRenderer::ListClick::DoubleClicksTheList && onDoubleClickBelowLines) onDoubleClickBelowLines();
    }
};

class FormLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!needsOverstrike(font())) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        int flags = static_cast<int>(alignment());
        if (wordWrap()) flags |= Qt::TextWordWrap;
        drawOverstruck(*this, painter, contentsRect(), flags, text());
    }
};

// A frame as the original draws it: an etched line whose top edge runs
// through the middle of the caption.
class FormFrame : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const bool overstrike = needsOverstrike(font());
        const QFontMetrics metrics(overstrike ? overstrikeFont(font()) : font());
        const int top = metrics.height() / 2;
        const QRect box = rect().adjusted(0, top, -2, -2);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(box);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawRect(box.translated(1, 1));
        if (title().isEmpty()) return;
        const int textWidth = metrics.horizontalAdvance(title());
        const QRect caption(8, 0, textWidth + 2, metrics.height());
        painter.fillRect(caption.adjusted(-1, 0, 1, 0), palette().color(QPalette::Window));
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic;
        if (overstrike) {
            drawOverstruck(*this, painter, caption, flags, title());
        } else {
            style()->drawItemText(&painter, caption, flags, palette(), isEnabled(), title(), foregroundRole());
        }
    }
};

Qt::CheckState checkState(std::int16_t value) {
    switch (value) {
        case 1:
            return Qt::Checked;
        case 2:
            return Qt::PartiallyChecked;
        default:
            return Qt::Unchecked;
    }
}

Qt::Alignment labelAlignment(Alignment alignment) {
    // Label text starts at the top of its box, as on the original.
    switch (alignment) {
        case Alignment::Center:
            return Qt::AlignHCenter | Qt::AlignTop;
        case Alignment::Right:
            return Qt::AlignRight | Qt::AlignTop;
        case Alignment::Left:
            break;
    }
    return Qt::AlignLeft | Qt::AlignTop;
}

Qt::WindowFlags formWindowFlags(BorderStyle border) {
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
    flags |= border == BorderStyle::FixedToolWindow ? Qt::Tool : Qt::Dialog;
    return flags;
}

}  // namespace

QtFormWindow::QtFormWindow(Form& form) : QWidget(nullptr, formWindowFlags(form.design().border)), FormRenderer(form) {
    build();
    form.attachView(this);
}

QtFormWindow::~QtFormWindow() {
    detach();
}

void QtFormWindow::detach() {
    for (auto& [control, timer] : timers_) timer->stop();
    FormRenderer::detach();
}

QWidget* QtFormWindow::widgetFor(const Control& control) const {
    auto it = widgets_.find(&control);
    return it == widgets_.end() ? nullptr : it->second;
}

QTimer* QtFormWindow::timerFor(const Control& control) const {
    auto it = timers_.find(&control);
    return it == timers_.end() ? nullptr : it->second;
}

void QtFormWindow::build() {
    const Form::Design& design = form()->design();
    setFont(QtFont(design.font));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QtColor(design.backColor, palette));
    setPalette(palette);
    setAutoFillBackground(true);
    showTitle(ShownText(form()->caption()));
    showIcon(form()->icon());

    for (Control* control : form()->controls()) {
        if (control->kind() == ControlKind::Timer) {
            auto& model = static_cast<Timer&>(*control);
            auto* timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this, &model] { tick(model); });
            timers_[control] = timer;
            showModels(model);
            continue;
        }
        if (!widgets_.count(control)) buildControl(*control, this);
    }

    std::vector<Control*> focusable;
    for (Control* control : form()->controls()) {
        QWidget* w = widgetFor(*control);
        if (w && w->focusPolicy() != Qt::NoFocus) focusable.push_back(control);
    }
    focusable = InTabOrder(std::move(focusable));
    for (std::size_t i = 1; i < focusable.size(); ++i) {
        setTabOrder(widgetFor(*focusable[i - 1]), widgetFor(*focusable[i]));
    }

    placement_.formMoved(*form());
    applySize();
}

QWidget* QtFormWindow::buildControl(Control& control, QWidget* parent) {
    if (Control* container = control.container()) {
        parent = widgetFor(*container);
        if (!parent) parent = buildControl(*container, this);
    }
    QWidget* widget = nullptr;
    switch (control.kind()) {
        case ControlKind::Label: {
            auto& model = static_cast<Label&>(control);
            auto* label = new FormLabel(parent);
            label->setTextFormat(Qt::PlainText);  // outside text (addresses) is never markup
            label->setAlignment(labelAlignment(model.alignment()));
            label->setWordWrap(model.wordWrap());
            if (!model.transparent() && model.backColor() != form()->design().backColor) {
                QPalette palette = label->palette();
                palette.setColor(QPalette::Window, QtColor(model.backColor(), palette));
                label->setPalette(palette);
                label->setAutoFillBackground(true);
            }
            widget = label;
            break;
        }
        case ControlKind::Frame:
            widget = new FormFrame(parent);
            break;
        case ControlKind::CheckBox: {
            auto& model = static_cast<CheckBox&>(control);
            auto* box = new FormCheckBox(parent);
            box->setTristate(true);
            connect(box, &QCheckBox::clicked, this, [this, &model] {
                if (form()) model.click();
            });
            widget = box;
            break;
        }
        case ControlKind::CommandButton: {
            auto& model = static_cast<CommandButton&>(control);
            auto* button = new FormButton(parent);
            button->setAutoDefault(false);
            connect(button, &QPushButton::clicked, this, [this, &model] {
                if (form()) model.click();
            });
            widget = button;
            break;
        }
        case ControlKind::OptionButton: {
            // Radio buttons exclude their siblings: one group per container.
            auto& model = static_cast<OptionButton&>(control);
            auto* option = new QRadioButton(parent);
            connect(option, &QRadioButton::clicked, this, [this, &model](bool checked) {
                if (form() && checked) model.click();
            });
            widget = option;
            break;
        }
        case ControlKind::ListBox: {
            auto& model = static_cast<ListBox&>(control);
            auto* list = new FormList(parent);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            list->setUniformItemSizes(true);
            // The list index follows the selection, not Qt's current row: a
            // list that gets the focus with nothing selected marks its first
            // line as current without choosing it.
            connect(list, &QListWidget::itemSelectionChanged, this, [this, list, &model] {
                if (!form()) return;
                const QList<QListWidgetItem*> selected = list->selectedItems();
                model.setListIndex(selected.isEmpty() ? -1 : list->row(selected.first()));
            });
            connect(list, &QListWidget::itemDoubleClicked, this, [this, &model] {
                if (form()) model.dblClick();
            });
            list->onDoubleClickBelowLines = [this, &model] {
                if (form()) model.dblClick();
            };
            widget = list;
            break;
        }
        case ControlKind::Image: {
            auto* image = new QLabel(parent);
            image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget = image;
            break;
        }
        case ControlKind::Timer:
            return nullptr;
    }
    const Bounds& b = control.bounds();
    widget->setGeometry(px(b.left), px(b.top), px(b.width), px(b.height));
    if (control.font() != Font{}) widget->setFont(QtFont(control.font()));
    if (!control.toolTip().empty()) widget->setToolTip(QtText(ShownText(control.toolTip())));
    if (control.kind() == ControlKind::CheckBox || control.kind() == ControlKind::OptionButton) {
        if (control.backColor() != form()->design().backColor) {
            QPalette palette = widget->palette();
            palette.setColor(QPalette::Window, QtColor(control.backColor(), palette));
            widget->setPalette(palette);
            widget->setAutoFillBackground(true);
        }
    }
    widgets_[&control] = widget;
    showModels(control);
    return widget;
}

bool QtFormWindow::built(const Control& control) const {
    return widgetFor(control) || timerFor(control);
}

void QtFormWindow::showCaption(Control& control, const Text& shown) {
    QWidget* widget = widgetFor(control);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(QtText(shown));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(QtText(shown));
    } else if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
        frame->setTitle(QtText(shown));
    }
}

void QtFormWindow::showCheck(CheckBox& model) {
    auto* box = static_cast<QCheckBox*>(widgetFor(model));
    const QSignalBlocker blocker(box);
    box->setCheckState(checkState(model.value()));
}

void QtFormWindow::showOption(OptionButton& model) {
    auto* option = static_cast<QRadioButton*>(widgetFor(model));
    if (option->isChecked() == model.value()) return;
    const QSignalBlocker blocker(option);
    // An exclusive button cannot be cleared directly.
    option->setAutoExclusive(false);
    option->setChecked(model.value());
    option->setAutoExclusive(true);
}

void QtFormWindow::insertLine(ListBox& model, int index, const Text& shown) {
    auto* list = static_cast<QListWidget*>(widgetFor(model));
    const QSignalBlocker blocker(list);
    list->insertItem(index, QtText(shown));
}

void QtFormWindow::removeLine(ListBox& model, int index) {
    auto* list = static_cast<QListWidget*>(widgetFor(model));
    const QSignalBlocker blocker(list);
    if (index < list->count()) delete list->takeItem(index);
}

void QtFormWindow::clearLines(ListBox& model) {
    auto* list = static_cast<QListWidget*>(widgetFor(model));
    const QSignalBlocker blocker(list);
    list->clear();
}

void QtFormWindow::showChoice(ListBox& model) {
    auto* list = static_cast<QListWidget*>(widgetFor(model));
    const QSignalBlocker blocker(list);
    if (model.listIndex() < 0) {
        list->setCurrentRow(-1);
        list->clearSelection();
    } else {
        list->setCurrentRow(model.listIndex());
    }
}

void QtFormWindow::showEnabled(Control& control) {
    widgetFor(control)->setEnabled(control.enabled());
}

void QtFormWindow::showVisible(Control& control) {
    widgetFor(control)->setVisible(control.visible());
}

void QtFormWindow::showPicture(Image& image) {
    static_cast<QLabel*>(widgetFor(image))->setPixmap(QtPixmap(image.picture()));
}

void QtFormWindow::runTimer(Timer& model, bool runs) {
    QTimer* timer = timerFor(model);
    timer->setInterval(model.interval());
    if (runs) {
        timer->start();
    } else {
        timer->stop();
    }
}

void QtFormWindow::showTitle(const Text& shown) {
    setWindowTitle(QtText(shown));
}

void QtFormWindow::showIcon(Picture icon) {
    setWindowIcon(QtIcon(icon));
}

void QtFormWindow::formMoved() {
    applySize();
    if (!placement_.formMoved(*form())) return;
    move(px(form()->left()), px(form()->top()));
    if (isVisible()) reportPosition();
}

int QtFormWindow::nonClientHeight() const {
    if (testAttribute(Qt::WA_WState_Created)) {
        int d = frameGeometry().height() - height();
        if (d > 0) return d;
    }
    return kEstimatedCaptionAndBorderPx;
}

int QtFormWindow::nonClientWidth() const {
    if (testAttribute(Qt::WA_WState_Created)) {
        int d = frameGeometry().width() - width();
        if (d > 0) return d;
    }
    return kEstimatedSideBordersPx;
}

void QtFormWindow::applySize() {
    // Resizing a minimised window would restore it: the size waits.
    if (!form() || applyingSize_ || isMinimized()) return;
    applyingSize_ = true;
    const Form::Design& design = form()->design();
    const int width = px(design.clientWidth);
    // A height set by a handler is the outer height; the width stays.
    int height = form()->height() != 0 ? px(form()->height()) - nonClientHeight() : px(design.clientHeight);
    height = std::max(height, 0);
    if (size() != QSize(width, height) || minimumSize() != maximumSize()) setFixedSize(width, height);
    applyingSize_ = false;
}

void QtFormWindow::placeForShow(QWidget* owner) {
    if (!form()) return;
    std::optional<WindowPlacement::Rect> ownerFrame;
    if (owner && owner->isVisible()) {
        const QRect r = owner->frameGeometry();
        ownerFrame = WindowPlacement::Rect{r.x(), r.y(), r.width(), r.height()};
    }
    WindowPlacement::Rect screen;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        const QRect r = primary->geometry();
        screen = {r.x(), r.y(), r.width(), r.height()};
    }
    const auto at =
        placement_.placeForShow(*form(), {px(form()->left()), px(form()->top())},
                                {width() + nonClientWidth(), height() + nonClientHeight()}, ownerFrame, screen);
    if (at) move(at->x, at->y);
}

void QtFormWindow::reportPosition() {
    if (!form()) return;
    const QRect frame = frameGeometry();
    placement_.reported(*form(), frame.x() * kTwipsPerPx, frame.y() * kTwipsPerPx);
}

void QtFormWindow::closeEvent(QCloseEvent* event) {
    // The form decides: its unload destroys this window, or a cancel keeps
    // it (the form may hide itself instead).
    event->ignore();
    if (form()) form()->Unload(UnloadReason::FormControlMenu);
}

void QtFormWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The window manager's frame may have arrived: the outer height holds.
    if (form() && form()->height() != 0) applySize();
    if (isVisible()) reportPosition();
}

void QtFormWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) applySize();
}

void QtFormWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (form() && form()->height() != 0) applySize();
}

}  // namespace tervalon::linux_layer
