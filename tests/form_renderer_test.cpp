// What both renderers decide about a form's window, without a display: a
// renderer that writes down what it is asked to show.

#include "platform/form_renderer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/fake_ports.h"

namespace tervalon {
namespace {

class SampleForm : public Form {
public:
    explicit SampleForm(Toolkit& toolkit)
        : Form(toolkit, "Sample"),
          lblText(*this, {"lblText", {}, u"A label", 4}),
          Frame1(*this, {"Frame1", {}, u"Group"}),
          chkOne(*this, {"chkOne", {}, u"One", 2, true, &Frame1}, 2),
          optA(*this, {"optA", {}, u"A", 1, true, &Frame1}, true),
          optB(*this, {"optB", {}, u"B", -1, true, &Frame1}),
          cmdGo(*this, {"cmdGo", {}, u"Go", 0}),
          lstItems(*this, {"lstItems", {}, {}, -1}),
          imgIcon(*this, {"imgIcon", {}, {}, -1, false}, Picture::DisabledIcon),
          tmrTick(*this, "tmrTick", 10, true) {
        setDesign({.caption = u"Sample"}, Picture::EnabledIcon);
    }
    Label lblText;
    Frame Frame1;
    CheckBox chkOne;
    OptionButton optA;
    OptionButton optB;
    CommandButton cmdGo;
    ListBox lstItems;
    Image imgIcon;
    Timer tmrTick;
};

// Writes down each thing it is asked to show, as "what control detail".
class WritingRenderer : public FormRenderer {
public:
    explicit WritingRenderer(Form& form) : FormRenderer(form) { form.attachView(this); }
    ~WritingRenderer() override { detach(); }

    std::vector<std::string> shown;
    std::set<const Control*> unbuilt;
    using FormRenderer::detach;
    using FormRenderer::showModels;
    using FormRenderer::tick;

protected:
    bool built(const Control& control) const override { return unbuilt.count(&control) == 0; }
    void showCaption(Control& c, const Text& text) override { write("caption", c, toUtf8(text)); }
    void showCheck(CheckBox& c) override { write("check", c, std::to_string(c.value())); }
    void showOption(OptionButton& c) override { write("option", c, c.value() ? "set" : "clear"); }
    void insertLine(ListBox& c, int i, const Text& text) override {
        write("insert", c, std::to_string(i) + " " + toUtf8(text));
    }
    void removeLine(ListBox& c, int i) override { write("remove", c, std::to_string(i)); }
    void clearLines(ListBox& c) override { write("clear", c, ""); }
    void showChoice(ListBox& c) override { write("choice", c, std::to_string(c.listIndex())); }
    void showEnabled(Control& c) override { write("enabled", c, c.enabled() ? "yes" : "no"); }
    void showVisible(Control& c) override { write("visible", c, c.visible() ? "yes" : "no"); }
    void showPicture(Image& c) override { write("picture", c, std::to_string(static_cast<int>(c.picture()))); }
    void runTimer(Timer& c, bool runs) override { write("timer", c, runs ? "runs" : "stops"); }
    void showTitle(const Text& text) override { shown.push_back("title " + toUtf8(text)); }
    void showIcon(Picture icon) override { shown.push_back("icon " + std::to_string(static_cast<int>(icon))); }
    void formMoved() override { shown.push_back("moved"); }

private:
    void write(const char* what, const Control& c, const std::string& detail) {
        shown.push_back(std::string(what) + " " + c.name() + (detail.empty() ? "" : " " + detail));
    }
};

class FormRendererTest : public ::testing::Test {
protected:
    fake::FakePorts fake;
    SampleForm form{fake.toolkit};
    WritingRenderer renderer{form};

