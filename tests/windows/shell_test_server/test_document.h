#pragma once
// A window's document: an HTML document answers to DispHTMLDocument and has
// "parentWindow"; an XML document is an automation object without either.

#include "test_script_window.h"

namespace tervalon::shell_test {

// The HTML document's dispatch interface, as the browser's type library names it.
inline constexpr IID kDiidDispHtmlDocument = {
    0x3050F55F, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};

class TestDocument : public TestDispatch {
public:
    TestDocument(ReferenceLedger& ledger, const ScriptedWindow& window, TestScriptWindow* parentWindow);

protected:
    bool answers(REFIID iid) const override;
    HRESULT refusal(REFIID iid) const override;
    HRESULT property(std::size_t index, VARIANT& value) override;

private:
    bool html_;
    const ScriptedWindow& script_;
    TestScriptWindow* parentWindow_;
};

}  // namespace tervalon::shell_test
