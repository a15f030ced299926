#include "tray/tray_icon.h"

#include <cstring>

#include "app/module1.h"
#include "app/tervalon.h"

namespace tervalon {

std::array<char, 64> TrayTip(const char* word) {
    std::array<char, 64> tip;
    tip.fill(' ');
    const std::size_t n = std::min<std::size_t>(std::strlen(word), tip.size() - 1);
    std::memcpy(tip.data(), word, n);
    tip[n] = '\0';
    return tip;
}

static NotifyIconData Record(Tervalon& window) {
    NotifyIconData data;
    data.hWnd = window.ports().toolkit.hwnd(window);
    return data;
}

void AddTrayIcon(Tervalon& window) {
    NotifyIconData data = Record(window);
    data.uFlags = kNifMessage | kNifIcon | kNifTip;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = window.ports().toolkit.iconHandle(window.imgEnabled.picture());
    data.szTip = TrayTip("Enabled");
    (void)window.ports().notifyIcon.shellNotifyIcon(kNimAdd, data);
}

void ModifyTrayIcon(Tervalon& window) {
    NotifyIconData data = Record(window);
    data.uFlags = kNifMessage | kNifIcon | kNifTip;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = window.ports().toolkit.iconHandle(window.icon());
    data.szTip = TrayTip(window.blocking() ? "Enabled" : "Disabled");
    (void)window.ports().notifyIcon.shellNotifyIcon(kNimModify, data);
}

void RemoveTrayIcon(Tervalon& window) {
    NotifyIconData data = Record(window);
    data.szTip.fill('\0');
    (void)window.ports().notifyIcon.shellNotifyIcon(kNimDelete, data);
}

void InstallTrayHook(Tervalon& window) {
    Ports& ports = window.ports();
    Module1::savedWindowProc = ports.windowProcs.setWindowProc(ports.toolkit.hwnd(window), &Module1::TrayWindowProc);
}

void RemoveTrayHook(Tervalon& window) {
    if (Module1::savedWindowProc == nullptr) return;
    Ports& ports = window.ports();
    (void)ports.windowProcs.setWindowProc(ports.toolkit.hwnd(window), Module1::savedWindowProc);
    Module1::savedWindowProc = nullptr;
}

}  // namespace tervalon
