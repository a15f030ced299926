#pragma once
// The editor of the safe-site list. It works on a copy, which replaces the
// list whenever the window closes, however it is closed.

#include "platform/form.h"
#include "platform/ports.h"

namespace tervalon {

class frmUnBlockList : public Form {
public:
    frmUnBlockList(Ports& ports, ListBox& safeSites);

    // Fills the copy from the list and shows the editor modally.
    void Open(Form* owner);

    Label Label1;
    ListBox List1;
    CommandButton Command1;
    CommandButton Command2;
    CommandButton Command3;

    void Command1_Click();
    void Command2_Click();
    void Command3_Click();

protected:
    void Form_Unload(bool& cancel) override;

private:
    Ports& ports_;
    ListBox& safeSites_;
};

}  // namespace tervalon
