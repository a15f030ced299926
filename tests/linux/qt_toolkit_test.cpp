/*
 * Drives the Qt toolkit through one sample form and checks both directions: changes to the form's
 * model must show in the real widgets, and widget events must reach the model and its handlers.
 * Each test builds its forms on the fixture's own toolkit, while a single QApplication serves the
 * whole process. Load() creates the window and its widgets, so a test looks widgets up after
 * Load() or Show(). Calls that block, such as a modal Show(), a popup menu or a message box, are
 * tested by queuing the user's part with soon() first; it then runs inside the loop which the call
 * starts. A long timer ends loops that would otherwise hang.
 */
#include "platform/linux/desktop/qt_toolkit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFocusEvent>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "platform/linux/desktop/qt_form_window.h"

namespace tervalon::linux_layer {
namespace {

// Creates the application on the first call and returns the same one afterwards. QApplication
// keeps a reference to argc and uses argv for as long as it lives, so both are static, as is the
// name they point to. The object is never deleted and so outlives the tests.
QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "qt_toolkit_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Runs fn once the event loop (a nested one included) gets its next turn.
void soon(std::function<void()> fn) {
    // The callback must be queued before the call that blocks, since nothing after that call runs
    // until its loop ends. Locals captured by reference must live until then.
    QTimer::singleShot(0, qApp, std::move(fn));
}

// A form with a control of each kind the tests need. Its coordinates are in units of 15 to a
// pixel, and those of a control inside Frame1 count from the frame's corner, not the window's.
class TestForm : public Form {
public:
    explicit TestForm(Toolkit& toolkit, std::string name = "TestForm")
        : Form(toolkit, std::move(name)),
          lblTitle(*this, {"lblTitle", {150, 30, 3000, 255}, u"Title & more"}, Alignment::Center),
          Frame1(*this, {"Frame1", {300, 450, 3000, 1500}, u"Group"}),
          chkOne(*this, {"chkOne", {150, 300, 2250, 195}, u"One", 1, true, &Frame1}, 0),
          optA(*this, {"optA", {150, 600, 1500, 255}, u"A", 2, true, &Frame1}, true),
          optB(*this, {"optB", {150, 900, 1500, 255}, u"B", 3, true, &Frame1}),
          cmdGo(*this, {"cmdGo", {3450, 450, 1200, 375}, u"Go", 0}),
          lstItems(*this, {"lstItems", {0, 2100, 4500, 1500}}),
          imgHidden(*this, {"imgHidden", {4650, 2100, 480, 480}, u"", -1, false}, Picture::DisabledIcon),
          Timer1(*this, "Timer1", 10, false) {
        // 4800 by 3750 units make a client area of 4800 / 15 = 320 by 3750 / 15 = 250 pixels.
        setDesign(
            {.caption = u"Test", .clientWidth = 4800, .clientHeight = 3750, .startPosition = StartPosition::Manual},
            Picture::EnabledIcon);
        // Bold is set on this one label, so a test can tell a control's own font from the one the
        // others get from the form.
        lblTitle.withFont(Font{u"MS Sans Serif", 8.25, true});
        lstItems.withToolTip(u"Double click");
        // The handlers capture this, so they are good only for the form object at this address.
        cmdGo.onClick = [this] { ++clicks; };
        lstItems.onDblClick = [this] { ++dblClicks; };
    }

