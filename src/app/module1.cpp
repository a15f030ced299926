/*
 * Holds the routines that reach beyond the main window: giving way to an earlier instance, the
 * start-up entry in the registry, and the window procedure that turns tray icon messages into
 * actions. That procedure belongs to no object, so it finds the window and its ports through
 * mainWindow, which the Tervalon constructor sets and its destructor clears.
 */
#include "app/module1.h"

#include "app/tervalon.h"
#include "settings/options.h"
#include "tray/tray_icon.h"

namespace tervalon::Module1 {

Tervalon* mainWindow = nullptr;
WindowProc savedWindowProc = nullptr;

void WriteIniString(IniProfile& ini, const Text& section, const Text& key, const Text& value, const Text& path) {
    (void)ini.writeString(section, key, value, path);
}

Text ProgramFile(Application& app, const Text& name) { return app.path() + app.pathSeparator() + name; }

void BringPreviousInstanceForward(Ports& ports) {
    auto fail = [&] {
        // An empty caption shows the application title as it now stands.
        (void)ports.toolkit.msgBox(u"error in ActivatePrecInstance", MsgBoxStyle::OkOnly, MsgBoxIcon::None, u"");
        ports.app.end();
    };

    auto title = ports.app.title();
    if (!title) return fail();
    // This instance's own application window must no longer bear the title
    // that the search looks for.
    if (!ports.app.setTitle(u"unwanted instance")) return fail();

    WindowHandle found = kNoWindow;
    // The class names are tried in order and the first match wins. A lookup that fails, unlike one
    // that finds nothing, ends this instance through fail.
    for (const char16_t* className : {u"ThunderRTMain", u"ThunderRT5Main", u"ThunderRT6Main"}) {
        auto window = ports.windowLookup.findWindow(className, title.value());
        if (!window) return fail();
        if (window.value() != kNoWindow) {
            found = window.value();
            break;
        }
    }
    if (found != kNoWindow) {
        // The main window lies directly above the application window.
        auto mainWindowHandle = ports.windowLookup.getWindow(found, kGwHwndPrev);
        if (!mainWindowHandle) return fail();
        (void)ports.windowLookup.openIcon(mainWindowHandle.value());
        (void)ports.windowLookup.setForegroundWindow(mainWindowHandle.value());
    }
    ports.app.end();
}

void SetRunAtStartup(Ports& ports, bool on) {
    RegKey key = 0;
    if (ports.registry.openKey(kHkeyCurrentUser, kRunKeyPath, kKeyWrite, key) != kErrorSuccess) return;
    // The application title names the entry both when it is written and when it is deleted, so
    // removal finds what was written earlier.
    auto title = ports.app.title();
    const Text name = title ? title.value() : Text{};
    if (on) {
        const std::string ansi =
            ports.app.toAnsi(ProgramFile(ports.app, ports.app.exeName() + ports.app.executableExtension()));
        std::vector<std::uint8_t> data(ansi.begin(), ansi.end());
        // A registry string carries its closing zero within its data, so a path of 10 bytes is
        // stored as 11.
        data.push_back(0);
        (void)ports.registry.setValue(key, name, kRegSz, data);
    } else {
        (void)ports.registry.deleteValue(key, name);
    }
    (void)ports.registry.closeKey(key);
}

LResult TrayWindowProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) {
    Tervalon* main = mainWindow;
    if (main == nullptr) return 0;
    Ports& ports = main->ports();
    if (message == kTrayCallbackMessage) {
        if (lParam == static_cast<LParam>(kWmRButtonUp)) {
            ports.toolkit.popupMenu(*main, main->mnuTrayIconPopup, &main->mnuShow);
        } else if (lParam == static_cast<LParam>(kWmLButtonDblClk)) {
            main->Show(ShowMode::Modeless);
        }
    }
    // Tray messages go on to the saved procedure too, after their action, so the window keeps its
    // ordinary behaviour while the hook is in place.
    return ports.windowProcs.callWindowProc(savedWindowProc, window, message, wParam, lParam);
}

}  // namespace tervalon::Module1
