/*
 * Makes a new collection for a request that passes the argument and aggregation checks; only such
 * a request is logged and can meet the scripted failure.
 */
#include "test_class_factory.h"

#include "shell_test_server.h"
#include "test_shell_windows.h"

namespace tervalon::shell_test {

HRESULT TestClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    server_.log("CreateInstance");
    if (const HRESULT failed = server_.failure("CreateInstance"); FAILED(failed)) return failed;
    // The collection is made before iid is looked at, so an unsupported iid still costs one.
    // QueryInterface provides the caller's reference.
    return server_.newCollection().QueryInterface(iid, object);
}

}  // namespace tervalon::shell_test