    // Members are constructed in this order. Frame1 stands before the controls that take its
    // address as their container, so it already exists when their constructors receive it.
    Label lblTitle;
    Frame Frame1;
    CheckBox chkOne;
    OptionButton optA;
    OptionButton optB;
    CommandButton cmdGo;
    ListBox lstItems;
    Image imgHidden;
    Timer Timer1;
    int clicks = 0;
    int dblClicks = 0;
    bool cancelUserClose = false;

protected:
    // Refuses an unload that comes from the window's close box and lets other reasons pass, so a
    // form with cancelUserClose set can still be unloaded by code.
    void Form_QueryUnload(bool& cancel, UnloadReason reason) override {
        if (cancelUserClose && reason == UnloadReason::FormControlMenu) cancel = true;
    }
};

// The toolkit is a member and so is built anew for each test, before SetUp() runs. In the first
// test that means before the application object exists.
class QtToolkitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come first: soon() uses qApp, which is null until the application has been created.
        qtApp();
        // An earlier test's last unload asked the application to quit; a
        // turn of the main loop clears that request before nested loops run.
        soon([] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
    // Returns null when the form has no window or when the control's widget is not a W, so asking
    // for QPushButton, say, also checks the widget's class.
    template <class W>
    W* widget(Form& form, const Control& control) {
        auto* window = static_cast<QtFormWindow*>(toolkit.widgetOf(form));
        return window ? qobject_cast<W*>(window->widgetFor(control)) : nullptr;
    }

    // Supplies the title for a box that is given an empty one.
    QtToolkit toolkit{[] { return Text(u"App Title"); }};
};

TEST_F(QtToolkitTest, BuildsWidgetsAtTheirDesignPlacesInPixels) {
    TestForm form(toolkit);
    form.Load();
    QWidget* window = toolkit.widgetOf(form);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(320, 250));
    EXPECT_EQ(window->windowTitle(), "Test");

    // A null parent in this table stands for the frame's widget, which is looked up below, so the
    // expected geometry of those rows is relative to the frame.
    struct Case {
        const Control& control;
        QRect geometry;
        QWidget* parent;
        const char* className;
    } cases[] = {
        {form.lblTitle, {10, 2, 200, 17}, window, "QLabel"},
        {form.Frame1, {20, 30, 200, 100}, window, "QGroupBox"},
        {form.chkOne, {10, 20, 150, 13}, nullptr, "QCheckBox"},
        {form.optA, {10, 40, 100, 17}, nullptr, "QRadioButton"},
        {form.cmdGo, {230, 30, 80, 25}, window, "QPushButton"},
        {form.lstItems, {0, 140, 300, 100}, window, "QListWidget"},
        {form.imgHidden, {310, 140, 32, 32}, window, "QLabel"},
    };
    QWidget* frame = widget<QWidget>(form, form.Frame1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control.name());
        QWidget* w = widget<QWidget>(form, c.control);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(c.className));
        EXPECT_EQ(w->geometry(), c.geometry);
        EXPECT_EQ(w->parentWidget(), c.parent ? c.parent : frame);
    }
    EXPECT_EQ(widget<QLabel>(form, form.lblTitle)->text(), "Title & more");
    // Plain text keeps a caption that looks like markup from being interpreted by QLabel.
    EXPECT_EQ(widget<QLabel>(form, form.lblTitle)->textFormat(), Qt::PlainText);
    EXPECT_TRUE(widget<QLabel>(form, form.lblTitle)->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(widget<QLabel>(form, form.lblTitle)->font().bold());
    // 8.25 points at 96 dots per inch are 8.25 * 96 / 72 = 11 pixels.
    EXPECT_EQ(widget<QLabel>(form, form.lblTitle)->font().pixelSize(), 11);
    EXPECT_EQ(window->font().pixelSize(), 11);
    EXPECT_FALSE(widget<QWidget>(form, form.chkOne)->font().bold());
    // isHidden() and not isVisible(): the window has not been shown, so isVisible() would be false
    // for all its children, while isHidden() tells which were hidden on their own account.
    EXPECT_TRUE(widget<QWidget>(form, form.imgHidden)->isHidden());
    EXPECT_FALSE(widget<QLabel>(form, form.imgHidden)->pixmap().isNull());
    EXPECT_EQ(widget<QListWidget>(form, form.lstItems)->toolTip(), "Double click");
    EXPECT_TRUE(widget<QRadioButton>(form, form.optA)->isChecked());
    EXPECT_FALSE(window->windowIcon().isNull());
}

