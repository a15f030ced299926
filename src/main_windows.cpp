// Wires the Windows layer to the program.
//
// The stores, the registry, the sound, the shell, the URL cache and the
// history are the real Windows ones; the windows, the tray icon and the
// browser automation are not built yet. So the program runs its start
// sequence (it reads its settings), says what is missing, and ends as a
// killed run would: nothing is written.

#include "app/tervalon.h"
#include "platform/windows/beep_sound.h"
#include "platform/windows/com_url_history.h"
#include "platform/windows/local_memory.h"
#include "platform/windows/profile_ini_file.h"
#include "platform/windows/registry_settings_store.h"
#include "platform/windows/shell_execute.h"
#include "platform/windows/stand_ins.h"
#include "platform/windows/win32_registry.h"
#include "platform/windows/windows_application.h"
#include "platform/windows/wininet_url_cache.h"

int main() {
    using namespace tervalon;
    using namespace tervalon::windows_layer;

    WindowsApplication app;
    StandInToolkit toolkit(app);
    StandInBrowser browser;
    BeepSound sound;
    ProfileIniFile ini;
    ShellExecuteShell shell;
    StandInNotifyIcon notifyIcon;
    StandInWindowProcedures windowProcs;
    StandInWindowLookup windowLookup;
    RegistrySettingsStore settings;
    Win32Registry registry;
    WinInetUrlCache urlCache;
    LocalHeapMemory memory;
    ComUrlHistoryStore history;
    Ports ports{app,         toolkit,      browser,  sound,    ini,      shell,  notifyIcon,
                windowProcs, windowLookup, settings, registry, urlCache, memory, history};

    Tervalon mainWindow(ports);
    mainWindow.Start();
    if (!mainWindow.loaded()) return 0;
    (void)toolkit.msgBox(
        u"This build of Tervalon for Windows has no windows yet: it cannot show its main window, put its icon in "
        u"the notification area or block pop-ups. It ends now and changes nothing.",
        MsgBoxStyle::OkOnly, MsgBoxIcon::Information, u"");
    app.end();
}
