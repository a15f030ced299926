#pragma once
// The dialog that exempts a blocked address, or its whole site, from blocking.

#include "platform/form.h"
#include "platform/ports.h"

namespace tervalon {

// The host text and site prefix of an address: what lies between the first
// "//" and the next "/", and the address up to (not including) that "/".
struct AddressParts {
    Text host;
    Text sitePrefix;
};
AddressParts SplitAddress(const Text& address);

// Whether an address may be handed to the desktop's opener: only web pages.
bool IsWebAddress(const Text& address);

class frmUnblock : public Form {
public:
    frmUnblock(Ports& ports, ListBox& safeSites);

    // Shows the dialog for one address, modally over the owner.
    void Open(const Text& address, Form* owner);

    CommandButton OKButton;
    CommandButton CancelButton;
    OptionButton Option1;
    OptionButton Option2;
    Label Label1;
    Label Label2;
    CommandButton Command1;

    void OKButton_Click();
    void CancelButton_Click();
    void Command1_Click();

private:
    Ports& ports_;
    ListBox& safeSites_;
};

}  // namespace tervalon
