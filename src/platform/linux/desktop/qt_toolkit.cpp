/*
 * Runs the program's forms, menus and boxes on Qt. Loading a form records it with a handle and a
 * load order; its window is built then if the application object exists, else later, when first
 * needed or when the pending windows are built together. Modal forms and boxes run nested event
 * loops and are entered in one shared modal stack, which tells who owns the next box and what must
 * stay in front. Unloading takes a form out of the records before its window goes, and unloading
 * the last one ends the application.
 */
#include "platform/linux/desktop/qt_toolkit.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QEventLoop>
#include <QFontDatabase>
#include <QIcon>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <map>

#include "platform/linux/desktop/qt_form_window.h"
#include "platform/linux/desktop/qt_look.h"
#include "platform/linux/desktop/qt_x11.h"
#include "platform/modal_stack.h"
#include "platform/shown_menu.h"

namespace tervalon::linux_layer {

namespace {

// Message and input boxes have plain buttons like the forms' buttons.
void PlainButtons(QDialog& dialog) {
    dialog.adjustSize();  // an input dialog makes its buttons only now
    // A null icon removes the one the desktop's style may have put on the button.
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) button->setIcon(QIcon());
}

// Shows a window that may have been minimised (by the user, or along with
// the window it belongs to) as a normal one.
void Restore(QWidget& window) {
    // Clears the minimised bit alone, so a maximised window comes back maximised.
    if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
}

constexpr WindowHandle kFirstHandle = 0x1000;
// Icon handles are this base plus the picture's enum value, which lets iconOf turn a handle back
// into a picture without a table.
constexpr IconHandle kFirstIconHandle = 0x100;

}  // namespace

// State behind the toolkit. Entries are keyed by the form's address, so the map's order means
// nothing and whatever needs load order sorts by the entry's order field.
struct QtToolkit::Impl {
    std::function<Text()> appTitle;
    std::function<void()> startApplication;
    struct Entry {
        Form* form;
        // Turns null by itself when the window is destroyed, so it cannot tell whether a window
        // was ever built; the built flag does that.
        QPointer<QtFormWindow> window;
        WindowHandle handle;
        std::uint64_t order;
        bool built = false;
    };
    std::map<const Form*, Entry> forms;
    WindowHandle nextHandle = kFirstHandle;
    std::uint64_t nextOrder = 0;
    // Empty until a test is set; without one, mayHide lets every window be hidden.
    std::function<bool(WindowHandle)> hideable;

    ModalStack<QPointer<QWidget>> modals;

    // The window of a form, null when not loaded or not built yet.
    QtFormWindow* window(const Form& form) const {
        auto it = forms.find(&form);
        return it == forms.end() ? nullptr : it->second.window.data();
    }

    // The application object, created now if it does not exist yet.
    bool ensureApplication() {
        // The starter is not taken at its word: what counts is whether an application object
        // exists afterwards.
        if (!QCoreApplication::instance() && startApplication) startApplication();
        return QCoreApplication::instance() != nullptr;
    }

    void build(Entry& entry) {
        if (entry.built) return;
        // Set before the constructor runs, so a call that comes back here during construction does
        // not make a second window.
        entry.built = true;
        // Comes first so that the new window's widgets already start from the forms' font.
        UseFormsFontEverywhere();
        entry.window = new QtFormWindow(*entry.form);
    }

    Entry* entryOf(const Form& form) {
        auto it = forms.find(&form);
        return it == forms.end() ? nullptr : &it->second;
    }

