#include "platform/linux/qt_toolkit.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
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

// Message and input boxes speak in the forms' own font, with plain buttons
// like the forms' buttons.
void LikeTheForms(QDialog& dialog) {
    dialog.setFont(QtFont(Font{}));
    dialog.adjustSize();  // an input dialog makes its buttons only now
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) button->setIcon(QIcon());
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
        entry.window = new QtFormWindow(*entry.form);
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
    window->placeForShow(owner ? impl_->need(*owner) : nullptr);
    if (mode == ShowMode::Modal && window->windowModality() != Qt::ApplicationModal) {
        if (window->isVisible()) window->hide();
        window->setWindowModality(Qt::ApplicationModal);
    }
    if (!window->isVisible()) {
        if (!form.design().showInTaskbar) SkipTaskbar(*window);
        if (owner) {
            if (QtFormWindow* ownerWindow = impl_->need(*owner)) {
                window->winId();
                ownerWindow->winId();
                window->windowHandle()->setTransientParent(ownerWindow->windowHandle());
            }
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
    window->reportPosition();
    if (mode != ShowMode::Modal) return;

    // The modal show lasts until the form is unloaded (or hidden); timers
    // and other windows' events keep running in the nested loop.
    QEventLoop loop;
    window->modalLoop = &loop;
    QPointer<QtFormWindow> guard(window);
    loop.exec(QEventLoop::DialogExec);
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
    window->hide();
    if (window->modalLoop) window->modalLoop->quit();
}

void QtToolkit::unload(Form& form) {
    auto it = impl_->forms.find(&form);
    if (it == impl_->forms.end()) return;
    QPointer<QtFormWindow> window = it->second.window;
    impl_->forms.erase(it);
    if (window) {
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
    QMenu qmenu(impl_->need(form));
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
    LikeTheForms(box);
    box.exec();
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
    // Closed without a button: the box's way out.
    switch (style) {
        case MsgBoxStyle::OkOnly:
            return MsgBoxResult::Ok;
        case MsgBoxStyle::OkCancel:
            return MsgBoxResult::Cancel;
        case MsgBoxStyle::YesNo:
            break;
    }
    return MsgBoxResult::No;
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
    LikeTheForms(dialog);
    if (dialog.exec() != QDialog::Accepted) return {};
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

std::vector<Form*> QtToolkit::loadedForms() const {
    std::vector<std::pair<std::uint64_t, Form*>> ordered;
    for (const auto& [key, entry] : impl_->forms) ordered.emplace_back(entry.order, entry.form);
    std::sort(ordered.rbegin(), ordered.rend());
    std::vector<Form*> out;
    for (const auto& [order, form] : ordered) out.push_back(form);
    return out;
}

}  // namespace tervalon::linux_layer
