// The stack of open modal windows both renderers keep, without a display.

#include "platform/modal_stack.h"

#include <gtest/gtest.h>

#include <set>

namespace tervalon {
namespace {

// A window as the test knows it: a number, 0 for none.
struct Window {
    int id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const Window&) const = default;
};

const Window kMain{1}, kOptions{2}, kDialog{3}, kBox{4}, kEditor{5};

// Erasing a number from shown hides that window without telling the stack, so a test can have a
// modal window that is open but not visible.
class ModalStackTest : public ::testing::Test {
protected:
    ModalStack<Window> stack;
    std::set<int> shown{kMain.id, kOptions.id, kDialog.id, kBox.id, kEditor.id};
    std::function<bool(const Window&)> isShown = [this](const Window& w) { return shown.count(w.id) != 0; };
    // The forms loaded, the one loaded last first.
    std::vector<Window> forms{kOptions, kMain};
};

TEST_F(ModalStackTest, ABoxBelongsToTheLatestShownModalWindowElseToTheShownFormLoadedLast) {
    // No modal window is open, so the forms decide: kOptions comes before kMain in the list.
    EXPECT_EQ(stack.current(Window{}, forms, isShown), kOptions);
    shown.erase(kOptions.id);
    EXPECT_EQ(stack.current(Window{}, forms, isShown), kMain) << "a hidden form is not in use";
    // kOptions is still hidden and kMain is the one asking, so nobody is left.
    EXPECT_EQ(stack.current(kMain, forms, isShown), Window{}) << "a window never belongs to itself";

    // The arguments are the window, its owner and whether it is a box.
    stack.opened(kDialog, kMain, false);
    stack.opened(kEditor, kDialog, false);
    EXPECT_EQ(stack.current(Window{}, forms, isShown), kEditor);
    EXPECT_EQ(stack.current(kEditor, forms, isShown), kDialog);
    shown.erase(kEditor.id);
    EXPECT_EQ(stack.current(Window{}, forms, isShown), kDialog) << "a hidden modal window is passed over";

    stack.closed(kEditor);
    stack.closed(kDialog);
    // The stack is empty again and kOptions still hidden, which leaves kMain.
    EXPECT_EQ(stack.current(Window{}, forms, isShown), kMain);
}

TEST_F(ModalStackTest, AWindowShownAgainGoesBehindTheOpenModalOnesTheLatestOnTop) {
    stack.opened(kDialog, kMain, false);
    stack.opened(kBox, kDialog, true);
    // Listed in the order they were opened, so raising them one after another ends with the latest
    // on top.
    EXPECT_EQ(stack.toBringForward(kMain, isShown), (std::vector<Window>{kDialog, kBox}));
    EXPECT_EQ(stack.toBringForward(kDialog, isShown), (std::vector<Window>{kBox})) << "not over itself";
    shown.erase(kBox.id);
    // A hidden box is left out although it has not been closed.
    EXPECT_EQ(stack.toBringForward(kMain, isShown), (std::vector<Window>{kDialog}));
    stack.closed(kBox);
    stack.closed(kDialog);
    EXPECT_TRUE(stack.toBringForward(kMain, isShown).empty());
}

TEST_F(ModalStackTest, TheBoxesOfAWindowCloseWithIt) {
    stack.opened(kDialog, kMain, false);
    stack.opened(kBox, kDialog, true);
    // kBox was opened as a box of kDialog. kDialog belongs to kMain but was opened with false, so
    // kMain has none.
    EXPECT_EQ(stack.boxesOf(kDialog), (std::vector<Window>{kBox}));
    EXPECT_TRUE(stack.boxesOf(kMain).empty()) << "a modal form is no box";
}

}  // namespace
}  // namespace tervalon
