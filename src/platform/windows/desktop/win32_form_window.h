#pragma once
// The Win32 window of one loaded form: controls made with CreateWindowExW
// from the form's design table, kept in step with its models, user actions
// turned into model writes and handler calls.

#include <windows.h>

#include <functional>
#include <unordered_map>

#include "platform/form_renderer.h"
#include "platform/windows/desktop/win32_look.h"

namespace tervalon::windows_layer {

class Win32FormWindow : public FormRenderer {
public:
    // Sees every message of the window before the window acts on it.
    using Observer = std::function<void(Win32FormWindow&, UINT, WPARAM, LPARAM)>;

    // The window is owned by `owner` (the application window), which keeps it
    // out of the taskbar unless the design puts it there.
    Win32FormWindow(Form& form, Win32Look& look, HWND owner, Observer observer);
    ~Win32FormWindow() override;
    Win32FormWindow(const Win32FormWindow&) = delete;
    Win32FormWindow& operator=(const Win32FormWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    HWND controlWindow(const Control& control) const;

    // Cuts the link to the form and destroys the window: from now on no
    // control reaches the models.
    void destroy();

    // Places the window by its start position at its first show.
    void placeForShow(HWND owner);
    // Tells the form where its outer edge is.
    void reportPosition();
    // Gives the focus to the control that had it last, else the first one.
    void restoreFocus();

    // While shown modally: the window it disabled, enabled again when it ends.
    HWND modalOwner = nullptr;
    bool modal = false;

    // Whether a window is one of the forms' windows.
    static Win32FormWindow* Of(HWND window);

protected:
    bool built(const Control& control) const override;
    void showCaption(Control& control, const Text& shown) override;
    void showCheck(CheckBox& box) override;
    void showOption(OptionButton& option) override;
    void insertLine(ListBox& list, int index, const Text& shown) override;
    void removeLine(ListBox& list, int index) override;
    void clearLines(ListBox& list) override;
    void showChoice(ListBox& list) override;
    void showEnabled(Control& control) override;
    void showVisible(Control& control) override;
    void showPicture(Image& image) override;
    void runTimer(Timer& timer, bool runs) override;
    void showTitle(const Text& shown) override;
    void showIcon(Picture icon) override;
    void formMoved() override;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR self);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void build();
    void buildControl(Control& control);
    void command(WORD id, WORD code);
    HBRUSH colors(HDC dc, HWND control);
    void applySize();
    POINT origin(const Control& control) const;
    UINT_PTR timerId(const Timer& timer) const;

    Win32Look& look_;
    Observer observer_;
    HWND hwnd_ = nullptr;
    HWND tips_ = nullptr;
    HWND lastFocus_ = nullptr;
    std::unordered_map<const Control*, HWND> controls_;
    std::unordered_map<WORD, Control*> byId_;
    std::unordered_map<UINT_PTR, Timer*> timers_;
};

}  // namespace tervalon::windows_layer
