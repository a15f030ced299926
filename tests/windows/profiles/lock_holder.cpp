/*
 * Runs profile_lock_holder.exe as a child whose life is tied to the object. The constructor starts
 * it with pipes on its standard input and output and blocks until it reports ready or its output
 * ends. The destructor closes the child's input, which is its signal to let go of the lock, and
 * waits for it to end.
 */
#include "lock_holder.h"

#include <string>

#include "../start_process.h"

namespace tervalon::profiles::testing {

namespace fs = std::filesystem;

namespace {

fs::path BesideUs(const wchar_t* name) {
    wchar_t self[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    return fs::path(self).parent_path() / name;
}

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

}  // namespace

LockHolder::LockHolder(const fs::path& file, bool shareRead, Window window, const std::wstring& names) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr, fromChild = nullptr;
    if (!CreatePipe(&childIn, &toChild_, &inherit, 0) || !CreatePipe(&fromChild, &childOut, &inherit, 0)) return;
    // Only the child's ends may be inherited. With a copy of toChild_ in its own hands, the child
    // would never see its input close.
    SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromChild, HANDLE_FLAG_INHERIT, 0);
    const fs::path exe = BesideUs(L"profile_lock_holder.exe");
    std::wstring line = Quoted(exe.wstring()) + L" " + Quoted(file.wstring()) + (shareRead ? L" read" : L" none");
    if (window == Window::Chromium) line += L" chromium " + Quoted(names);
    if (window == Window::Firefox) line += L" firefox " + Quoted(names);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = childIn;
    si.hStdOutput = childOut;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const BOOL started = windows_test::StartProcess(exe.c_str(), line.data(), TRUE, CREATE_NO_WINDOW, &si, &process_);
    // Our copies of the child's ends go before the read below; otherwise a child that died early
    // would leave that read waiting forever.
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (started) {
        char text[16] = {};
        DWORD n = 0;
        ready_ = ReadFile(fromChild, text, 5, &n, nullptr) && n == 5 && std::string(text, 5) == "ready";
    }
    CloseHandle(fromChild);
}

LockHolder::~LockHolder() {
    if (toChild_) CloseHandle(toChild_);
    if (process_.hProcess) {
        if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
}

}  // namespace tervalon::profiles::testing