// The form is loaded but never shown here, so the widgets must follow the model even while the
// window is off the screen.
TEST_F(QtToolkitTest, ModelChangesReachTheWidgets) {
    TestForm form(toolkit);
    form.Load();
    auto* list = widget<QListWidget>(form, form.lstItems);
    auto* check = widget<QCheckBox>(form, form.chkOne);

    form.setCaption(u"Renamed");
    form.cmdGo.setCaption(u"Stop");
    form.Frame1.setCaption(u"Options");
    // 2 is the greyed state, which Qt calls partially checked.
    form.chkOne.setValue(2);
    // Setting one option button must clear the other in the same frame; optA began as the chosen
    // one.
    form.optB.setValue(true);
    form.cmdGo.setEnabled(false);
    form.imgHidden.setVisible(true);
    // After a, b, c with index 2 chosen, removing index 0 leaves b, c. The choice must stay on c,
    // whose index is now 1, so the removal has to shift the selection as well as the lines.
    for (const char16_t* item : {u"a", u"b", u"c"}) form.lstItems.addItem(item);
    form.lstItems.setListIndex(2);
    form.lstItems.removeItem(0);

    EXPECT_EQ(toolkit.widgetOf(form)->windowTitle(), "Renamed");
    EXPECT_EQ(widget<QPushButton>(form, form.cmdGo)->text(), "Stop");
    EXPECT_EQ(widget<QGroupBox>(form, form.Frame1)->title(), "Options");
    EXPECT_EQ(check->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(widget<QRadioButton>(form, form.optA)->isChecked());
    EXPECT_TRUE(widget<QRadioButton>(form, form.optB)->isChecked());
    EXPECT_FALSE(widget<QWidget>(form, form.cmdGo)->isEnabled());
    EXPECT_FALSE(widget<QWidget>(form, form.imgHidden)->isHidden());
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "b");
    EXPECT_EQ(list->item(1)->text(), "c");
    EXPECT_EQ(list->currentRow(), 1);

    form.lstItems.removeItem(1);  // the selected one: no selection is left
    EXPECT_EQ(form.lstItems.listIndex(), -1);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    form.lstItems.clear();
    EXPECT_EQ(list->count(), 0);

    // The Qt timer exists from loading on but stands still, as Timer1 was built disabled. Enabling
    // it in the model starts it with the interval of 10 given in the constructor.
    QTimer* timer = static_cast<QtFormWindow*>(toolkit.widgetOf(form))->timerFor(form.Timer1);
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    form.Timer1.setTimerEnabled(true);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 10);
}

TEST_F(QtToolkitTest, UserActionsReachModelsAndHandlers) {
    TestForm form(toolkit);
    form.Load();
    for (const char16_t* item : {u"x", u"y"}) form.lstItems.addItem(item);

    // click() works on a widget that is not on the screen, so this test needs no Show().
    widget<QPushButton>(form, form.cmdGo)->click();
    EXPECT_EQ(form.clicks, 1);

    // A click takes the box between clear and set; greyed goes to clear.
    auto* check = widget<QCheckBox>(form, form.chkOne);
    // Each round sets its own start value, so the rounds do not depend on each other. From 2 the
    // box must go to 0; Qt's own cycle for a box of three states would not do for all of these
    // pairs.
    for (auto [before, after] : {std::pair<std::int16_t, std::int16_t>{0, 1}, {1, 0}, {2, 0}}) {
        form.chkOne.setValue(before);
        check->click();
        EXPECT_EQ(form.chkOne.value(), after) << "from " << before;
        EXPECT_EQ(check->checkState(), after == 1 ? Qt::Checked : Qt::Unchecked);
    }

    widget<QRadioButton>(form, form.optB)->click();
    EXPECT_TRUE(form.optB.value());
    EXPECT_FALSE(form.optA.value());

    auto* list = widget<QListWidget>(form, form.lstItems);
    list->setCurrentRow(1);
    EXPECT_EQ(form.lstItems.listIndex(), 1);
    // The signal is emitted by hand, which tests the connection to the handler without a real
    // mouse position; the mouse path has a test of its own further down.
    emit list->itemDoubleClicked(list->item(1));
    EXPECT_EQ(form.dblClicks, 1);
}

