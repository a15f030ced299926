#pragma once
// A page's script window object: "opener" is what the script says it is.

#include "test_dispatch.h"

namespace tervalon::shell_test {

class TestScriptWindow : public TestDispatch {
public:
    // opener: the window that opened this one, for OpenerKind::Object.
    TestScriptWindow(ReferenceLedger& ledger, const ScriptedWindow* window, OpenerKind kind, TestScriptWindow* opener)
        : TestDispatch(ledger, {L"opener"}, window), kind_(kind), opener_(opener) {}

protected:
    HRESULT property(std::size_t index, VARIANT& value) override;

private:
    OpenerKind kind_;
    TestScriptWindow* opener_;
};

}  // namespace tervalon::shell_test
