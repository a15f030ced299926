// Where both renderers put a form's window, without a display.

#include "platform/window_placement.h"

#include <gtest/gtest.h>

#include "support/fake_ports.h"

namespace tervalon {
namespace {

using Point = WindowPlacement::Point;
using Rect = WindowPlacement::Rect;

class PlacedForm : public Form {
public:
    PlacedForm(Toolkit& toolkit, StartPosition start) : Form(toolkit, "Placed") {
        setDesign({.caption = u"Placed", .startPosition = start}, Picture::None);
    }
};

const Rect kScreen{0, 0, 800, 600};
const WindowPlacement::Size kOuter{300, 200};
const Rect kOwner{100, 50, 500, 400};

TEST(WindowPlacement, TheFirstShowPlacesTheWindowByItsStartPositionUnlessTheProgramAskedForAPlace) {
    struct Case {
        const char* name;
        StartPosition start;
        bool programMovedIt;
        std::optional<Rect> owner;
        Point at;
    } cases[] = {
        {"manual: where the form says", StartPosition::Manual, false, kOwner, {10, 20}},
        {"centred on the screen", StartPosition::CenterScreen, false, kOwner, {250, 200}},
        {"centred over the owner", StartPosition::CenterOwner, false, kOwner, {200, 150}},
        {"centred on the screen without a shown owner", StartPosition::CenterOwner, false, std::nullopt, {250, 200}},
        {"where the program asked, whatever the design", StartPosition::CenterScreen, true, kOwner, {10, 20}},
    };
    for (const Case& c : cases) {
        fake::FakePorts fake;
        PlacedForm form(fake.toolkit, c.start);
        WindowPlacement placement;
        if (c.programMovedIt) {
            form.setLeft(150);
            EXPECT_TRUE(placement.formMoved(form)) << c.name;
        }
        EXPECT_EQ(placement.placeForShow(form, {10, 20}, kOuter, c.owner, kScreen), c.at) << c.name;
        EXPECT_TRUE(placement.placed());
        EXPECT_EQ(placement.placeForShow(form, {10, 20}, kOuter, c.owner, kScreen), std::nullopt)
            << c.name << ": only the first show places the window";
    }
}

TEST(WindowPlacement, AReportedPlaceIsNoRequestButALaterMoveOfTheFormIs) {
    fake::FakePorts fake;
    PlacedForm form(fake.toolkit, StartPosition::CenterScreen);
    WindowPlacement placement;
    EXPECT_FALSE(placement.formMoved(form)) << "a form nobody moved";

    placement.reported(form, 1500, 3000);
    EXPECT_EQ(form.left(), 1500);
    EXPECT_EQ(form.top(), 3000);
    EXPECT_FALSE(placement.formMoved(form)) << "the form only learnt where the window is";
    EXPECT_FALSE(placement.requested());

    form.setTop(4500);
    EXPECT_TRUE(placement.formMoved(form));
    EXPECT_TRUE(placement.requested());
    EXPECT_EQ(placement.placeForShow(form, {100, 300}, kOuter, std::nullopt, kScreen), (Point{100, 300}));

    placement.reported(form, 1500, 4500);
    EXPECT_FALSE(placement.requested()) << "the window went where it was asked to";
}

}  // namespace
}  // namespace tervalon