TEST_F(QtToolkitTest, AListThatGetsTheFocusChoosesNoLine) {
    // A first line chosen by the focus alone would be what "Delete" removes.
    TestForm form(toolkit);
    form.Load();
    for (const char16_t* item : {u"x", u"y"}) form.lstItems.addItem(item);
    auto* list = widget<QListWidget>(form, form.lstItems);
    // The event is sent straight to the list, so the result does not depend on whether the
    // platform activates windows. Qt's item views may make an item current when they gain the
    // focus with none current, and that must not reach listIndex.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(list, &focusIn);
    EXPECT_EQ(form.lstItems.listIndex(), -1);
    EXPECT_TRUE(list->selectedItems().isEmpty());

    list->setCurrentRow(0);  // a line the user picks is chosen
    EXPECT_EQ(form.lstItems.listIndex(), 0);
}

// close() on the widget takes the same path as the close box: the form is asked with the reason
// FormControlMenu. A refusal must leave both form and window in place; consent must unload the
// form and drop its window and its entry in loadedForms().
TEST_F(QtToolkitTest, CloseBoxAsksTheFormWhichMayKeepItself) {
    TestForm keeps(toolkit, "Keeps");
    keeps.cancelUserClose = true;
    TestForm goes(toolkit, "Goes");
    keeps.Show();
    goes.Show();

    toolkit.widgetOf(keeps)->close();
    EXPECT_TRUE(keeps.loaded());
    EXPECT_NE(toolkit.widgetOf(keeps), nullptr);

    toolkit.widgetOf(goes)->close();
    EXPECT_FALSE(goes.loaded());
    EXPECT_EQ(toolkit.widgetOf(goes), nullptr);
    EXPECT_EQ(toolkit.loadedForms(), std::vector<Form*>{&keeps});
}

TEST_F(QtToolkitTest, ModalShowRunsUntilTheFormUnloadsItselfFromATimer) {
    TestForm owner(toolkit, "Owner");
    owner.Show();
    TestForm dialog(toolkit, "Dialog");
    int ticks = 0;
    // The third tick unloads the form from within its own timer's handler. The modal loop must end
    // from there, and no later tick may be counted, hence exactly 3 below.
    dialog.Timer1.onTimer = [&] {
        if (++ticks == 3) dialog.Unload();
    };
    dialog.Load();
    dialog.Timer1.setTimerEnabled(true);
    bool modalWhileOpen = false;
    // Recorded from inside the modal loop, since the dialog's window is gone once Show() returns.
    soon([&] { modalWhileOpen = QApplication::activeModalWidget() == toolkit.widgetOf(dialog); });
    QTimer stuck;  // ends a loop that nothing else ended, so the test fails instead of hanging
    stuck.callOnTimeout([&] { dialog.Unload(); });
    stuck.start(10000);

    dialog.Show(ShowMode::Modal, &owner);

    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(modalWhileOpen);
    EXPECT_FALSE(dialog.loaded());
    EXPECT_TRUE(owner.loaded());
}

TEST_F(QtToolkitTest, UnloadingTheLastFormEndsTheApplication) {
    TestForm form(toolkit);
    form.Show();
    soon([&] { form.Unload(); });
    QTimer stuck;  // ends a loop that nothing else ended, so the test fails instead of hanging
    // 99 tells this emergency exit apart from the 0 of a normal end, which the test expects.
    stuck.callOnTimeout([] { QCoreApplication::exit(99); });
    stuck.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(form.loaded());
}

TEST_F(QtToolkitTest, PositionAndOuterHeightFollowTheForm) {
    TestForm form(toolkit);
    form.Load();
    // Set before the window is shown, and it must hold through Show(): 1500 / 15 = 100 and 3000 /
    // 15 = 200 pixels, measured at the outer frame.
    form.setLeft(1500);
    form.setTop(3000);
    form.setHeight(4500);  // outer height: the caption and borders come off
    form.Show();
    QWidget* window = toolkit.widgetOf(form);
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(100, 200));
    EXPECT_EQ(window->width(), 320);
    // 4500 / 15 = 300 pixels including the frame. The client height depends on the platform's
    // borders, so the outer height is compared; the width was not touched and stays 320.
    EXPECT_EQ(window->frameGeometry().height(), 300);
    EXPECT_EQ(form.left(), 1500);
    EXPECT_EQ(form.top(), 3000);

    // The way back: a move on the Qt side must show in the model, 40 * 15 = 600 and 60 * 15 = 900.
    window->move(40, 60);
    EXPECT_EQ(form.left(), 600);
    EXPECT_EQ(form.top(), 900);
}

