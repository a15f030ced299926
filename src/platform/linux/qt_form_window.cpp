#include "platform/linux/qt_form_window.h"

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

#include "platform/linux/qt_look.h"

namespace tervalon::linux_layer {

namespace {

// What a window shows of a text. A page may hand over an address of a
// megabyte; laying that out at every repaint freezes the window, and no line
// of these windows shows more than a few hundred characters anyway. The
// models keep the whole text.
QString shownText(const Text& text) {
    if (text.size() <= kMostCharactersShown) {
        return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    }
    std::size_t cut = kMostCharactersShown;
    if (QChar::isLowSurrogate(text[cut])) --cut;  // never half a character
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(cut)) + QChar(0x2026);
}

int px(Twips twips) {
    return twips / kTwipsPerPx;
}

// A user's click takes a check box between clear and set; a greyed box
// becomes clear. Greyed is only ever set by the program.
class FormCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override { setCheckState(checkState() == Qt::Unchecked ? Qt::Checked : Qt::Unchecked); }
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

// A list box as users know it: a click on the empty area below the lines
// keeps the chosen line, and a double click there is still a double click
// on the list (its handler acts on the chosen line).
class FormList : public QListWidget {
public:
    using QListWidget::QListWidget;
    std::function<void()> onDoubleClickBelowLines;

protected:
    bool belowLines(const QMouseEvent& event) const { return !indexAt(event.position().toPoint()).isValid(); }
    void mousePressEvent(QMouseEvent* event) override {
        if (!belowLines(*event)) {
            QListWidget::mousePressEvent(event);
            return;
        }
        event->accept();
        setFocus(Qt::MouseFocusReason);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (!belowLines(*event)) {
            QListWidget::mouseDoubleClickEvent(event);
            return;
        }
        event->accept();
        if (event->button() == Qt::LeftButton && onDoubleClickBelowLines) onDoubleClickBelowLines();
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

std::int16_t checkValue(Qt::CheckState state) {
    switch (state) {
        case Qt::Checked:
            return 1;
        case Qt::PartiallyChecked:
            return 2;
        default:
            return 0;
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

QtFormWindow::QtFormWindow(Form& form) : QWidget(nullptr, formWindowFlags(form.design().border)), form_(&form) {
    build();
    form.attachView(this);
}

QtFormWindow::~QtFormWindow() {
    detach();
}

void QtFormWindow::detach() {
    for (auto& [control, timer] : timers_) timer->stop();
    if (form_ && form_->view() == this) form_->attachView(nullptr);
    form_ = nullptr;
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
    const Form::Design& design = form_->design();
    setFont(QtFont(design.font));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QtColor(design.backColor, palette));
    setPalette(palette);
    setAutoFillBackground(true);
    setWindowTitle(shownText(form_->caption()));
    setWindowIcon(QtIcon(form_->icon()));

    for (Control* control : form_->controls()) {
        if (control->kind() == ControlKind::Timer) {
            auto& model = static_cast<Timer&>(*control);
            auto* timer = new QTimer(this);
            timer->setInterval(model.interval());
            // A tick whose handler is still running (a box it shows turns the
            // event loop) is not started again.
            connect(timer, &QTimer::timeout, this, [this, &model, busy = false]() mutable {
                if (!form_ || busy) return;
                busy = true;
                model.tick();
                busy = false;
            });
            timers_[control] = timer;
            if (model.timerEnabled() && model.interval() > 0) timer->start();
            continue;
        }
        if (!widgets_.count(control)) buildControl(*control, this);
    }

    // Focus order: the tab index where the design gives one, else design order.
    std::vector<std::pair<Control*, QWidget*>> focusable;
    for (Control* control : form_->controls()) {
        QWidget* w = widgetFor(*control);
        if (w && w->focusPolicy() != Qt::NoFocus) focusable.emplace_back(control, w);
    }
    std::stable_sort(focusable.begin(), focusable.end(), [](const auto& a, const auto& b) {
        auto key = [](const Control* c) { return c->tabIndex() < 0 ? 1 << 30 : c->tabIndex(); };
        return key(a.first) < key(b.first);
    });
    for (std::size_t i = 1; i < focusable.size(); ++i) setTabOrder(focusable[i - 1].second, focusable[i].second);

    // A window built after the program placed its form goes where it said.
    if (form_->left() != reportedLeft_ || form_->top() != reportedTop_) positionRequested_ = true;
    applySize();
}

QWidget* QtFormWindow::buildControl(Control& control, QWidget* parent) {
    if (Control* container = control.container()) {
        parent = widgetFor(*container);
        if (!parent) parent = buildControl(*container, this);
    }
    QWidget* widget = nullptr;
    const QString caption = shownText(control.caption());
    switch (control.kind()) {
        case ControlKind::Label: {
            auto& model = static_cast<Label&>(control);
            auto* label = new FormLabel(parent);
            label->setTextFormat(Qt::PlainText);  // outside text (addresses) is never markup
            label->setText(caption);
            label->setAlignment(labelAlignment(model.alignment()));
            label->setWordWrap(model.wordWrap());
            if (!model.transparent() && model.backColor() != form_->design().backColor) {
                QPalette palette = label->palette();
                palette.setColor(QPalette::Window, QtColor(model.backColor(), palette));
                label->setPalette(palette);
                label->setAutoFillBackground(true);
            }
            widget = label;
            break;
        }
        case ControlKind::Frame:
            widget = new FormFrame(caption, parent);
            break;
        case ControlKind::CheckBox: {
            auto& model = static_cast<CheckBox&>(control);
            auto* box = new FormCheckBox(caption, parent);
            box->setTristate(true);
            box->setCheckState(checkState(model.value()));
            connect(box, &QCheckBox::clicked, this, [this, box, &model] {
                if (form_) model.setValue(checkValue(box->checkState()));
            });
            widget = box;
            break;
        }
        case ControlKind::CommandButton: {
            auto& model = static_cast<CommandButton&>(control);
            auto* button = new FormButton(caption, parent);
            button->setAutoDefault(false);
            connect(button, &QPushButton::clicked, this, [this, &model] {
                if (form_) model.click();
            });
            widget = button;
            break;
        }
        case ControlKind::OptionButton: {
            // Radio buttons exclude their siblings: one group per container.
            auto& model = static_cast<OptionButton&>(control);
            auto* option = new QRadioButton(caption, parent);
            option->setChecked(model.value());
            connect(option, &QRadioButton::clicked, this, [this, &model](bool checked) {
                if (form_ && checked) model.setValue(true);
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
            for (const Text& item : model.items()) list->addItem(shownText(item));
            // The list index follows the selection, not Qt's current row: a
            // list that gets the focus with nothing selected marks its first
            // line as current without choosing it.
            connect(list, &QListWidget::itemSelectionChanged, this, [this, list, &model] {
                if (!form_) return;
                const QList<QListWidgetItem*> selected = list->selectedItems();
                model.setListIndex(selected.isEmpty() ? -1 : list->row(selected.first()));
            });
            connect(list, &QListWidget::itemDoubleClicked, this, [this, &model] {
                if (form_) model.dblClick();
            });
            list->onDoubleClickBelowLines = [this, &model] {
                if (form_) model.dblClick();
            };
            widget = list;
            widgets_[&control] = widget;
            syncList(model);
            break;
        }
        case ControlKind::Image: {
            auto* image = new QLabel(parent);
            image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            image->setPixmap(QtPixmap(static_cast<Image&>(control).picture()));
            widget = image;
            break;
        }
        case ControlKind::Timer:
            return nullptr;
    }
    const Bounds& b = control.bounds();
    widget->setGeometry(px(b.left), px(b.top), px(b.width), px(b.height));
    if (control.font() != Font{}) widget->setFont(QtFont(control.font()));
    if (!control.toolTip().empty()) widget->setToolTip(shownText(control.toolTip()));
    if (control.kind() == ControlKind::CheckBox || control.kind() == ControlKind::OptionButton) {
        if (control.backColor() != form_->design().backColor) {
            QPalette palette = widget->palette();
            palette.setColor(QPalette::Window, QtColor(control.backColor(), palette));
            widget->setPalette(palette);
            widget->setAutoFillBackground(true);
        }
    }
    widget->setEnabled(control.enabled());
    widget->setVisible(control.visible());
    widgets_[&control] = widget;
    return widget;
}

void QtFormWindow::syncList(ListBox& model) {
    auto* list = static_cast<QListWidget*>(widgetFor(model));
    if (!list) return;
    const QSignalBlocker blocker(list);
    if (model.listIndex() < 0) {
        list->setCurrentRow(-1);
        list->clearSelection();
    } else {
        list->setCurrentRow(model.listIndex());
    }
}

void QtFormWindow::syncOption(OptionButton& model) {
    auto* option = static_cast<QRadioButton*>(widgetFor(model));
    if (!option || option->isChecked() == model.value()) return;
    const QSignalBlocker blocker(option);
    // An exclusive button cannot be cleared directly.
    option->setAutoExclusive(false);
    option->setChecked(model.value());
    option->setAutoExclusive(true);
}

void QtFormWindow::controlChanged(Control& control, Change change, int index) {
    if (control.kind() == ControlKind::Timer) {
        auto& model = static_cast<Timer&>(control);
        QTimer* timer = timerFor(control);
        if (!timer) return;
        timer->setInterval(model.interval());
        if (model.timerEnabled() && model.interval() > 0) {
            timer->start();
        } else {
            timer->stop();
        }
        return;
    }
    QWidget* widget = widgetFor(control);
    if (!widget) return;
    switch (change) {
        case Change::Caption: {
            const QString caption = shownText(control.caption());
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                label->setText(caption);
            } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                button->setText(caption);
            } else if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
                frame->setTitle(caption);
            }
            break;
        }
        case Change::Value:
            if (control.kind() == ControlKind::CheckBox) {
                auto* box = static_cast<QCheckBox*>(widget);
                const QSignalBlocker blocker(box);
                box->setCheckState(checkState(static_cast<CheckBox&>(control).value()));
            } else if (control.kind() == ControlKind::OptionButton) {
                syncOption(static_cast<OptionButton&>(control));
            }
            break;
        case Change::ItemAdded:
        case Change::ItemRemoved:
        case Change::ItemsCleared:
        case Change::Selection: {
            if (control.kind() != ControlKind::ListBox) break;
            auto& model = static_cast<ListBox&>(control);
            auto* list = static_cast<QListWidget*>(widget);
            {
                const QSignalBlocker blocker(list);
                if (change == Change::ItemAdded && index >= 0 && index < model.listCount()) {
                    list->insertItem(index, shownText(model.list(index)));
                } else if (change == Change::ItemRemoved && index >= 0 && index < list->count()) {
                    delete list->takeItem(index);
                } else if (change == Change::ItemsCleared) {
                    list->clear();
                }
            }
            syncList(model);
            break;
        }
        case Change::Enabled:
            widget->setEnabled(control.enabled());
            break;
        case Change::Visible:
            widget->setVisible(control.visible());
            break;
        case Change::Picture:
            if (control.kind() == ControlKind::Image) {
                static_cast<QLabel*>(widget)->setPixmap(QtPixmap(static_cast<Image&>(control).picture()));
            }
            break;
        case Change::Timer:
        case Change::Position:
            break;
    }
}

void QtFormWindow::formChanged(Form& form, Change change) {
    switch (change) {
        case Change::Caption:
            setWindowTitle(shownText(form.caption()));
            break;
        case Change::Picture:
            setWindowIcon(QtIcon(form.icon()));
            break;
        case Change::Position:
            applySize();
            if (form.left() != reportedLeft_ || form.top() != reportedTop_) {
                positionRequested_ = true;
                applyRequestedPosition();
            }
            break;
        default:
            break;
    }
}

void QtFormWindow::menuChanged(MenuItem& /*item*/) {
    // Menus are built afresh each time one pops up; no menu bar is shown.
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
    if (!form_ || applyingSize_ || isMinimized()) return;
    applyingSize_ = true;
    const Form::Design& design = form_->design();
    const int width = px(design.clientWidth);
    // A height set by a handler is the outer height; the width stays.
    int height = form_->height() != 0 ? px(form_->height()) - nonClientHeight() : px(design.clientHeight);
    height = std::max(height, 0);
    if (size() != QSize(width, height) || minimumSize() != maximumSize()) setFixedSize(width, height);
    applyingSize_ = false;
}

void QtFormWindow::applyRequestedPosition() {
    if (!form_) return;
    move(px(form_->left()), px(form_->top()));
    if (isVisible()) reportPosition();
}

void QtFormWindow::placeForShow(QWidget* owner) {
    if (placed_ || !form_) return;
    placed_ = true;
    if (positionRequested_ || form_->design().startPosition == StartPosition::Manual) {
        move(px(form_->left()), px(form_->top()));
        return;
    }
    QRect area;
    if (form_->design().startPosition == StartPosition::CenterOwner && owner && owner->isVisible()) {
        area = owner->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->geometry();
    }
    const int outerWidth = width() + nonClientWidth();
    const int outerHeight = height() + nonClientHeight();
    move(area.x() + (area.width() - outerWidth) / 2, area.y() + (area.height() - outerHeight) / 2);
}

void QtFormWindow::reportPosition() {
    if (!form_) return;
    const QRect frame = frameGeometry();
    reportedLeft_ = frame.x() * kTwipsPerPx;
    reportedTop_ = frame.y() * kTwipsPerPx;
    positionRequested_ = false;
    form_->placedAt(reportedLeft_, reportedTop_);
}

void QtFormWindow::closeEvent(QCloseEvent* event) {
    // The form decides: its unload destroys this window, or a cancel keeps
    // it (the form may hide itself instead).
    event->ignore();
    if (form_) form_->Unload(UnloadReason::FormControlMenu);
}

void QtFormWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The window manager's frame may have arrived: the outer height holds.
    if (form_ && form_->height() != 0) applySize();
    if (isVisible()) reportPosition();
}

void QtFormWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) applySize();
}

void QtFormWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (form_ && form_->height() != 0) applySize();
}

}  // namespace tervalon::linux_layer
