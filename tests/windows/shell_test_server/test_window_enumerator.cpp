/*
 * Walks a list of windows copied at construction, with position_ as the only state that moves.
 * Next hands out referenced items and advances, Skip advances without touching a window, and Reset
 * goes back to the start. A window that quits during the walk is therefore still returned.
 */
#include "test_window_enumerator.h"

#include "shell_test_server.h"
#include "test_browser_window.h"

namespace tervalon::shell_test {

HRESULT TestWindowEnumerator::Next(ULONG count, VARIANT* items, ULONG* fetched) {
    if (!items) return E_POINTER;
    if (fetched) *fetched = 0;
    ULONG n = 0;
    while (n < count && position_ < windows_.size()) {
        // Advances before the failure check, so a later call goes on behind a failing window and
        // does not meet it again.
        TestBrowserWindow* window = windows_[position_++];
        server_.log("Next " + std::string(window->script.address.begin(), window->script.address.end()));
        if (const HRESULT failed = window->script.failure("Next"); FAILED(failed)) {
            // Releases the items already filled, since the caller is told of none. With three
            // asked for and the second failing, n is 1: item 0 is cleared and *fetched stays 0.
            for (ULONG i = 0; i < n; ++i) VariantClear(&items[i]);
            return failed;
        }
        VariantInit(&items[n]);
        V_VT(&items[n]) = VT_DISPATCH;
        V_DISPATCH(&items[n]) = window;
        window->AddRef();
        ++n;
    }
    if (fetched) *fetched = n;
    // Fewer than asked for is S_FALSE, even when some items were filled; asking for one at the end
    // gives S_FALSE with 0 fetched.
    return n == count ? S_OK : S_FALSE;
}

HRESULT TestWindowEnumerator::refusal(REFIID iid) const {
    return IsEqualIID(iid, IID_IEnumVARIANT) ? server_.failure("QueryInterface(IEnumVARIANT)") : S_OK;
}

HRESULT TestWindowEnumerator::Skip(ULONG count) {
    // Cannot wrap, as position_ never passes the size. At 1 of 3 windows, Skip(5) finds 2 left,
    // moves to 3 and returns S_FALSE, while Skip(2) moves there with S_OK.
    const std::size_t left = windows_.size() - position_;
    position_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
}

HRESULT TestWindowEnumerator::Reset() {
    position_ = 0;
    return S_OK;
}

HRESULT TestWindowEnumerator::Clone(IEnumVARIANT** copy) {
    if (copy) *copy = nullptr;
    return E_NOTIMPL;
}

}  // namespace tervalon::shell_test
