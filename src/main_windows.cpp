// Wires the Windows layer to the program and runs it.

#include "app/tervalon.h"
#include "platform/browsers/browser_collection.h"
#include "platform/profiles/profile_history_store.h"
#include "platform/profiles/profile_typed_urls.h"
#include "platform/profiles/profile_url_cache.h"
#include "platform/profiles/running_profiles.h"
#include "platform/windows/browsers/shell_windows_automation.h"
#include "platform/windows/companion/companion_automation.h"
#include "platform/windows/desktop/beep_sound.h"
#include "platform/windows/desktop/instance_guard.h"
#include "platform/windows/desktop/shell_execute_shell.h"
#include "platform/windows/desktop/shell_notify_icon.h"
#include "platform/windows/desktop/win32_toolkit.h"
#include "platform/windows/desktop/win32_window_lookup.h"
#include "platform/windows/desktop/win32_window_procedures.h"
#include "platform/windows/desktop/windows_application.h"
#include "platform/windows/profiles/combined_history_store.h"
#include "platform/windows/profiles/combined_url_cache.h"
#include "platform/windows/profiles/typed_urls_registry.h"
#include "platform/windows/profiles/windows_profile_system.h"
#include "platform/windows/stores/com_url_history_store.h"
#include "platform/windows/stores/local_heap_memory.h"
#include "platform/windows/stores/profile_ini_file.h"
#include "platform/windows/stores/registry_settings_store.h"
#include "platform/windows/stores/win32_registry.h"
#include "platform/windows/stores/wininet_url_cache.h"

int main() {
    using namespace tervalon;
    using namespace tervalon::windows_layer;

    // Sizes in twips become pixels at the screen's real DPI.
    SetProcessDPIAware();

    WindowsApplication app;
    // Before the guard, whose application window hands it the shell's
    // messages, and so gone after it.
    ShellNotifyIcon notifyIcon;
    const Result<Text> title = app.title();
    InstanceGuard instance(title ? *title : Text());
    app.setInstanceGuard([&instance] { return instance.anotherRuns(); });
    app.setTitleWindow([&instance](const Text& text) { return instance.setTitle(text); });

    Win32Toolkit toolkit(app, instance.applicationWindow());
    instance.setListener([&notifyIcon](UINT message, WPARAM, LPARAM) { notifyIcon.windowMessage(message); });
    // The scanner walks every browser layer as one collection: the shell's
    // own browser windows, and the browsers whose companion extension
    // reports to us over the user's pipe, which the message loop waits on.
    ShellWindowsAutomation shellWindows;
    LoopWaits loopWaits;
    toolkit.waitAlso(loopWaits);
    CompanionAutomation companion(loopWaits);
    browsers::BrowserCollection browser({&shellWindows, &companion});
    BeepSound sound;
    ProfileIniFile ini;
    ShellExecuteShell shell(app.path());
    Win32WindowProcedures windowProcs;
    Win32WindowLookup windowLookup;
    RegistrySettingsStore settings;

    // "Internet Privacy": Internet Explorer's own stores, and beside them the
    // profiles of the Chromium-family browsers and Firefox, each shown to the
    // program as one store.
    // A very large cache folder set aside is emptied from the message loop.
    WindowsProfileSystem profileSystem(WindowsProfileHomesFromEnvironment(), &loopWaits);
    // A running browser with the companion connected deletes its own traces
    // when asked; one whose process the system does not tie to its profile
    // and to the companion's host is refused as in use.
    profiles::RunningProfiles runningProfiles(profileSystem, companion);
    Win32Registry systemRegistry;
    profiles::ProfileTypedUrls typedUrls(profileSystem, &runningProfiles);
    TypedUrlsRegistry registry(systemRegistry, typedUrls);
    WinInetUrlCache internetExplorerCache;
    profiles::ProfileUrlCache profileCache(profileSystem, &runningProfiles);
    CombinedUrlCache urlCache(internetExplorerCache, profileCache);
    LocalHeapMemory memory;
    ComUrlHistoryStore internetExplorerHistory;
    profiles::ProfileHistoryStore profileHistory(profileSystem, &runningProfiles);
    CombinedHistoryStore history(internetExplorerHistory, profileHistory);
    Ports ports{app,          toolkit,  browser,  sound,    ini,    shell,   notifyIcon,     windowProcs,
                windowLookup, settings, registry, urlCache, memory, history, runningProfiles};

    Tervalon mainWindow(ports);
    mainWindow.Start();
    if (!mainWindow.loaded()) return 0;
    // Only the instance that runs on takes the browsers' hosts.
    companion.listen();
    return toolkit.run();
}
