#pragma once
// Program-wide routines and the little state that outlives a single window.

#include "platform/ports.h"
#include "platform/text.h"
#include "platform/window.h"

namespace tervalon {

class Tervalon;

namespace Module1 {

// The main window while it exists; the tray window procedure acts on it.
extern Tervalon* mainWindow;
// The main window's procedure as it was before the hook; null when none was saved.
extern WindowProc savedWindowProc;

void WriteIniString(IniProfile& ini, const Text& section, const Text& key, const Text& value, const Text& path);

// Brings an earlier instance's main window forward, then ends this one.
void BringPreviousInstanceForward(Ports& ports);

// Writes the start-up entry (true) or removes it (false).
void SetRunAtStartup(Ports& ports, bool on);

// Joins the program directory and a file name with the platform's separator.
Text ProgramFile(Application& app, const Text& name);

// The main window's procedure while the hook is installed.
LResult TrayWindowProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

}  // namespace Module1
}  // namespace tervalon
