#pragma once
// Everything the program reaches of the outside world.

#include "platform/application.h"
#include "platform/browser.h"
#include "platform/ini_profile.h"
#include "platform/notify_icon.h"
#include "platform/registry.h"
#include "platform/running_browsers.h"
#include "platform/settings_store.h"
#include "platform/shell.h"
#include "platform/sound.h"
#include "platform/toolkit.h"
#include "platform/url_cache.h"
#include "platform/url_history.h"
#include "platform/window.h"
#include "platform/window_lookup.h"

namespace tervalon {

struct Ports {
    Application& app;
    Toolkit& toolkit;
    BrowserAutomation& browser;
    Sound& sound;
    IniProfile& ini;
    Shell& shell;
    NotifyIcon& notifyIcon;
    WindowProcedures& windowProcs;
    WindowLookup& windowLookup;
    SettingsStore& settings;
    Registry& registry;
    UrlCache& urlCache;
    LocalMemory& memory;
    UrlHistoryStore& history;
    // Only where browsers that run can delete their own traces.
    RunningBrowsers& runningBrowsers = NoRunningBrowsers();
};

}  // namespace tervalon
