// The safe-site list editor: a copy that replaces the list on every close.

#include <gtest/gtest.h>

#include "app/tervalon.h"
#include "safesites/frm_unblock_list.h"
#include "support/fake_ports.h"

namespace tervalon {
namespace {

using fake::FakePorts;

// The main window starts with two safe sites. Tests change the list through the editor that its
// Command1 opens, and then read the window's List2 to see what was written back.
struct EditorTest : ::testing::Test {
    FakePorts fake;
    Tervalon window{fake.ports};
    void SetUp() override {
        window.Start();
        window.List2.addItem(u"http://a");
        window.List2.addItem(u"http://b");
    }
    // Runs the script inside the modal Show of the editor, so edit returns once the editor is
    // closed. A script that does not close it has it closed as by the close box.
    void edit(std::function<void(frmUnBlockList&)> script) {
        fake.toolkit.onModal = [&](Form& f) {
            // The cast is unchecked and holds because the editor is the form that Command1 shows
            // modally.
            if (script) script(static_cast<frmUnBlockList&>(f));
        };
        window.Command1.click();
    }
};

TEST_F(EditorTest, AddRulesAppendAnythingButEmptyOrTheBareDefault) {
    fake.toolkit.inputAnswers = {u"", u"http://", u"HTTP://", u"hTtP://", u" http://", u"http://c", u"http://a",
                                 u"not a url"};
    edit([](frmUnBlockList& e) {
        for (int i = 0; i < 8; ++i) e.Command1.click();
        e.Command3.click();
    });
    EXPECT_EQ(window.List2.items(), (std::vector<Text>{u"http://a", u"http://b", u" http://", u"http://c",
                                                       u"http://a", u"not a url"}));
    ASSERT_FALSE(fake.toolkit.inputBoxes.empty());
    EXPECT_EQ(fake.toolkit.inputBoxes[0].prompt, u"Insert a website URL to allow popup windows to be displayed");
    EXPECT_EQ(fake.toolkit.inputBoxes[0].title, u"Safe List");
}

TEST_F(EditorTest, DeleteNeedsASelectionAndLeavesNone) {
    edit([](frmUnBlockList& e) {
        EXPECT_EQ(e.List1.items(), (std::vector<Text>{u"http://a", u"http://b"}));
        e.Command2.click();  // nothing selected
        EXPECT_EQ(e.List1.listCount(), 2);
        e.List1.setListIndex(0);
        e.Command2.click();
        EXPECT_EQ(e.List1.listIndex(), -1);
        // Deleting clears the selection, so a second click cannot remove the entry that moved up.
        e.Command2.click();  // still nothing selected
        EXPECT_EQ(e.List1.items(), std::vector<Text>{u"http://b"});
        EXPECT_EQ(e.find("List1")->tabIndex(), 0);
    });
    EXPECT_EQ(window.List2.items(), std::vector<Text>{u"http://b"}) << "the close box writes the copy back too";
}

TEST_F(EditorTest, EachOpeningStartsFromTheCurrentList) {
    edit([](frmUnBlockList& e) {
        e.List1.setListIndex(1);
        e.Command2.click();
    });
    edit([](frmUnBlockList& e) { EXPECT_EQ(e.List1.items(), std::vector<Text>{u"http://a"}); });
}

}  // namespace
}  // namespace tervalon
