#include "platform/linux/qt_toolkit.h"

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

#include "platform/linux/qt_form_window.h"
#include "platform/linux/qt_look.h"
#include "platform/linux/qt_x11.h"

namespace tervalon::linux_layer {

namespace {

QString toQString(const Text& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

Text fromQString(const QString& s) {
    return Text(reinterpret_cast<const char16_t*>(s.utf16()), s.size());
}

// Message and input boxes have plain buttons like the forms' buttons.
void PlainButtons(QDialog& dialog) {
    dialog.adjustSize();  // an input dialog makes its buttons only now
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) button->setIcon(QIcon());
}

// Shows a window that may have been minimised (by the user, or along with
// the window it belongs to) as a normal one.
void Restore(QWidget& window) {
    if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
}

constexpr WindowHandle kFirstHandle = 0x1000;
constexpr IconHandle kFirstIconHandle = 0x100;

}  // namespace

struct QtToolkit::Impl {
    std::function<Text()> appTitle;
    std::function<void()> startApplication;
    struct Entry {
        Form* form;
        QPointer<QtFormWindow> window;
        WindowHandle handle;
        std::uint64_t order;
        bool built = false;
    };
    std::map<const Form*, Entry> forms;
    WindowHandle nextHandle = kFirstHandle;
    std::uint64_t nextOrder = 0;
    std::function<bool(WindowHandle)> hideable;

    // The open modal windows, forms and boxes, the latest last. Each blocks
    // only the window it belongs to and that one's own owners: the
    // notification icon and its menu stay live while one is open.
    struct Modal {
        QPointer<QWidget> window;
        QPointer<QWidget> owner;
        bool box;
    };
    std::vector<Modal> modals;

    // The window of a form, null when not loaded or not built yet.
    QtFormWindow* window(const Form& form) const {
        auto it = forms.find(&form);
        return it == forms.end() ? nullptr : it->second.window.data();
    }

    // The application object, created now if it does not exist yet.
    bool ensureApplication() {
        if (!QCoreApplication::instance() && startApplication) startApplication();
        return QCoreApplication::instance() != nullptr;
    }

    void build(Entry& entry) {
        if (entry.built) return;
        entry.built = true;
        UseFormsFontEverywhere();
        entry.window = new QtFormWindow(*entry.form);
    }

    Entry* entryOf(const Form& form) {
        auto it = forms.find(&form);
        return it == forms.end() ? nullptr : &it->second;
    }

    void buildPending() {
        if (!QCoreApplication::instance()) return;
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
        if (!it->second.built && ensureApplication()) buildPending();
        return it->second.window.data();
    }

    // The window a modal window without a given owner belongs to: the latest
    // open modal one, else the shown form loaded last.
    QWidget* currentWindow(const QWidget* except) const {
        for (auto it = modals.rbegin(); it != modals.rend(); ++it) {
            if (it->window && it->window != except && it->window->isVisible()) return it->window;
        }
        QWidget* latest = nullptr;
        std::uint64_t latestOrder = 0;
        for (const auto& [form, entry] : forms) {
            QWidget* w = entry.window.data();
            if (w && w != except && w->isVisible() && (!latest || entry.order > latestOrder)) {
                latest = w;
                latestOrder = entry.order;
            }
        }
        return latest;
    }

    // Makes a window modal to its owner alone (and that one's owners).
    static void belongTo(QWidget& window, QWidget* owner) {
        window.setWindowModality(Qt::WindowModal);
        window.winId();
        if (!owner) return;
        owner->winId();
        window.windowHandle()->setTransientParent(owner->windowHandle());
    }

    // Runs a modal window's loop with the window counted as open.
    template <class Run>
    int runModal(QWidget& window, QWidget* owner, bool box, Run run) {
        modals.push_back({&window, owner, box});
        const int result = run();
        std::erase_if(modals, [&window](const Modal& m) { return !m.window || m.window == &window; });
        return result;
    }

    // A window shown again while modal ones are open goes behind them: they
    // come back from minimised, over it, and the latest keeps the focus.
    void bringModalsForward(const QWidget* shown) {
        QWidget* top = nullptr;
        for (const Modal& m : modals) {
            if (!m.window || m.window == shown || !m.window->isVisible()) continue;
            Restore(*m.window);
            m.window->raise();
            top = m.window;
        }
        if (top) top->activateWindow();
    }

    // A box goes with the window it belongs to when that one closes.
    void closeBoxesOf(const QWidget* owner) {
        for (const Modal& m : modals) {
            if (m.box && m.window && m.owner == owner) static_cast<QDialog*>(m.window.data())->reject();
        }
    }

    // Runs a message or input box modal to the current window, centred
    // over it. The box has no parent widget: the window it belongs to may
    // be destroyed while the box is open (the box is closed then, never
    // deleted under its own loop).
    int execBox(QDialog& box) {
        UseFormsFontEverywhere();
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
        if (!entry.form->design().showInTaskbar) SetSkipTaskbar(window, mayHide(entry));
    }

    Text titleOr(const Text& title) const {
        if (!title.empty() || !appTitle) return title;
        return appTitle();
    }