    void buildPending() {
        if (!QCoreApplication::instance()) return;
        // Windows are built in the order their forms were loaded. Pointers to map entries stay
        // valid while others are inserted, so they can be collected and sorted.
        std::vector<Entry*> pending;
        for (auto& [form, entry] : forms) {
            if (!entry.built) pending.push_back(&entry);
        }
        std::sort(pending.begin(), pending.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
        for (Entry* entry : pending) build(*entry);
    }

    // The window of a loaded form, built now if it has not been yet.
    QtFormWindow* need(const Form& form) {
        auto it = forms.find(&form);
        if (it == forms.end()) return nullptr;
        // Builds every pending window, not just the one asked for, so that load order holds
        // whichever form is needed first. The result is null for a form not loaded or when no
        // application object could be made.
        if (!it->second.built && ensureApplication()) buildPending();
        return it->second.window.data();
    }

    // The loaded forms' windows, the one loaded last first.
    std::vector<QPointer<QWidget>> formWindowsLatestFirst() const {
        std::vector<const Entry*> entries;
        for (const auto& [form, entry] : forms) entries.push_back(&entry);
        std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->order > b->order; });
        std::vector<QPointer<QWidget>> windows;
        for (const Entry* entry : entries) windows.emplace_back(entry->window.data());
        return windows;
    }

    QWidget* currentWindow(const QWidget* except) const {
        return modals.current(except, formWindowsLatestFirst(),
                              [](const QPointer<QWidget>& w) { return w->isVisible(); });
    }

    // Makes a window modal to its owner alone (and that one's owners).
    static void belongTo(QWidget& window, QWidget* owner) {
        window.setWindowModality(Qt::WindowModal);
        // Asking for the native id creates the native window; before that windowHandle() may be
        // null and no transient parent could be set.
        window.winId();
        if (!owner) return;
        owner->winId();
        window.windowHandle()->setTransientParent(owner->windowHandle());
    }

    // Runs a modal window's loop with the window counted as open.
    template <class Run>
    int runModal(QWidget& window, QWidget* owner, bool box, Run run) {
        // The stack must know the window for as long as its loop runs: a box opened from inside
        // the loop looks there for its owner.
        modals.opened(&window, owner, box);
        const int result = run();
        modals.closed(&window);
        return result;
    }

    void bringModalsForward(const QWidget* shown) {
        const std::vector<QPointer<QWidget>> forward =
            modals.toBringForward(shown, [](const QPointer<QWidget>& w) { return w->isVisible(); });
        for (const QPointer<QWidget>& modal : forward) {
            Restore(*modal);
            modal->raise();
        }
        // Raising in list order leaves the last one on top, so that one gets the focus.
        if (!forward.empty()) forward.back()->activateWindow();
    }

    void closeBoxesOf(const QWidget* owner) {
        for (const QPointer<QWidget>& box : modals.boxesOf(owner)) {
            // Rejecting ends the box's own loop, and the box is destroyed when execBox's caller
            // returns. The cast holds because windows enter the stack as boxes only through
            // execBox, which takes a QDialog.
            if (box) static_cast<QDialog*>(box.data())->reject();
        }
    }

    // Runs a message or input box modal to the current window, centred
    // over it. The box has no parent widget: the window it belongs to may
    // be destroyed while the box is open (the box is closed then, never
    // deleted under its own loop).
    int execBox(QDialog& box) {
        UseFormsFontEverywhere();
        // Must come before the centring below, which uses the size it settles. A 300 by 120 box
        // over an owner centred at (500, 400) goes to (350, 340).
        PlainButtons(box);
        QWidget* owner = currentWindow(&box);
        belongTo(box, owner);
        if (owner) box.move(owner->frameGeometry().center() - QPoint(box.width() / 2, box.height() / 2));
        return runModal(box, owner, true, [&box] { return box.exec(); });
    }

    bool mayHide(const Entry& entry) const { return !hideable || hideable(entry.handle); }

    // Left out of the taskbar as designed, unless the taskbar is the only
    // way back to it.
    void placeInTaskbar(const Entry& entry, QWidget& window) const {
        // A window that may not be hidden gets false here and so keeps its taskbar entry.
        if (!entry.form->design().showInTaskbar) SetSkipTaskbar(window, mayHide(entry));
    }

    // Submenus recurse into the same map, so an action chosen at any depth leads to its item.
    // Separators and submenu titles are not in it.
    static void addLines(QMenu& qmenu, const std::vector<MenuLine>& lines, std::map<QAction*, MenuItem*>& map) {
        for (const MenuLine& line : lines) {
            switch (line.kind) {
                case MenuLine::Kind::Separator:
                    qmenu.addSeparator();
                    break;
                case MenuLine::Kind::Submenu:
                    addLines(*qmenu.addMenu(QtText(line.caption)), line.lines, map);
                    break;
                case MenuLine::Kind::Item: {
                    QAction* action = qmenu.addAction(QtText(line.caption));
                    map[action] = line.item;
                    if (line.isDefault) qmenu.setDefaultAction(action);
                    break;
                }
            }
        }
    }
};

