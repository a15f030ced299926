// Wires the Linux layer to the program and runs it.

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "app/tervalon.h"
#include "platform/browsers/browser_collection.h"
#include "platform/linux/chromium/chromium_automation.h"
#include "platform/linux/companion/companion_automation.h"
#include "platform/linux/desktop/alsa_sound.h"
#include "platform/linux/desktop/desktop_shell.h"
#include "platform/linux/desktop/endpoint_window_lookup.h"
#include "platform/linux/desktop/instance_endpoint.h"
#include "platform/linux/desktop/linux_application.h"
#include "platform/linux/desktop/linux_window_procedures.h"
#include "platform/linux/desktop/qt_notify_icon.h"
#include "platform/linux/desktop/qt_toolkit.h"
#include "platform/linux/desktop/unix_signals.h"
#include "platform/linux/files/ini_file.h"
#include "platform/linux/files/settings_file_store.h"
#include "platform/linux/profiles/linux_profile_system.h"
#include "platform/linux/profiles/typed_urls_key.h"
#include "platform/linux/registry/registry_file.h"
#include "platform/profiles/heap_memory.h"
#include "platform/profiles/profile_history_store.h"
#include "platform/profiles/profile_url_cache.h"
#include "platform/profiles/running_profiles.h"
#include "privacy/frm_privacy.h"
#include "tervalon_build.h"

namespace {

using namespace tervalon;
using namespace tervalon::linux_layer;
using namespace tervalon::profiles;
using tervalon::browsers::BrowserCollection;

// The end of the session or a termination signal closes the main window the
// way logging off does: it closes an open dialog first (whose own unload step
// runs and whose modal loop ends), then saves and ends the program.
void CloseAllOnTermination(Form& mainWindow) {
    OnTerminationRequest([&mainWindow] { mainWindow.Unload(UnloadReason::AppWindows); });
}

// Where the settings file may be written: beside the program, unless that
// folder cannot be written or belongs to the package manager.
FolderWritable SettingsFolderWritable() {
    // A packaged program's folder (/usr/bin) is the package's: the settings
    // file goes to the user's own folder even where the folder could be
    // written (root), so that removing the package leaves nothing.
    if (build::kPackaged) return [](const std::filesystem::path&) { return false; };
    return FolderIsWritable;
}

// How a later instance reaches this one's main window through the endpoint;
// a hidden window stays hidden.
InstanceEndpoint::Owner MainWindowOwner(LinuxApplication& app, QtToolkit& toolkit, Tervalon& mainWindow) {
    return {[&app] {
                Result<Text> title = app.title();
                return title ? *title : Text();
            },
            [&] { return mainWindow.loaded() ? toolkit.hwnd(mainWindow) : kNoWindow; },
            [&] {
                QWidget* w = toolkit.widgetOf(mainWindow);
                if (w && w->isVisible() && w->isMinimized()) w->showNormal();
            },
            [&] {
                QWidget* w = toolkit.widgetOf(mainWindow);
                if (w && w->isVisible()) {
                    w->raise();
                    w->activateWindow();
                }
            }};
}

}  // namespace

int main(int argc, char** argv) {
    // Created when first needed: a later instance that only hands over to the
    // running one and ends needs no display connection and no widgets.
    std::unique_ptr<QApplication> qt;

    InstanceEndpoint instance;
    LinuxApplication app(instance);
    QtToolkit toolkit([&app] {
        Result<Text> title = app.title();
        return title ? *title : Text();
    });
    // Browsers started with their DevTools port open, and browsers whose
    // companion extension reports to us, as one collection.
    CompanionAutomation companion(CompanionSocketPath());
    ChromiumAutomation devTools([&companion, browsers = ChromiumBrowsers()] {
        return WithoutBrowsersWatchedElsewhere(browsers.userDataDirs(), [&companion](long pid) {
            const auto connections = companion.connections();
            return std::any_of(connections.begin(), connections.end(), [pid](const auto& c) {
                return c.browserPid == pid && c.family == BrowserFamily::Chromium;
            });
        });
    });
    BrowserCollection browser({&devTools, &companion});
    AlsaSound sound;
    IniFile ini(IniFile::Location::ProgramFolderOrPerUserCopy, SettingsFolderWritable());
    DesktopShell shell;
    LinuxWindowProcedures windowProcs;
    QtNotifyIcon notifyIcon(windowProcs, &toolkit);
    EndpointWindowLookup windowLookup;
    SettingsFileStore settings;
    // A browser running with the companion deletes its own traces when the
    // privacy dialog asks; the stores leave its profile alone meanwhile.
    LinuxProfileSystem profileSystem(BrowserHomesFromEnvironment());
    RunningProfiles runningProfiles(profileSystem, companion);
    RegistryFile registry;
    registry.mount(kTypedUrlsKey, std::make_unique<TypedUrlsKey>(profileSystem, &runningProfiles));
    ProfileUrlCache urlCache(profileSystem, &runningProfiles);
    HeapMemory memory;
    ProfileHistoryStore history(profileSystem, &runningProfiles);
    Ports ports{app,          toolkit,  browser,  sound,    ini,    shell,   notifyIcon,     windowProcs,
                windowLookup, settings, registry, urlCache, memory, history, runningProfiles};

    Tervalon mainWindow(ports);
    auto startQt = [&] {
        if (qt) return;
        qt = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        CloseAllOnTermination(mainWindow);
        toolkit.buildPendingWindows();
    };
    // The instance that runs starts Qt before its endpoint opens (the
    // endpoint's notifier needs the event machinery), also when it runs alone;
    // a window or a box shown before that starts it too. Only that instance
    // listens for the companion's hosts.
    instance.setOnLockTaken([&] {
        startQt();
        companion.listen();
    });
    app.setOnFirstInstance(startQt);
    toolkit.setApplicationStarter(startQt);

    instance.setOwner(MainWindowOwner(app, toolkit, mainWindow));
    mainWindow.Start();
    if (!mainWindow.loaded()) return 0;
    startQt();
    return QApplication::exec();
}