TEST_F(QtToolkitTest, PopupMenuShowsVisibleItemsAndRunsTheChosenOne) {
    TestForm form(toolkit);
    MenuItem popup(form, "mnuPopup", u"Menu", false);
    MenuItem show(popup, "mnuShow", u"Show");
    // Two ampersands are Qt's way to write a literal one in a menu text, so the caption must
    // arrive with both.
    MenuItem help(popup, "mnuHelp", u"Help && Website");
    // A caption of a single dash becomes a separator, not an item with that text.
    MenuItem line(popup, "mnuLine", u"-");
    MenuItem exit(popup, "mnuExit", u"Exit");
    std::string chosen;
    // item is captured by value because it changes with each turn of the loop; chosen is shared by
    // all three handlers.
    for (MenuItem* item : {&show, &help, &exit}) item->onClick = [&chosen, item] { chosen = item->name(); };
    form.Load();

    QStringList texts;
    bool defaultBold = false;
    // popupMenu() blocks until the menu closes, so the inspection and the key press are queued
    // beforehand. If no menu is up, the callback returns early and the empty texts fail the test.
    soon([&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        defaultBold = menu->defaultAction() && menu->defaultAction()->text() == "Show";
        // Index 1 is the help item. It differs from the default item at index 0, so the result
        // shows that Return runs the active item and not the default.
        menu->setActiveAction(menu->actions().at(1));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &enter);
    });
    toolkit.popupMenu(form, popup, &show);

    EXPECT_EQ(texts, QStringList({"Show", "Help && Website", "-", "Exit"}));
    EXPECT_TRUE(defaultBold);
    EXPECT_EQ(chosen, "mnuHelp");  // ran before popupMenu returned
}

