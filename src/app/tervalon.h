#pragma once
// The main window: the program's start-up window and the owner of the state
// of the run. Its load step is the start sequence, its unload step the save
// sequence, and unloading it ends the program.

#include <cstdint>

#include "blocking/popup_scanner.h"
#include "platform/form.h"
#include "platform/ports.h"

namespace tervalon {

class Tervalon : public Form {
public:
    explicit Tervalon(Ports& ports);
    ~Tervalon() override;

    // State of the run.
    bool blocking() const { return blocking_; }
    std::int32_t blockedCount() const { return blockedCount_; }
    const PopupScanner& scanner() const { return scanner_; }
    Ports& ports() { return ports_; }

    // Loads the window (the start sequence) and shows it, centred, unless
    // the load step hid it or ended this instance.
    void Start();
    bool hiddenAtStart() const { return hiddenAtStart_; }

    void ToggleBlocking();
    void UpdateTrayIcon();

    // Controls, in design order.
    Label lblCount;
    Frame Frame1;
    CheckBox chkStartUp;
    CheckBox chkBeep;
    CheckBox chkHideOnStart;
    CommandButton Command2;
    Image Image1;
    ListBox List2;
    Label Label3;
    Image imgDisabled;
    Image imgEnabled;
    CommandButton Command1;
    CommandButton cmd_Enable;
    CommandButton cmd_Hide;
    CommandButton cmd_Quit;
    Label Label1;
    ListBox List1;
    Timer Timer1;
    MenuItem mnuTrayIconPopup;
    MenuItem mnuShow;
    MenuItem mnuEnable;
    MenuItem mnuHelp;
    MenuItem mnuLine;
    MenuItem mnuHide;
    MenuItem mnuExit;

    // Handlers.
    void cmd_Hide_Click();
    void cmd_Quit_Click();
    void cmd_Enable_Click();
    void Command1_Click();
    void Command2_Click();
    void List1_DblClick();
    void Timer1_Timer();
    // A browser layer has a new pop-up that can be judged now.
    void PageReady();
    void mnuShow_Click();
    void mnuEnable_Click();
    void mnuHelp_Click();
    void mnuExit_Click();

protected:
    void Form_Load() override;
    void Form_QueryUnload(bool& cancel, UnloadReason reason) override;
    void Form_Unload(bool& cancel) override;

private:
    Ports& ports_;
    bool blocking_ = false;
    bool hiddenAtStart_ = false;
    bool secondInstance_ = false;
    // The modal dialog a handler of this window has open, if any.
    Form* openDialog_ = nullptr;
    std::int32_t blockedCount_ = 0;
    PopupScanner scanner_;
};

}  // namespace tervalon
