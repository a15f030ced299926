// Forms loaded before the application object exists: the toolkit gives them
// their windows only when one is needed, starting Qt through the starter, and
// the windows then show what the program did to the forms meanwhile. Its own
// executable, because the application object must not exist at the start.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QTimer>
#include <memory>

#include "platform/linux/desktop/qt_form_window.h"
#include "platform/linux/desktop/qt_toolkit.h"

namespace tervalon::linux_layer {
namespace {

class DeferredForm : public Form {
public:
    explicit DeferredForm(Toolkit& toolkit)
        : Form(toolkit, "DeferredForm"),
          chkOne(*this, {"chkOne", {150, 300, 2250, 195}, u"One"}, 0),
          lstItems(*this, {"lstItems", {0, 600, 4500, 1500}}),
          Timer1(*this, "Timer1", 10, false) {
        // Centred on the screen, unless the program places it.
        setDesign({.caption = u"Deferred",
                   .clientWidth = 4800,
                   .clientHeight = 2400,
                   .startPosition = StartPosition::CenterScreen},
                  Picture::None);
    }

    CheckBox chkOne;
    ListBox lstItems;
    Timer Timer1;
};

TEST(QtToolkitDeferred, AWindowIsBuiltWhenFirstNeededAndShowsTheFormAsItIsThen) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    int argc = 1;
    char name[] = "qt_toolkit_deferred_test";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    int starts = 0;

    QtToolkit toolkit;
    toolkit.setApplicationStarter([&] {
        ++starts;
        app = std::make_unique<QApplication>(argc, argv);
        toolkit.buildPendingWindows();
    });
    {
        DeferredForm form(toolkit);
        form.Load();
        // Loaded and known by its handle, but nothing of Qt exists yet.
        EXPECT_NE(toolkit.hwnd(form), kNoWindow);
        EXPECT_EQ(toolkit.formOf(toolkit.hwnd(form)), &form);
        EXPECT_EQ(QCoreApplication::instance(), nullptr);

        form.setCaption(u"Renamed");
        form.chkOne.setValue(1);
        for (const char16_t* item : {u"a", u"b"}) form.lstItems.addItem(item);
        form.lstItems.setListIndex(1);
        form.Timer1.setTimerEnabled(true);
        form.setLeft(300);
        form.setTop(450);

        form.Hide();  // hidden, but built: its timers must run
        ASSERT_EQ(starts, 1);
        auto* window = static_cast<QtFormWindow*>(toolkit.widgetOf(form));
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), "Renamed");
        EXPECT_EQ(static_cast<QCheckBox*>(window->widgetFor(form.chkOne))->checkState(), Qt::Checked);
        auto* list = static_cast<QListWidget*>(window->widgetFor(form.lstItems));
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->currentRow(), 1);
        ASSERT_NE(window->timerFor(form.Timer1), nullptr);
        EXPECT_TRUE(window->timerFor(form.Timer1)->isActive());

        // The position the program gave before the window existed holds.
        form.Show(ShowMode::Modeless, nullptr);
        EXPECT_EQ(window->pos(), QPoint(20, 30));
        EXPECT_EQ(starts, 1);
        form.Unload();
    }
}

}  // namespace
}  // namespace tervalon::linux_layer