TEST_F(QtToolkitTest, BoxesUseTheApplicationTitleWhenGivenNone) {
    QString title;
    soon([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        title = box->windowTitle();
        // Pressing the button ends the box's loop, which lets msgBox() return; without it the call
        // would wait on.
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(toolkit.msgBox(u"Sure?", MsgBoxStyle::YesNo, MsgBoxIcon::Exclamation, u""), MsgBoxResult::No);
    EXPECT_EQ(title, "App Title");

    // Accepting gives the default text plus what was added to it; cancelling gives an empty text
    // although the field had been edited.
    struct Case {
        bool accept;
        Text expected;
    } cases[] = {{true, u"http://example.org"}, {false, u""}};
    for (const Case& c : cases) {
        QString inputTitle;
        soon([&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            inputTitle = dialog->windowTitle();
            dialog->setTextValue(dialog->textValue() + "example.org");
            c.accept ? dialog->accept() : dialog->reject();
        });
        EXPECT_EQ(toolkit.inputBox(u"Address?", u"Safe List", u"http://"), c.expected);
        EXPECT_EQ(inputTitle, "Safe List");
    }
}

// By itself a QPushButton outside a dialog reacts to Space but not to Return, so the toolkit has
// to add that.
TEST_F(QtToolkitTest, EnterPressesTheFocusedButtonAsSpaceDoes) {
    TestForm form(toolkit);
    form.Show();
    auto* button = widget<QPushButton>(form, form.cmdGo);
    QTest::keyClick(button, Qt::Key_Return);
    // The keypad's Enter arrives with a modifier set. It must count all the same, so a check for
    // chords may not simply refuse any modifier.
    QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(form.clicks, 3);
    QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);  // a chord, not a press
    EXPECT_EQ(form.clicks, 3);
}

TEST_F(QtToolkitTest, AClickBelowTheLinesKeepsTheChosenLineAndADoubleClickThereActsOnIt) {
    TestForm form(toolkit);
    form.Show();
    for (const char16_t* item : {u"x", u"y"}) form.lstItems.addItem(item);
    auto* list = widget<QListWidget>(form, form.lstItems);
    form.lstItems.setListIndex(1);
    // The list is 1500 / 15 = 100 pixels high and two lines do not fill it, so a point 3 pixels
    // above the bottom lies on no line. The assertion below guards this in case a font is very
    // large.
    const QPoint below(10, list->viewport()->height() - 3);
    ASSERT_FALSE(list->indexAt(below).isValid());

    // Qt would clear the selection on a click in empty space; here both the model's index and the
    // visible selection must stay.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(form.lstItems.listIndex(), 1);
    EXPECT_EQ(list->selectedItems().size(), 1);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(form.lstItems.listIndex(), 1);
    EXPECT_EQ(form.dblClicks, 1);

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(form.lstItems.listIndex(), 0);  // a click on a line still chooses it
}

TEST_F(QtToolkitTest, ALongTextIsShownCutShortWhileTheModelKeepsItWhole) {
    // A page may open a pop-up whose address is a megabyte long.
    const Text megabyte = u"http://popup.example/" + Text(1 << 20, u'x');
    const QString ellipsis(QChar(0x2026));
    // Exactly at the limit nothing is cut, so no ellipsis may be added.
    const Text fits(kMostCharactersShown, u'a');
    // A character of two code units that the cut would split goes whole.
    const Text pairAtCut = Text(kMostCharactersShown - 1, u'a') + u"\U0001F600tail";
    struct Case {
        Text text;
        QString shown;
    } cases[] = {
        {megabyte, QString::fromUtf16(megabyte.data(), kMostCharactersShown) + ellipsis},
        {fits, QString::fromUtf16(fits.data(), kMostCharactersShown)},
        {pairAtCut, QString(kMostCharactersShown - 1, QLatin1Char('a')) + ellipsis},
    };
    for (const Case& c : cases) {
        TestForm form(toolkit);
        form.Show();
        form.lstItems.addItem(c.text);
        form.lblTitle.setCaption(c.text);
        form.setCaption(c.text);
        EXPECT_EQ(widget<QListWidget>(form, form.lstItems)->item(0)->text(), c.shown);
        EXPECT_EQ(widget<QLabel>(form, form.lblTitle)->text(), c.shown);
        EXPECT_EQ(toolkit.widgetOf(form)->windowTitle(), c.shown);
        // Code that reads the model, to compare or store an entry, must get the full text, not the
        // shortened one on the screen.
        EXPECT_EQ(form.lstItems.list(0), c.text);
        EXPECT_EQ(form.lblTitle.caption(), c.text);
    }
}

// The ink columns of a label's picture, left to right.
std::vector<bool> inkColumns(QWidget& label) {
    // grab() paints the widget into a picture of its own, so other windows on the screen cannot
    // disturb the result.
    const QImage image = label.grab().toImage();
    std::vector<bool> ink(static_cast<std::size_t>(image.width()), false);
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            // Only dark pixels count. The light edges that smoothing draws would otherwise fill
            // narrow gaps between shapes.
            if (qGray(image.pixel(x, y)) < 96) ink[static_cast<std::size_t>(x)] = true;
        }
    }
    return ink;
}

TEST_F(QtToolkitTest, ABoldTextKeepsItsDotsApart) {
    // "Working..." in bold: a font without a bold face is drawn twice, a
    // pixel apart, and the three dots must still be three, not a line.
    TestForm form(toolkit);
    form.lblTitle.setCaption(u"Working");
    form.Show();
    QLabel* label = widget<QLabel>(form, form.lblTitle);
    // With the centred design alignment the word would move left once the dots are added. Aligned
    // left, it covers the same columns in both pictures.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const std::vector<bool> word = inkColumns(*label);
    // Searching from the right finds the last inked column, and base() gives the index just after
    // it: ink ending in column 41 gives 42. A picture without ink gives 0, which the next line
    // refuses; that also keeps all[x - 1] below in range.
    const auto wordEnd = static_cast<std::size_t>(std::find(word.rbegin(), word.rend(), true).base() - word.begin());
    ASSERT_GT(wordEnd, 0u);

    form.lblTitle.setCaption(u"Working...");
    const std::vector<bool> all = inkColumns(*label);
    int runs = 0;
    for (std::size_t x = wordEnd; x < all.size(); ++x) {
        // Counts the columns where ink begins after a clear one. Three separate dots give 3; dots
        // that run together give fewer.
        if (all[x] && !all[x - 1]) ++runs;
    }
    EXPECT_EQ(runs, 3);
}

