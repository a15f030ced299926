#pragma once
// "Internet Privacy": deletes the ticked kinds of browsing traces — cached
// files, cookies, the history and the typed addresses — then closes.

#include <memory>

#include "platform/form.h"
#include "platform/ports.h"
#include "platform/registry.h"
#include "platform/running_browsers.h"
#include "platform/url_cache.h"
#include "platform/url_history.h"
#include "privacy/clean_report.h"
#include "privacy/curl_history.h"

namespace tervalon {

// What the privacy dialog reaches besides the common ports.
struct PrivacyPorts {
    UrlCache& cache;
    LocalMemory& memory;
    UrlHistoryStore& history;
    RunningBrowsers& running = NoRunningBrowsers();
};

class frmPrivacy : public Form {
public:
    frmPrivacy(Ports& ports, PrivacyPorts privacy, Form& mainWindow);

    CheckBox Check1;
    CheckBox Check2;
    CheckBox Check3;
    CheckBox Check4;
    CommandButton Command3;
    Label lblWorking;
    ListBox List1;
    ListBox List2;

    void Command3_Click();
    void GetCacheURLList();
    void DeleteRecentURLs();
    Text GetStrFromPtrA(const char* text);

    CURLHistory* history() const { return history_.get(); }

protected:
    void Form_Load() override;

private:
    void ClearHistory();
    void NoteHistoryError(const HistoryError& e);

    Ports& ports_;
    PrivacyPorts privacy_;
    Form& mainWindow_;
    std::unique_ptr<CURLHistory> history_;
    // What the delete handler could not do, told once when it ends.
    CleanReport report_;
};

}  // namespace tervalon