QtToolkit::QtToolkit(std::function<Text()> appTitle) : impl_(std::make_unique<Impl>()) {
    impl_->appTitle = std::move(appTitle);
}

QtToolkit::~QtToolkit() {
    // Deleted directly, as no event loop may follow that would do it.
    for (auto& [form, entry] : impl_->forms) delete entry.window.data();
    impl_->forms.clear();
    // Also destroys windows that unload left to deleteLater and that are still waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QtToolkit::setApplicationStarter(std::function<void()> starter) {
    impl_->startApplication = std::move(starter);
}

void QtToolkit::buildPendingWindows() {
    impl_->buildPending();
}

void QtToolkit::load(Form& form) {
    // Loading a loaded form again changes nothing: it keeps its handle, its order and its window.
    if (impl_->forms.count(&form)) return;
    Impl::Entry& entry = impl_->forms[&form];
    // The handle is valid from here on, even with no window yet. Numbers are not reused: the first
    // form gets 0x1000, the next 0x1001, and a form unloaded and loaded again gets a new one.
    entry = {&form, nullptr, impl_->nextHandle++, impl_->nextOrder++};
    if (QCoreApplication::instance()) impl_->build(entry);
}

void QtToolkit::show(Form& form, ShowMode mode, Form* owner) {
    QtFormWindow* window = impl_->need(form);
    if (!window) return;
    const Impl::Entry& entry = *impl_->entryOf(form);
    QWidget* ownerWindow = owner ? impl_->need(*owner) : nullptr;
    // A modal form shown without an owner belongs to the window that is current, leaving itself
    // out of the search.
    if (mode == ShowMode::Modal && !ownerWindow) ownerWindow = impl_->currentWindow(window);
    window->placeForShow(ownerWindow);
    if (mode == ShowMode::Modal && window->windowModality() != Qt::WindowModal) {
        // Qt ignores a change of modality on a visible window, so it is hidden first and shown
        // again below.
        if (window->isVisible()) window->hide();
        Impl::belongTo(*window, ownerWindow);
    } else if (!window->isVisible() && owner && ownerWindow) {
        window->winId();
        ownerWindow->winId();
        window->windowHandle()->setTransientParent(ownerWindow->windowHandle());
    }
    // Set while the window is still hidden, so that it does not first appear in the taskbar and
    // then drop out.
    if (!window->isVisible()) impl_->placeInTaskbar(entry, *window);
    // Left set, this would make becameHideable hide the window after the user had minimised it.
    window->minimisedForHide = false;
    Restore(*window);
    window->show();
    window->raise();
    window->activateWindow();
    window->reportPosition();
    if (mode != ShowMode::Modal) {
        // A modeless window has just been raised, so the open modal windows that belong above it
        // are raised again.
        impl_->bringModalsForward(window);
        return;
    }

    // The modal show lasts until the form is unloaded (or hidden); timers
    // and other windows' events keep running in the nested loop.
    QEventLoop loop;
    // Points to a local object, so it must be cleared once the loop has ended; hide and unload use
    // it to end the loop.
    window->modalLoop = &loop;
    // The form may be unloaded inside the loop and its window destroyed, so the raw pointer is not
    // used after it.
    QPointer<QtFormWindow> guard(window);
    impl_->runModal(*window, ownerWindow, false, [&loop] { return loop.exec(QEventLoop::DialogExec); });
    if (guard) {
        guard->modalLoop = nullptr;
        // The loop can also end with the window still on show, as when the application quits; its
        // modality is then left alone.
        if (guard->isVisible()) return;
        // Lets a later modeless show be modeless, and makes a later modal show go through belongTo
        // again with its new owner.
        guard->setWindowModality(Qt::NonModal);
    }
}