TEST_F(QtToolkitTest, AModalFormBlocksOnlyTheWindowItBelongsTo) {
    // Another window of the program (the notification icon is one) takes
    // clicks while a modal form is open; the form's owner takes none. A form
    // shown modal with no owner belongs to the window in use.
    TestForm owner(toolkit, "Owner");
    owner.Show();
    // A plain top-level widget that is no Form, so it stands for a window the toolkit does not
    // manage.
    QPushButton elsewhere("icon");
    elsewhere.show();
    int elsewhereClicks = 0;
    QObject::connect(&elsewhere, &QPushButton::clicked, [&] { ++elsewhereClicks; });
    for (bool ownerGiven : {true, false}) {
        SCOPED_TRACE(ownerGiven);
        elsewhereClicks = 0;
        TestForm dialog(toolkit, "Dialog");
        dialog.Load();
        // The click goes to the window and not to the button, so it passes through Qt's modal
        // blocking as real input does. The button is a direct child of the window, so its geometry
        // is already in window coordinates.
        auto clickGo = [&](TestForm& form) {
            QTest::mouseClick(toolkit.widgetOf(form)->windowHandle(), Qt::LeftButton, {},
                              widget<QPushButton>(form, form.cmdGo)->geometry().center());
        };
        // All three clicks happen while the dialog is open, and the unload comes last because it
        // ends the modal loop.
        soon([&] {
            QTest::mouseClick(elsewhere.windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
            clickGo(owner);
            clickGo(dialog);
            dialog.Unload();
        });
        QTimer stuck;  // ends a loop that nothing else ended, so the test fails instead of hanging
        stuck.callOnTimeout([&] { dialog.Unload(); });
        stuck.start(10000);

        dialog.Show(ShowMode::Modal, ownerGiven ? &owner : nullptr);

        EXPECT_EQ(elsewhereClicks, 1);
        EXPECT_EQ(owner.clicks, 0);
        EXPECT_EQ(dialog.clicks, 1);
    }
}

TEST_F(QtToolkitTest, ABoxBelongsToTheOpenModalFormAndClosesWithIt) {
    TestForm owner(toolkit, "Owner");
    owner.Show();
    TestForm dialog(toolkit, "Dialog");
    dialog.Load();
    bool overTheDialog = false, closedWithIt = false;
    // Starts as Yes, so the No expected at the end must have come from msgBox().
    MsgBoxResult answer = MsgBoxResult::Yes;
    // Two loops are nested here. The outer callback runs in the dialog's loop and blocks in
    // msgBox(); the inner one, queued before that, runs in the box's loop. Unloading the dialog
    // there must end the box first, then the dialog's Show().
    soon([&] {
        soon([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            overTheDialog = box->windowHandle()->transientParent() == toolkit.widgetOf(dialog)->windowHandle();
            dialog.Unload();  // as "Exit" from the notification icon's menu does
            closedWithIt = !box->isVisible();
        });
        answer = toolkit.msgBox(u"Sure?", MsgBoxStyle::YesNo, MsgBoxIcon::None, u"");
    });
    QTimer stuck;  // ends loops that nothing else ended, so the test fails instead of hanging
    stuck.callOnTimeout([&] {
        // The box's loop is the inner one and must end before the dialog's can, so the box is
        // closed first.
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
        dialog.Unload();
    });
    stuck.start(10000);

    dialog.Show(ShowMode::Modal, &owner);

    EXPECT_TRUE(overTheDialog);
    EXPECT_TRUE(closedWithIt);
    EXPECT_EQ(answer, MsgBoxResult::No);  // closed without a button
    EXPECT_FALSE(dialog.loaded());
    EXPECT_TRUE(owner.loaded());
    EXPECT_TRUE(stuck.isActive());
}

TEST_F(QtToolkitTest, ShowingAMinimisedWindowRestoresItAndTheModalFormOverIt) {
    TestForm owner(toolkit, "Owner");
    owner.Show();
    QWidget* ownerWindow = toolkit.widgetOf(owner);
    ownerWindow->showMinimized();
    owner.Show();
    EXPECT_FALSE(ownerWindow->isMinimized());
    EXPECT_TRUE(ownerWindow->isVisible());

    // The window manager minimises a modal form with the window it belongs to.
    TestForm dialog(toolkit, "Dialog");
    dialog.Load();
    bool dialogRestored = false, ownerRestored = false;
    // Both windows are minimised by hand to imitate the window manager. Then only the owner is
    // shown, and the dialog must come back with it; the states are noted before Unload() removes
    // the dialog's window.
    soon([&] {
        QWidget* dialogWindow = toolkit.widgetOf(dialog);
        dialogWindow->showMinimized();
        ownerWindow->showMinimized();
        owner.Show();  // "Show Options" or a double click on the icon
        ownerRestored = !ownerWindow->isMinimized();
        dialogRestored = !dialogWindow->isMinimized() && dialogWindow->isVisible();
        dialog.Unload();
    });
    QTimer stuck;  // ends a loop that nothing else ended, so the test fails instead of hanging
    stuck.callOnTimeout([&] { dialog.Unload(); });
    stuck.start(10000);
    dialog.Show(ShowMode::Modal, &owner);
    EXPECT_TRUE(ownerRestored);
    EXPECT_TRUE(dialogRestored);
}

TEST_F(QtToolkitTest, AWindowThatCouldNotBeFoundAgainIsMinimisedWhereItWouldBeHidden) {
    TestForm form(toolkit);
    TestForm hiddenAtLoad(toolkit, "HiddenAtLoad");
    form.Show();
    hiddenAtLoad.Load();
    bool findable = false;
    // While this test answers false, Hide() must leave the window minimised but visible. That
    // holds as well for a form that was loaded but never shown: its window appears, minimised.
    toolkit.setHideableTest([&](WindowHandle) { return findable; });
    QWidget* window = toolkit.widgetOf(form);
    QWidget* neverShown = toolkit.widgetOf(hiddenAtLoad);

    form.Hide();
    hiddenAtLoad.Hide();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(neverShown->isVisible());
    EXPECT_TRUE(neverShown->isMinimized());
    form.Show();
    EXPECT_FALSE(window->isMinimized());

    // Once it can be found again (its icon appeared), what waited minimised
    // in place of a hide is hidden, and a hide hides.
    form.Hide();
    findable = true;
    // A changed answer alone moves nothing; this call tells the toolkit, window by window, to
    // finish a hide that is waiting.
    toolkit.becameHideable(toolkit.hwnd(form));
    toolkit.becameHideable(toolkit.hwnd(hiddenAtLoad));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(neverShown->isVisible());
    form.Show();
    form.Hide();
    EXPECT_FALSE(window->isVisible());
    // The test function refers to findable, which is destroyed before the two forms declared above
    // it. Taking it out here keeps their destruction from calling it with a dead reference.
    toolkit.setHideableTest({});
}

TEST_F(QtToolkitTest, HandlesAreStableAndDistinct) {
    TestForm a(toolkit, "A");
    TestForm b(toolkit, "B");
    a.Load();
    b.Load();
    WindowHandle ha = toolkit.hwnd(a);
    EXPECT_NE(ha, kNoWindow);
    EXPECT_EQ(toolkit.hwnd(a), ha);
    EXPECT_NE(toolkit.hwnd(b), ha);
    EXPECT_EQ(toolkit.formOf(ha), &a);
    EXPECT_EQ(toolkit.widgetOf(ha), toolkit.widgetOf(a));
    // The form loaded last comes first.
    EXPECT_EQ(toolkit.loadedForms(), (std::vector<Form*>{&b, &a}));
    // Asking twice for the same picture must give the same handle, so icon handles can be compared
    // to tell which picture is in use.
    EXPECT_EQ(toolkit.iconHandle(Picture::EnabledIcon), toolkit.iconHandle(Picture::EnabledIcon));
    EXPECT_NE(toolkit.iconHandle(Picture::EnabledIcon), toolkit.iconHandle(Picture::DisabledIcon));
    EXPECT_FALSE(QtToolkit::iconOf(toolkit.iconHandle(Picture::DisabledIcon)).isNull());
}

}  // namespace
}  // namespace tervalon::linux_layer
