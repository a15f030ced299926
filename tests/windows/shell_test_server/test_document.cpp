/*
 * Behaves as an HTML or an XML document by the kind found in the script at construction. For XML
 * the name list is empty, so Invoke turns down every DISPID before property() is reached.
 */
#include "test_document.h"

namespace tervalon::shell_test {

// The kind is fixed here, but failures are looked up through the kept reference and pointer at
// each call, so the ScriptedWindow must outlive the document.
TestDocument::TestDocument(ReferenceLedger& ledger, const ScriptedWindow& window, TestScriptWindow* parentWindow)
    : TestDispatch(ledger,
                   window.document == DocumentKind::Html ? std::vector<std::wstring>{L"parentWindow"}
                                                         : std::vector<std::wstring>{},
                   &window),
      html_(window.document == DocumentKind::Html),
      script_(window),
      parentWindow_(parentWindow) {}

bool TestDocument::answers(REFIID iid) const {
    return TestDispatch::answers(iid) || (html_ && IsEqualIID(iid, kDiidDispHtmlDocument));
}

HRESULT TestDocument::refusal(REFIID iid) const {
    return IsEqualIID(iid, kDiidDispHtmlDocument) ? script_.failure("QueryInterface(DispHTMLDocument)") : S_OK;
}

// The index is not needed, as parentWindow is the only name ever listed. parentWindow_ must not be
// null for an HTML document.
HRESULT TestDocument::property(std::size_t, VARIANT& value) {
    V_VT(&value) = VT_DISPATCH;
    V_DISPATCH(&value) = parentWindow_;
    parentWindow_->AddRef();
    return S_OK;
}

}  // namespace tervalon::shell_test