void QtToolkit::hide(Form& form) {
    // Built even though hidden: a hidden window's timers run.
    QtFormWindow* window = impl_->need(form);
    if (!window) return;
    const Impl::Entry& entry = *impl_->entryOf(form);
    if (!impl_->mayHide(entry)) {
        // Hidden, it could not be found again: it waits minimised instead.
        window->minimisedForHide = true;
        // This may be the window's first appearance, so it needs its place even though it starts
        // minimised.
        window->placeForShow(nullptr);
        impl_->placeInTaskbar(entry, *window);
        window->showMinimized();
        return;
    }
    window->hide();
    // Lets the show call that is waiting in this loop return.
    if (window->modalLoop) window->modalLoop->quit();
}

void QtToolkit::unload(Form& form) {
    auto it = impl_->forms.find(&form);
    if (it == impl_->forms.end()) return;
    QPointer<QtFormWindow> window = it->second.window;
    // Erased first, so that code run by the steps below finds the form not loaded. The same form
    // can then be loaded again with a new window while the old one awaits deletion.
    impl_->forms.erase(it);
    if (window) {
        // The boxes go before their owner does: each runs a loop of its own over this window.
        impl_->closeBoxesOf(window);
        window->detach();
        if (window->modalLoop) window->modalLoop->quit();
        window->hide();
        window->deleteLater();  // a handler of one of its widgets may be running
    }
    if (impl_->forms.empty()) QCoreApplication::exit(0);
}

void QtToolkit::refresh(Control& control) {
    // A window not built yet has nothing on the screen to paint.
    QtFormWindow* window = impl_->window(control.form());
    if (!window) return;
    // Paints at once instead of on the next pass of the event loop, so a handler that keeps the
    // loop busy can still show progress.
    if (QWidget* widget = window->widgetFor(control)) widget->repaint();
}

void QtToolkit::popupMenu(Form& form, MenuItem& menu, MenuItem* defaultItem) {
    if (!impl_->ensureApplication()) return;
    // The menu speaks in the desktop's font, whose bold marks the default
    // item (the forms' bitmap font has no bold).
    QMenu qmenu(impl_->need(form));
    qmenu.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    const std::vector<MenuLine> lines = ShownMenu(menu, defaultItem);
    // With nothing to choose, no menu is opened at all.
    if (Choices(lines).empty()) return;
    std::map<QAction*, MenuItem*> items;
    Impl::addLines(qmenu, lines, items);
    QAction* chosen = qmenu.exec(QCursor::pos());
    // A menu dismissed without a choice gives null, which is not in the map, so no item is
    // clicked.
    auto it = items.find(chosen);
    if (it != items.end()) it->second->click();
}

MsgBoxResult QtToolkit::msgBox(const Text& prompt, MsgBoxStyle style, MsgBoxIcon icon, const Text& title) {
    impl_->ensureApplication();
    QMessageBox box;
    box.setWindowTitle(QtText(BoxTitle(title, impl_->appTitle)));
    box.setText(QtText(prompt));
    // Otherwise Qt guesses the format, and a prompt with angle brackets could be taken for markup.
    box.setTextFormat(Qt::PlainText);
    switch (icon) {
        case MsgBoxIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MsgBoxIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case MsgBoxIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case MsgBoxIcon::None:
            break;
    }
    switch (style) {
        case MsgBoxStyle::OkOnly:
            box.setStandardButtons(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Ok);
            break;
        case MsgBoxStyle::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case MsgBoxStyle::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            break;
    }
    impl_->execBox(box);
    QAbstractButton* clicked = box.clickedButton();
    // A box rejected by closeBoxesOf had no button pressed, so there may be no clicked button to
    // ask about.
    switch (clicked ? box.standardButton(clicked) : QMessageBox::NoButton) {
        case QMessageBox::Cancel:
            return MsgBoxResult::Cancel;
        case QMessageBox::Yes:
            return MsgBoxResult::Yes;
        case QMessageBox::No:
            return MsgBoxResult::No;
        case QMessageBox::Ok:
            return MsgBoxResult::Ok;
        default:
            break;
    }
    // Closed without a button: its way out.
    return MsgBoxWayOut(style);
}

