#include "platform/windows/desktop/win32_window_procedures.h"

#include <map>

#include "platform/windows/desktop/win32_look.h"

namespace tervalon::windows_layer {

namespace {

// The program's procedure for each window that runs one.
std::map<HWND, WindowProc>& ProgramProcedures() {
    static std::map<HWND, WindowProc> procedures;
    return procedures;
}

// A system procedure travels as the program's procedure type and back; it is
// only ever called as what it is.
using AnyFunction = void (*)();
WindowProc AsToken(WNDPROC proc) {
    return reinterpret_cast<WindowProc>(reinterpret_cast<AnyFunction>(proc));
}
WNDPROC AsSystem(WindowProc token) {
    return reinterpret_cast<WNDPROC>(reinterpret_cast<AnyFunction>(token));
}

LRESULT CALLBACK RunProgramProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& procedures = ProgramProcedures();
    auto it = procedures.find(window);
    if (it == procedures.end()) return DefWindowProcA(window, message, wParam, lParam);
    return it->second(FromHwnd(window), message, wParam, lParam);
}

}  // namespace

WindowProc Win32WindowProcedures::setWindowProc(WindowHandle window, WindowProc proc) {
    HWND hwnd = ToHwnd(window);
    if (!proc || !IsWindow(hwnd)) return nullptr;
    auto& procedures = ProgramProcedures();
    const bool system = system_.count(proc) != 0;
    auto it = procedures.find(hwnd);
    const WindowProc previousProgram = it == procedures.end() ? nullptr : it->second;
    const WNDPROC installed = system ? AsSystem(proc) : &RunProgramProcedure;
    if (!system) procedures[hwnd] = proc;
    SetLastError(0);
    const auto previous =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(installed)));
    if (!previous && GetLastError() != 0) {
        // Nothing was installed: the window keeps what it had.
        if (previousProgram) {
            procedures[hwnd] = previousProgram;
        } else if (!system) {
            procedures.erase(hwnd);
        }
        return nullptr;
    }
    if (system) procedures.erase(hwnd);
    // A program procedure that is replaced is handed back as itself.
    if (previous == &RunProgramProcedure) return previousProgram;
    const WindowProc token = AsToken(previous);
    system_.insert(token);
    return token;
}

LResult Win32WindowProcedures::callWindowProc(WindowProc proc, WindowHandle window, std::uint32_t message,
                                              WParam wParam, LParam lParam) {
    if (!proc) return 0;
    if (system_.count(proc)) return CallWindowProcA(AsSystem(proc), ToHwnd(window), message, wParam, lParam);
    return proc(window, message, wParam, lParam);
}

}  // namespace tervalon::windows_layer
