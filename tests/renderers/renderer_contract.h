#pragma once
// One contract for both renderers of the forms: what a user sees and does in
// a window is the same whichever system draws it. Each build runs these
// cases through its own toolkit: the Linux one through the Qt toolkit on the
// offscreen platform, the Windows one through the Win32 toolkit under
// Wine's null graphics driver.
//
// A driver knows one toolkit's windows and reads them as a user would see
// them. It gives:
//   Toolkit& toolkit();
//   int px(Twips) const;                        the toolkit's pixels
//   void soon(std::function<void()>);           at the event loop's next turn, a nested one's too
//   std::unique_ptr<Later> later(int ms, std::function<void()>);  unless the result is gone by then
//   std::vector<const Control*> tabOrder(Form&);  the controls the Tab key visits, in order
//   void click(Control&);                       a user's click on a button or box
//   int shownCheck(CheckBox&);                  0 clear, 1 set, 2 greyed, as drawn
//   Text shownText(Control&);                   a label's or button's text
//   Text shownLine(ListBox&, int);              a list's line
//   int shownChoice(ListBox&);                  the list's chosen line, -1 none
//   Text shownTitle(Form&);
//   void clickList(ListBox&, int line, bool twice);  on a line, or below the lines (-1)
//   Rect frame(Form&); Rect screen();           outer frames, in pixels
//   bool blocked(Form&, CommandButton&);        whether a click there reaches nothing
//   bool boxBelongsTo(Form&); void closeBox();  the open message box
//   void minimise(Form&); bool minimised(Form&);
//   std::vector<ShownLine> openMenu(); void chooseInMenu(int line); void closeMenu();
//                                               the open pop-up menu

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/form.h"
#include "platform/shown_text.h"  // kMostCharactersShown
#include "platform/toolkit.h"
#include "platform/window_placement.h"

namespace tervalon::renderer_contract {

using Rect = WindowPlacement::Rect;

// Something to run later; gone, it does not run.
struct Later {
    virtual ~Later() = default;
};

// A line of a pop-up menu as the user sees it.
struct ShownLine {
    Text caption;
    bool separator = false;
    bool isDefault = false;
    std::vector<ShownLine> submenu;
    bool operator==(const ShownLine&) const = default;
};

inline void PrintTo(const ShownLine& line, std::ostream* out) {
    *out << (line.separator ? "-" : toUtf8(line.caption)) << (line.isDefault ? " (default)" : "");
    if (!line.submenu.empty()) *out << " [" << line.submenu.size() << " lines]";
}

class ContractForm : public Form {
public:
    explicit ContractForm(Toolkit& toolkit, std::string name = "ContractForm",
                          StartPosition start = StartPosition::Manual, Twips width = 4800, Twips height = 3750)
        : Form(toolkit, std::move(name)),
          lblText(*this, {"lblText", {120, 60, 3000, 255}, u"A label"}),
          Frame1(*this, {"Frame1", {120, 360, 3000, 900}, u"Group"}),
          chkTwo(*this, {"chkTwo", {120, 240, 2000, 255}, u"Two", 0, true, &Frame1}),
          chkOne(*this, {"chkOne", {120, 1380, 2000, 255}, u"One", 3}),
          cmdLast(*this, {"cmdLast", {3300, 900, 1200, 375}, u"Last"}),
          cmdGo(*this, {"cmdGo", {3300, 360, 1200, 375}, u"Go", 1}),
          lstItems(*this, {"lstItems", {120, 1800, 4500, 1800}, {}, 2}),
          mnuPopup(*this, "mnuPopup", u"Menu", false),
          mnuShow(mnuPopup, "mnuShow", u"Show"),
          mnuHelp(mnuPopup, "mnuHelp", u"Help && Website"),
          mnuMore(mnuPopup, "mnuMore", u"More"),
          mnuAbout(mnuMore, "mnuAbout", u"About"),
          mnuLine(mnuPopup, "mnuLine", u"-"),
          mnuExit(mnuPopup, "mnuExit", u"Exit") {
        setDesign({.caption = u"Contract", .clientWidth = width, .clientHeight = height, .startPosition = start},
                  Picture::EnabledIcon);
        cmdGo.onClick = [this] { ++clicks; };
        lstItems.onDblClick = [this] { ++doubleClicks; };
        for (MenuItem* item : {&mnuShow, &mnuHelp, &mnuAbout, &mnuExit}) {
            item->onClick = [this, item] { chosen = item->name(); };
        }
    }

