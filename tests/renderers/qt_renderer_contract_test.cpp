// The renderers' contract through the Qt toolkit, on the offscreen platform.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "platform/linux/desktop/qt_form_window.h"
#include "platform/linux/desktop/qt_look.h"
#include "platform/linux/desktop/qt_toolkit.h"
#include "renderer_contract.h"

namespace tervalon::renderer_contract {
namespace {

using linux_layer::FromQtText;

// Runs the shared contract cases against real Qt widgets, with a fresh QtDriver for each case as a
// member of the test fixture. The driver goes from a model control to its form's QtFormWindow and
// on to the widget, then reads what that widget shows or sends it mouse and key events. Functions
// handed to soon or later run in whichever event loop is turning, so a case can act while a modal
// form, a message box or a menu still holds its own call. One QApplication serves all the drivers,
// while each driver has its own toolkit.
Rect RectOf(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

// Owns its timer, so destroying the object stops it. The function often refers to a case's locals
// and must not run once they are gone.
class QtLater : public Later {
public:
    QtLater(int ms, std::function<void()> fn) {
        timer_.setSingleShot(true);
        timer_.callOnTimeout(std::move(fn));
        timer_.start(ms);
    }

private:
    QTimer timer_;
};

class QtDriver {
public:
    QtDriver() {
        // QApplication keeps referring to argc and argv for as long as it lives, so they are
        // static like the application itself.
        static int argc = 1;
        static char name[] = "renderer_contract_test";
        static char* argv[] = {name, nullptr};
        // A process may have only one QApplication: the first driver makes it, later ones find it
        // made, and it is never deleted.
        static auto* app = new QApplication(argc, argv);
        (void)app;
        // An earlier case's last unload asked the application to quit; a turn
        // of the main loop clears that request before nested loops run.
        soon([] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    Toolkit& toolkit() { return toolkit_; }
    int px(Twips twips) const { return twips / linux_layer::kTwipsPerPx; }
    void soon(std::function<void()> fn) { QTimer::singleShot(0, qApp, std::move(fn)); }
    std::unique_ptr<Later> later(int ms, std::function<void()> fn) {
        return std::make_unique<QtLater>(ms, std::move(fn));
    }

    std::vector<const Control*> tabOrder(Form& form) {
        QWidget* window = toolkit_.widgetOf(form);
        std::vector<const Control*> order;
        // The focus chain is a ring through every child widget, so the walk ends when it comes
        // back to the window. Widgets that stand for no control of the form match nothing below
        // and drop out.
        for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
            if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(window) || !w->isEnabled()) continue;
            for (const Control* control : form.controls()) {
                if (widget(*control) == w) order.push_back(control);
            }
        }
        return order;
    }

    void click(Control& control) { static_cast<QAbstractButton*>(widget(control))->click(); }
    int shownCheck(CheckBox& box) {
        // Qt numbers these states differently (partially checked is 1, checked is 2), so a plain
        // cast would swap set and greyed.
        switch (static_cast<QCheckBox*>(widget(box))->checkState()) {
            case Qt::Checked:
                return 1;
            case Qt::PartiallyChecked:
                return 2;
            default:
                return 0;
        }
    }
    Text shownText(Control& control) {
        // A QLabel is no QAbstractButton, so it is tried first; the cast below is unchecked and
        // holds only for buttons and check boxes.
        if (auto* label = qobject_cast<QLabel*>(widget(control))) return FromQtText(label->text());
        return FromQtText(static_cast<QAbstractButton*>(widget(control))->text());
    }
    Text shownLine(ListBox& list, int line) { return FromQtText(listWidget(list)->item(line)->text()); }
    int shownChoice(ListBox& list) {
        const QList<QListWidgetItem*> selected = listWidget(list)->selectedItems();
        return selected.isEmpty() ? -1 : listWidget(list)->row(selected.first());
    }
    Text shownTitle(Form& form) { return FromQtText(toolkit_.widgetOf(form)->windowTitle()); }

    void clickList(ListBox& model, int line, bool twice) {
        QListWidget* list = listWidget(model);
        // Line -1 aims three pixels above the viewport's bottom edge, which is below the lines
        // only while they do not fill the list.
        const QPoint at =
            line >= 0 ? list->visualItemRect(list->item(line)).center() : QPoint(10, list->viewport()->height() - 3);
        // As the window system delivers a double click: a click, then the
        // second press as a double click, then its release.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        if (!twice) return;
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    }

    Rect frame(Form& form) { return RectOf(toolkit_.widgetOf(form)->frameGeometry()); }
    Rect screen() { return RectOf(QGuiApplication::primaryScreen()->geometry()); }

    // A user's click through the window system, which keeps it from a
    // window that a modal one blocks.
    bool blocked(Form& form, CommandButton& button) {
        bool reached = false;
        std::function<void()> handler = std::move(button.onClick);
        button.onClick = [&] { reached = true; };
        // geometry() is relative to the widget's parent, so the point is right only for a button
        // whose parent starts at the window's origin.
        QTest::mouseClick(toolkit_.widgetOf(form)->windowHandle(), Qt::LeftButton, {},
                          widget(button)->geometry().center());
        button.onClick = std::move(handler);
        return !reached;
    }
    bool boxBelongsTo(Form& form) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box && box->windowHandle()->transientParent() == toolkit_.widgetOf(form)->windowHandle();
    }
    void closeBox() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Ok)->click();
    }

    void minimise(Form& form) { toolkit_.widgetOf(form)->showMinimized(); }
    bool minimised(Form& form) { return toolkit_.widgetOf(form)->isMinimized(); }

    std::vector<ShownLine> openMenu() {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu ? Lines(*menu) : std::vector<ShownLine>{};
    }
    void chooseInMenu(int line) {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        // The line counts separators too: in the contract's menu 1 is the Help line.
        menu->setActiveAction(menu->actions().at(line));
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &enter);
    }
    void closeMenu() {
        if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
    }

private:
    QWidget* widget(const Control& control) {
        return static_cast<linux_layer::QtFormWindow*>(toolkit_.widgetOf(control.form()))->widgetFor(control);
    }
    QListWidget* listWidget(ListBox& list) { return static_cast<QListWidget*>(widget(list)); }

    static std::vector<ShownLine> Lines(const QMenu& menu) {
        std::vector<ShownLine> lines;
        // Submenus are read from the model without being opened. Captions keep their doubled
        // ampersand, as in "Help && Website", and a separator's text is left empty to match the
        // expected lines.
        for (QAction* action : menu.actions()) {
            lines.push_back({action->isSeparator() ? Text() : FromQtText(action->text()), action->isSeparator(),
                             menu.defaultAction() == action,
                             action->menu() ? Lines(*action->menu()) : std::vector<ShownLine>{}});
        }
        return lines;
    }

    // Members are built before the constructor's body, so in the first case this toolkit exists
    // before the QApplication does; building it must not need a widget.
    linux_layer::QtToolkit toolkit_{[] { return Text(u"App Title"); }};
};

using Renderers = ::testing::Types<QtDriver>;
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, RendererContract, Renderers);

}  // namespace
}  // namespace tervalon::renderer_contract
