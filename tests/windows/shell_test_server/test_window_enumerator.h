#pragma once
// The collection's enumerator: the windows there were when it was made, one
// at a time as VT_DISPATCH items.

#include <vector>

#include "counted_object.h"

namespace tervalon::shell_test {

class ShellTestServer;
class TestBrowserWindow;

class TestWindowEnumerator : public Counted<IEnumVARIANT> {
public:
    TestWindowEnumerator(ShellTestServer& server, ReferenceLedger& ledger, std::vector<TestBrowserWindow*> windows)
        : Counted(ledger), server_(server), windows_(std::move(windows)) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override;

protected:
    bool answers(REFIID iid) const override { return IsEqualIID(iid, IID_IEnumVARIANT); }
    HRESULT refusal(REFIID iid) const override;

private:
    ShellTestServer& server_;
    std::vector<TestBrowserWindow*> windows_;
    std::size_t position_ = 0;
};

}  // namespace tervalon::shell_test