    void addItems(QMenu& qmenu, const MenuItem& menu, MenuItem* defaultItem, std::map<QAction*, MenuItem*>& map) {
        for (MenuItem* item : menu.items()) {
            if (!item->visible()) continue;
            if (item->isSeparator()) {
                qmenu.addSeparator();
            } else if (!item->items().empty()) {
                addItems(*qmenu.addMenu(toQString(item->caption())), *item, defaultItem, map);
            } else {
                // "&&" shows one "&", as the menu's own mnemonic rules have it.
                QAction* action = qmenu.addAction(toQString(item->caption()));
                map[action] = item;
                if (item == defaultItem) qmenu.setDefaultAction(action);
            }
        }
    }
};

QtToolkit::QtToolkit(std::function<Text()> appTitle) : impl_(std::make_unique<Impl>()) {
    impl_->appTitle = std::move(appTitle);
}

QtToolkit::~QtToolkit() {
    for (auto& [form, entry] : impl_->forms) delete entry.window.data();
    impl_->forms.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QtToolkit::setApplicationStarter(std::function<void()> starter) {
    impl_->startApplication = std::move(starter);
}

void QtToolkit::buildPendingWindows() {
    impl_->buildPending();
}

void QtToolkit::load(Form& form) {
    if (impl_->forms.count(&form)) return;
    Impl::Entry& entry = impl_->forms[&form];
    entry = {&form, nullptr, impl_->nextHandle++, impl_->nextOrder++};
    if (QCoreApplication::instance()) impl_->build(entry);
}

void QtToolkit::show(Form& form, ShowMode mode, Form* owner) {
    QtFormWindow* window = impl_->need(form);
    if (!window) return;
    const Impl::Entry& entry = *impl_->entryOf(form);
    QWidget* ownerWindow = owner ? impl_->need(*owner) : nullptr;
    if (mode == ShowMode::Modal && !ownerWindow) ownerWindow = impl_->currentWindow(window);
    window->placeForShow(ownerWindow);
    if (mode == ShowMode::Modal && window->windowModality() != Qt::WindowModal) {
        if (window->isVisible()) window->hide();
        Impl::belongTo(*window, ownerWindow);
    } else if (!window->isVisible() && owner && ownerWindow) {
        window->winId();
        ownerWindow->winId();
        window->windowHandle()->setTransientParent(ownerWindow->windowHandle());
    }
    if (!window->isVisible()) impl_->placeInTaskbar(entry, *window);
    window->minimisedForHide = false;
    Restore(*window);
    window->show();
    window->raise();
    window->activateWindow();
    window->reportPosition();
    if (mode != ShowMode::Modal) {
        impl_->bringModalsForward(window);
        return;
    }

    // The modal show lasts until the form is unloaded (or hidden); timers
    // and other windows' events keep running in the nested loop.
    QEventLoop loop;
    window->modalLoop = &loop;
    QPointer<QtFormWindow> guard(window);
    impl_->runModal(*window, ownerWindow, false, [&loop] { return loop.exec(QEventLoop::DialogExec); });
    if (guard) {
        guard->modalLoop = nullptr;
        if (guard->isVisible()) return;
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
        window->placeForShow(nullptr);
        impl_->placeInTaskbar(entry, *window);
        window->showMinimized();
        return;
    }
    window->hide();
    if (window->modalLoop) window->modalLoop->quit();
}

void QtToolkit::unload(Form& form) {
    auto it = impl_->forms.find(&form);
    if (it == impl_->forms.end()) return;
    QPointer<QtFormWindow> window = it->second.window;
    impl_->forms.erase(it);
    if (window) {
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
    if (QWidget* widget = window->widgetFor(control)) widget->repaint();
}

void QtToolkit::popupMenu(Form& form, MenuItem& menu, MenuItem* defaultItem) {
    if (!impl_->ensureApplication()) return;
    // The menu speaks in the desktop's font, whose bold marks the default
    // item (the forms' bitmap font has no bold).
    QMenu qmenu(impl_->need(form));
    qmenu.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    std::map<QAction*, MenuItem*> items;
    impl_->addItems(qmenu, menu, defaultItem, items);
    if (items.empty()) return;
    QAction* chosen = qmenu.exec(QCursor::pos());
    auto it = items.find(chosen);
    if (it != items.end()) it->second->click();
}

MsgBoxResult QtToolkit::msgBox(const Text& prompt, MsgBoxStyle style, MsgBoxIcon icon, const Text& title) {
    impl_->ensureApplication();
    QMessageBox box;
    box.setWindowTitle(toQString(impl_->titleOr(title)));
    box.setText(toQString(prompt));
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
    auto it = impl_->forms.find(&form);
    return it == impl_->forms.end() ? kNoWindow : it->second.handle;
}

IconHandle QtToolkit::iconHandle(Picture picture) {
    return kFirstIconHandle + static_cast<IconHandle>(picture);
}

QIcon QtToolkit::iconOf(IconHandle handle) {
    if (handle < kFirstIconHandle) return {};
    return QtIcon(static_cast<Picture>(handle - kFirstIconHandle));
}

Text QtToolkit::inputBox(const Text& prompt, const Text& title, const Text& defaultText) {
    impl_->ensureApplication();
    QInputDialog dialog;
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(toQString(impl_->titleOr(title)));
    dialog.setLabelText(toQString(prompt));
    dialog.setTextValue(toQString(defaultText));
    if (impl_->execBox(dialog) != QDialog::Accepted) return {};
    return fromQString(dialog.textValue());
}

QWidget* QtToolkit::widgetOf(const Form& form) const {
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
    QtFormWindow* window = form ? impl_->window(*form) : nullptr;
    if (!window) return;
    const Impl::Entry& entry = *impl_->entryOf(*form);
    if (window->minimisedForHide && window->isMinimized()) {
        window->minimisedForHide = false;
        window->hide();
    }
    if (window->isVisible()) impl_->placeInTaskbar(entry, *window);
}

std::vector<Form*> QtToolkit::loadedForms() const {
    std::vector<std::pair<std::uint64_t, Form*>> ordered;
    for (const auto& [key, entry] : impl_->forms) ordered.emplace_back(entry.order, entry.form);
    std::sort(ordered.rbegin(), ordered.rend());
    std::vector<Form*> out;
    for (const auto& [order, form] : ordered) out.push_back(form);
    return out;
}

}  // namespace tervalon::linux_layer