    Label lblText;
    Frame Frame1;
    CheckBox chkTwo;
    CheckBox chkOne;
    CommandButton cmdLast;
    CommandButton cmdGo;
    ListBox lstItems;
    MenuItem mnuPopup;
    MenuItem mnuShow;
    MenuItem mnuHelp;
    MenuItem mnuMore;
    MenuItem mnuAbout;
    MenuItem mnuLine;
    MenuItem mnuExit;
    int clicks = 0;
    int doubleClicks = 0;
    std::string chosen;
};

// A renderer may have to estimate its window's frame before a window
// manager has drawn one: a centre lies within that much of where it should.
inline constexpr int kFrameSlackPx = 16;

inline int CentreX(const Rect& r) {
    return r.left + r.width / 2;
}
inline int CentreY(const Rect& r) {
    return r.top + r.height / 2;
}

template <class Driver>
class RendererContract : public ::testing::Test {
protected:
    Driver driver;
    Toolkit& toolkit() { return driver.toolkit(); }
    // Ends loops nothing else ended, so that a case fails instead of hanging.
    std::unique_ptr<Later> stuck(std::function<void()> end) { return driver.later(10000, std::move(end)); }
};

TYPED_TEST_SUITE_P(RendererContract);

TYPED_TEST_P(RendererContract, TheTabKeyVisitsTheControlsByTheirTabIndexThenInDesignOrder) {
    ContractForm form(this->toolkit());
    form.Show();
    std::vector<std::string> names;
    for (const Control* control : this->driver.tabOrder(form)) names.push_back(control->name());
    EXPECT_EQ(names, (std::vector<std::string>{"chkTwo", "cmdGo", "lstItems", "chkOne", "cmdLast"}));
}

TYPED_TEST_P(RendererContract, AClickTakesACheckBoxBetweenClearAndSetAndAGreyedOneBecomesClear) {
    ContractForm form(this->toolkit());
    form.Show();
    for (auto [before, after] : {std::pair<std::int16_t, std::int16_t>{0, 1}, {1, 0}, {2, 0}}) {
        SCOPED_TRACE(before);
        form.chkOne.setValue(before);
        EXPECT_EQ(this->driver.shownCheck(form.chkOne), before);
        this->driver.click(form.chkOne);
        EXPECT_EQ(form.chkOne.value(), after);
        EXPECT_EQ(this->driver.shownCheck(form.chkOne), after);
    }
    this->driver.click(form.cmdGo);
    EXPECT_EQ(form.clicks, 1);
}

TYPED_TEST_P(RendererContract, ALongTextIsShownCutWhileTheModelKeepsItWhole) {
    const Text megabyte = u"http://popup.example/" + Text(1 << 20, u'x');
    const Text fits(kMostCharactersShown, u'f');
    // A character of two code units that the cut would split goes whole.
    const Text pairAtCut = Text(kMostCharactersShown - 1, u'a') + u"\U0001F600tail";
    const struct {
        Text text;
        Text shown;
    } cases[] = {
        {megabyte, megabyte.substr(0, kMostCharactersShown) + u"\u2026"},
        {fits, fits},
        {pairAtCut, Text(kMostCharactersShown - 1, u'a') + u"\u2026"},
    };
    for (const auto& c : cases) {
        ContractForm form(this->toolkit());
        form.Show();
        form.lblText.setCaption(c.text);
        form.lstItems.addItem(c.text);
        form.setCaption(c.text);
        EXPECT_EQ(this->driver.shownText(form.lblText), c.shown);
        EXPECT_EQ(this->driver.shownLine(form.lstItems, 0), c.shown);
        EXPECT_EQ(this->driver.shownTitle(form), c.shown);
        EXPECT_EQ(form.lblText.caption(), c.text);
        EXPECT_EQ(form.lstItems.list(0), c.text);
    }
}

TYPED_TEST_P(RendererContract, AClickBelowAListsLinesKeepsTheChoiceAndADoubleClickThereActsOnIt) {
    ContractForm form(this->toolkit());
    form.Show();
    form.lstItems.addItem(u"first");
    form.lstItems.addItem(u"second");
    this->driver.clickList(form.lstItems, 1, false);
    EXPECT_EQ(form.lstItems.listIndex(), 1) << "a click on a line chooses it";

    this->driver.clickList(form.lstItems, -1, false);
    EXPECT_EQ(form.lstItems.listIndex(), 1);
    EXPECT_EQ(this->driver.shownChoice(form.lstItems), 1);
    this->driver.clickList(form.lstItems, -1, true);
    EXPECT_EQ(form.doubleClicks, 1);
    EXPECT_EQ(form.lstItems.listIndex(), 1);
    EXPECT_EQ(this->driver.shownChoice(form.lstItems), 1);

    this->driver.clickList(form.lstItems, 0, true);
    EXPECT_EQ(form.lstItems.listIndex(), 0);
    EXPECT_EQ(form.doubleClicks, 2) << "a double click on a line is one on the list";
}

TYPED_TEST_P(RendererContract, AWindowGoesWhereTheProgramPutItElseWhereItsStartPositionSays) {
    ContractForm manual(this->toolkit(), "Manual");
    manual.Load();
    manual.setLeft(1500);
    manual.setTop(1200);
    manual.Show();
    const Rect at = this->driver.frame(manual);
    EXPECT_EQ(at.left, this->driver.px(1500));
    EXPECT_EQ(at.top, this->driver.px(1200));
    EXPECT_EQ(manual.left(), 1500) << "the form knows where its window is";
    EXPECT_EQ(manual.top(), 1200);

    ContractForm centred(this->toolkit(), "Centred", StartPosition::CenterScreen);
    centred.Show();
    const Rect screen = this->driver.screen();
    EXPECT_NEAR(CentreX(this->driver.frame(centred)), CentreX(screen), kFrameSlackPx);
    EXPECT_NEAR(CentreY(this->driver.frame(centred)), CentreY(screen), kFrameSlackPx);

    ContractForm overOwner(this->toolkit(), "OverOwner", StartPosition::CenterOwner, 2400, 1200);
    overOwner.Show(ShowMode::Modeless, &manual);
    EXPECT_NEAR(CentreX(this->driver.frame(overOwner)), CentreX(this->driver.frame(manual)), kFrameSlackPx);
    EXPECT_NEAR(CentreY(this->driver.frame(overOwner)), CentreY(this->driver.frame(manual)), kFrameSlackPx);

    overOwner.Hide();
    overOwner.setLeft(300);
    overOwner.Show(ShowMode::Modeless, &manual);
    EXPECT_EQ(this->driver.frame(overOwner).left, this->driver.px(300)) << "moved by the program, it goes there";
}

TYPED_TEST_P(RendererContract, AModalFormWithoutAnOwnerBelongsToTheFormInUseAndABoxToTheModalForm) {
    ContractForm first(this->toolkit(), "First");
    ContractForm dialog(this->toolkit(), "Dialog");
    ContractForm second(this->toolkit(), "Second");
    first.Show();
    dialog.Load();
    second.Show();  // loaded last: the form in use, but a box goes to the modal form
    bool secondBlocked = false, firstBlocked = true, boxOverDialog = false;
    this->driver.soon([&] {
        secondBlocked = this->driver.blocked(second, second.cmdGo);
        firstBlocked = this->driver.blocked(first, first.cmdGo);
        this->driver.soon([&] {
            boxOverDialog = this->driver.boxBelongsTo(dialog);
            this->driver.closeBox();
        });
        (void)this->toolkit().msgBox(u"Sure?", MsgBoxStyle::OkOnly, MsgBoxIcon::None, u"");
        dialog.Unload();
    });
    const auto stuck = this->stuck([&] { dialog.Unload(); });

    dialog.Show(ShowMode::Modal);

    EXPECT_TRUE(secondBlocked) << "the form loaded last is the one in use";
    EXPECT_FALSE(firstBlocked) << "a modal form blocks only the window it belongs to";
    EXPECT_TRUE(boxOverDialog);
    EXPECT_FALSE(dialog.loaded());
    EXPECT_FALSE(this->driver.blocked(second, second.cmdGo)) << "the modal form gone, its owner takes input again";
}

TYPED_TEST_P(RendererContract, AWindowShownAgainBringsTheModalFormOverItBackFromMinimised) {
    ContractForm owner(this->toolkit(), "Owner");
    ContractForm dialog(this->toolkit(), "Dialog");
    owner.Show();
    dialog.Load();
    bool dialogRestored = false;
    this->driver.soon([&] {
        this->driver.minimise(dialog);
        owner.Show();  // "Show Options", or a double click on the icon
        dialogRestored = !this->driver.minimised(dialog);
        dialog.Unload();
    });
    const auto stuck = this->stuck([&] { dialog.Unload(); });
    dialog.Show(ShowMode::Modal, &owner);
    EXPECT_TRUE(dialogRestored);
    EXPECT_FALSE(this->driver.minimised(owner));
}

TYPED_TEST_P(RendererContract, APopUpMenuShowsItsModelAndRunsTheChosenItemBeforeItReturns) {
    ContractForm form(this->toolkit());
    form.Show();
    std::vector<ShownLine> shown;
    this->driver.soon([&] {
        shown = this->driver.openMenu();
        this->driver.chooseInMenu(1);
    });
    const auto stuck = this->stuck([&] { this->driver.closeMenu(); });
    this->toolkit().popupMenu(form, form.mnuPopup, &form.mnuShow);
    const std::vector<ShownLine> expected{
        {u"Show", false, true}, {u"Help && Website"}, {u"More", false, false, {{u"About"}}}, {{}, true}, {u"Exit"},
    };
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(form.chosen, "mnuHelp");
}

REGISTER_TYPED_TEST_SUITE_P(RendererContract, TheTabKeyVisitsTheControlsByTheirTabIndexThenInDesignOrder,
                            AClickTakesACheckBoxBetweenClearAndSetAndAGreyedOneBecomesClear,
                            ALongTextIsShownCutWhileTheModelKeepsItWhole,
                            AClickBelowAListsLinesKeepsTheChoiceAndADoubleClickThereActsOnIt,
                            AWindowGoesWhereTheProgramPutItElseWhereItsStartPositionSays,
                            AModalFormWithoutAnOwnerBelongsToTheFormInUseAndABoxToTheModalForm,
                            AWindowShownAgainBringsTheModalFormOverItBackFromMinimised,
                            APopUpMenuShowsItsModelAndRunsTheChosenItemBeforeItReturns);

}  // namespace tervalon::renderer_contract
