#pragma once
// The class object of the scripted ShellWindows: each instance is a new
// collection object over the same windows.

#include "counted_object.h"

namespace tervalon::shell_test {

class ShellTestServer;

class TestClassFactory : public Counted<IClassFactory> {
public:
    TestClassFactory(ShellTestServer& server, ReferenceLedger& ledger) : Counted(ledger), server_(server) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

protected:
    bool answers(REFIID iid) const override { return IsEqualIID(iid, IID_IClassFactory); }

private:
    ShellTestServer& server_;
};

}  // namespace tervalon::shell_test