WindowHandle QtToolkit::hwnd(Form& form) {
    // Answers from the records alone and builds no window, so it works before the application
    // object exists.
    auto it = impl_->forms.find(&form);
    return it == impl_->forms.end() ? kNoWindow : it->second.handle;
}

IconHandle QtToolkit::iconHandle(Picture picture) {
    return kFirstIconHandle + static_cast<IconHandle>(picture);
}

QIcon QtToolkit::iconOf(IconHandle handle) {
    // A handle below the base, such as the 0 of a notification icon that was given no picture,
    // yields an empty icon. From 0x101 the picture with value 1 comes back.
    if (handle < kFirstIconHandle) return {};
    return QtIcon(static_cast<Picture>(handle - kFirstIconHandle));
}

Text QtToolkit::inputBox(const Text& prompt, const Text& title, const Text& defaultText) {
    impl_->ensureApplication();
    QInputDialog dialog;
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(QtText(BoxTitle(title, impl_->appTitle)));
    dialog.setLabelText(QtText(prompt));
    dialog.setTextValue(QtText(defaultText));
    // Cancelling returns an empty text, which the caller cannot tell from an empty text that was
    // accepted.
    if (impl_->execBox(dialog) != QDialog::Accepted) return {};
    return FromQtText(dialog.textValue());
}

QWidget* QtToolkit::widgetOf(const Form& form) const {
    // Builds the window if need be, although the method is const: the state behind impl_ may still
    // change.
    return impl_->need(form);
}

Form* QtToolkit::formOf(WindowHandle handle) const {
    for (const auto& [key, entry] : impl_->forms) {
        if (entry.handle == handle) return entry.form;
    }
    return nullptr;
}

QWidget* QtToolkit::widgetOf(WindowHandle handle) const {
    Form* form = formOf(handle);
    return form ? impl_->need(*form) : nullptr;
}

void QtToolkit::setHideableTest(std::function<bool(WindowHandle)> hideable) {
    impl_->hideable = std::move(hideable);
}

void QtToolkit::becameHideable(WindowHandle handle) {
    Form* form = formOf(handle);
    // Looks without building: a window that does not exist yet has nothing to hide or to move in
    // the taskbar.
    QtFormWindow* window = form ? impl_->window(*form) : nullptr;
    if (!window) return;
    const Impl::Entry& entry = *impl_->entryOf(*form);
    // A window the user has restored since then is in use and stays on show.
    if (window->minimisedForHide && window->isMinimized()) {
        window->minimisedForHide = false;
        window->hide();
    }
    // The earlier answer may have kept the window in the taskbar; now it can leave if its design
    // says so.
    if (window->isVisible()) impl_->placeInTaskbar(entry, *window);
}

std::vector<Form*> QtToolkit::loadedForms() const {
    std::vector<std::pair<std::uint64_t, Form*>> ordered;
    for (const auto& [key, entry] : impl_->forms) ordered.emplace_back(entry.order, entry.form);
    // Sorting from the reverse end gives the latest first: orders 0, 1, 2 come out as 2, 1, 0.
    // Orders are unique, so the form pointers in the pairs do not affect the result.
    std::sort(ordered.rbegin(), ordered.rend());
    std::vector<Form*> out;
    for (const auto& [order, form] : ordered) out.push_back(form);
    return out;
}

}  // namespace tervalon::linux_layer