    std::vector<std::string> after(const std::function<void()>& change) {
        renderer.shown.clear();
        change();
        return renderer.shown;
    }
};

using Lines = std::vector<std::string>;

TEST_F(FormRendererTest, EachChangeOfAModelBecomesTheOneUpdateItNeeds) {
    form.lstItems.addItem(u"first");
    struct Case {
        const char* name;
        std::function<void()> change;
        Lines shown;
    } cases[] = {
        {"caption", [&] { form.lblText.setCaption(u"New"); }, {"caption lblText New"}},
        {"a frame's caption", [&] { form.Frame1.setCaption(u"Options"); }, {"caption Frame1 Options"}},
        {"no caption on an image", [&] { form.imgIcon.setCaption(u"x"); }, {}},
        {"no caption on a list", [&] { form.lstItems.setCaption(u"x"); }, {}},
        {"check value", [&] { form.chkOne.setValue(1); }, {"check chkOne 1"}},
        {"option clears its group", [&] { form.optB.setValue(true); }, {"option optA clear", "option optB set"}},
        {"line added", [&] { form.lstItems.addItem(u"second"); }, {"insert lstItems 1 second", "choice lstItems -1"}},
        {"line chosen", [&] { form.lstItems.setListIndex(1); }, {"choice lstItems 1"}},
        {"chosen line removed", [&] { form.lstItems.removeItem(1); }, {"remove lstItems 1", "choice lstItems -1"}},
        {"lines cleared", [&] { form.lstItems.clear(); }, {"clear lstItems", "choice lstItems -1"}},
        {"enabled", [&] { form.cmdGo.setEnabled(false); }, {"enabled cmdGo no"}},
        {"visible", [&] { form.imgIcon.setVisible(true); }, {"visible imgIcon yes"}},
        {"timer", [&] { form.tmrTick.setTimerEnabled(false); }, {"timer tmrTick stops"}},
        {"form caption", [&] { form.setCaption(u"Renamed"); }, {"title Renamed"}},
        {"form icon", [&] { form.setIcon(Picture::DisabledIcon); }, {"icon 2"}},
        {"form position", [&] { form.setLeft(1500); }, {"moved"}},
        {"form height", [&] { form.setHeight(3000); }, {"moved"}},
    };
    for (const Case& c : cases) EXPECT_EQ(after(c.change), c.shown) << c.name;
}

TEST_F(FormRendererTest, ALongTextIsShownCutWhereverItAppears) {
    const Text megabyte = u"http://popup.example/" + Text(1 << 20, u'x');
    const std::string shown = toUtf8(ShownText(megabyte));
    EXPECT_EQ(after([&] { form.lblText.setCaption(megabyte); }), Lines{"caption lblText " + shown});
    EXPECT_EQ(after([&] { form.lstItems.addItem(megabyte); }),
              (Lines{"insert lstItems 0 " + shown, "choice lstItems -1"}));
    EXPECT_EQ(after([&] { form.setCaption(megabyte); }), Lines{"title " + shown});
    EXPECT_EQ(form.lstItems.list(0), megabyte) << "the model keeps the whole text";
}

TEST_F(FormRendererTest, AControlJustBuiltShowsWhatItsModelsHold) {
    form.lstItems.addItem(u"a");
    form.lstItems.addItem(u"b");
    form.lstItems.setListIndex(1);
    struct Case {
        Control& control;
        Lines shown;
    } cases[] = {
        {form.lblText, {"caption lblText A label", "enabled lblText yes", "visible lblText yes"}},
        {form.chkOne, {"check chkOne 2", "caption chkOne One", "enabled chkOne yes", "visible chkOne yes"}},
        {form.optA, {"option optA set", "caption optA A", "enabled optA yes", "visible optA yes"}},
        {form.lstItems,
         {"insert lstItems 0 a", "insert lstItems 1 b", "choice lstItems 1", "enabled lstItems yes",
          "visible lstItems yes"}},
        {form.imgIcon, {"picture imgIcon 2", "enabled imgIcon yes", "visible imgIcon no"}},
        {form.tmrTick, {"timer tmrTick runs"}},
    };
    for (const Case& c : cases) EXPECT_EQ(after([&] { renderer.showModels(c.control); }), c.shown) << c.control.name();
}

TEST_F(FormRendererTest, AControlNotBuiltIsLeftAlone) {
    renderer.unbuilt = {&form.lblText, &form.tmrTick};
    EXPECT_TRUE(after([&] { form.lblText.setCaption(u"x"); }).empty());
    EXPECT_TRUE(after([&] { form.tmrTick.setTimerEnabled(false); }).empty());
}

TEST_F(FormRendererTest, ATickIsNotStartedAgainWhileItsHandlerRunsAndNoneRunsOnceDetached) {
    int ticks = 0;
    form.tmrTick.onTimer = [&] {
        ++ticks;
        renderer.tick(form.tmrTick);  // a box the handler shows turns the loop
    };
    renderer.tick(form.tmrTick);
    EXPECT_EQ(ticks, 1);
    renderer.tick(form.tmrTick);
    EXPECT_EQ(ticks, 2);

    renderer.detach();
    EXPECT_EQ(form.view(), nullptr);
    renderer.tick(form.tmrTick);
    EXPECT_EQ(ticks, 2);
    EXPECT_TRUE(after([&] { form.lblText.setCaption(u"x"); }).empty());
}

TEST_F(FormRendererTest, TabOrderFollowsTheTabIndexThenTheDesignOrder) {
    std::vector<std::string> names;
    for (Control* c : FormRenderer::InTabOrder(form.controls())) names.push_back(c->name());
    EXPECT_EQ(names, (std::vector<std::string>{"cmdGo", "optA", "chkOne", "lblText", "Frame1", "optB", "lstItems",
                                               "imgIcon", "tmrTick"}));
}

TEST(ListClickRule, AClickBelowTheLinesKeepsTheChoiceAndADoubleClickThereIsOneOnTheList) {
    using Click = FormRenderer::ListClick;
    EXPECT_EQ(FormRenderer::ClickOnList(true, false), Click::ChoosesTheLine);
    EXPECT_EQ(FormRenderer::ClickOnList(true, true), Click::ChoosesTheLine);
    EXPECT_EQ(FormRenderer::ClickOnList(false, false), Click::KeepsTheChoice);
    EXPECT_EQ(FormRenderer::ClickOnList(false, true), Click::DoubleClicksTheList);

    struct Case {
        int y, topLine, lineHeight, lineCount;
        bool below;
    } cases[] = {
        {0, 0, 13, 2, false},  {25, 0, 13, 2, false}, {26, 0, 13, 2, true},  {0, 0, 13, 0, true},
        {12, 1, 13, 2, false}, {13, 1, 13, 2, true},  {100, 0, 0, 2, false},  // no line height known: the list's own
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormRenderer::BelowTheLines(c.y, c.topLine, c.lineHeight, c.lineCount), c.below)
            << c.y << " " << c.topLine << " " << c.lineHeight << " " << c.lineCount;
    }
}

TEST(UserClicks, ACheckBoxGoesBetweenClearAndSetAndGreyedBecomesClear) {
    fake::FakePorts fake;
    SampleForm form(fake.toolkit);
    for (auto [before, after] : {std::pair<std::int16_t, std::int16_t>{0, 1}, {1, 0}, {2, 0}}) {
        form.chkOne.setValue(before);
        form.chkOne.click();
        EXPECT_EQ(form.chkOne.value(), after) << "from " << before;
    }
    form.optB.click();
    form.optB.click();
    EXPECT_TRUE(form.optB.value()) << "a click never clears an option";
    EXPECT_FALSE(form.optA.value());
}

}  // namespace
}  // namespace tervalon
