// What both renderers show of a menu model, without a display.

#include "platform/shown_menu.h"

#include <gtest/gtest.h>

#include "platform/shown_text.h"
#include "support/fake_ports.h"

namespace tervalon {
namespace {

using Kind = MenuLine::Kind;

// A form with one pop-up menu that holds plain items, a separator and a submenu with a single
// item.
class MenuForm : public Form {
public:
    explicit MenuForm(Toolkit& toolkit)
        : Form(toolkit, "MenuForm"),
          mnuPopup(*this, "mnuPopup", u"Menu", false),
          mnuShow(mnuPopup, "mnuShow", u"Show"),
          mnuHelp(mnuPopup, "mnuHelp", u"Help && Website"),
          mnuMore(mnuPopup, "mnuMore", u"More"),
          mnuAbout(mnuMore, "mnuAbout", u"About"),
          mnuLine(mnuPopup, "mnuLine", u"-"),
          mnuExit(mnuPopup, "mnuExit", u"Exit") {}
    // Members are built in the order of their declaration, so each parent menu must stay declared
    // before the items that take it as their parent.
    MenuItem mnuPopup;
    MenuItem mnuShow;
    MenuItem mnuHelp;
    MenuItem mnuMore;
    MenuItem mnuAbout;
    MenuItem mnuLine;
    MenuItem mnuExit;
};

TEST(ShownMenu, VisibleItemsSeparatorsAndSubmenusInOrderWithTheDefaultMarked) {
    fake::FakePorts fake;
    MenuForm form(fake.toolkit);
    // The pop-up menu itself has no line; the list starts with its children. The caption of
    // mnuHelp keeps its doubled ampersand, and the default mark must be found even inside the
    // submenu.
    const std::vector<MenuLine> expected{
        {Kind::Item, u"Show", &form.mnuShow, false},
        {Kind::Item, u"Help && Website", &form.mnuHelp, false},
        {Kind::Submenu, u"More", &form.mnuMore, false, {{Kind::Item, u"About", &form.mnuAbout, true}}},
        {Kind::Separator},
        {Kind::Item, u"Exit", &form.mnuExit, false},
    };
    EXPECT_EQ(ShownMenu(form.mnuPopup, &form.mnuAbout), expected);
    // Flattening puts mnuAbout where its submenu stood and drops both the submenu line and the
    // separator.
    EXPECT_EQ(Choices(expected), (std::vector<MenuItem*>{&form.mnuShow, &form.mnuHelp, &form.mnuAbout, &form.mnuExit}));
}

TEST(ShownMenu, AMenuOfSeparatorsOnlyHasNothingToChoose) {
    fake::FakePorts fake;
    MenuForm form(fake.toolkit);
    MenuItem lines(form, "mnuLines", u"Lines", false);
    MenuItem line(lines, "mnuLine", u"-");
    // A separator is still shown when nothing else is, so a menu with lines to show may have
    // nothing to choose.
    EXPECT_EQ(ShownMenu(lines, nullptr), std::vector<MenuLine>{{Kind::Separator}});
    EXPECT_TRUE(Choices(ShownMenu(lines, nullptr)).empty());
}

TEST(ShownMenu, ALongCaptionIsCutAsEveryShownText) {
    fake::FakePorts fake;
    MenuForm form(fake.toolkit);
    const Text longCaption(5000, u'm');
    form.mnuExit.setCaption(longCaption);
    // The last line belongs to mnuExit, the last item built. Comparing with ShownText keeps the
    // test independent of the actual limit.
    EXPECT_EQ(ShownMenu(form.mnuPopup, nullptr).back().caption, ShownText(longCaption));
}

}  // namespace
}  // namespace tervalon
