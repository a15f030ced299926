#include "platform/windows/desktop/windows_application.h"

#include <windows.h>

#include <cstdio>

#include "platform/windows/ansi_text.h"
#include "tervalon_build.h"

namespace tervalon::windows_layer {

namespace {

// The executable's full path, however long (a path may pass MAX_PATH).
Text ModulePath() {
    for (DWORD size = MAX_PATH;; size *= 2) {
        Text buffer(size, u'\0');
        const DWORD n = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer.data()), size);
        if (n == 0) return {};
        if (n < size) {
            buffer.resize(n);
            return buffer;
        }
        if (size >= 32768) return {};  // longer than any Windows path
    }
}

}  // namespace

ProgramLocation SplitProgramPath(TextView fullPath) {
    const std::size_t slash = fullPath.find_last_of(u"\\/");
    const TextView folder = slash == TextView::npos ? TextView() : fullPath.substr(0, slash);
    TextView file = slash == TextView::npos ? fullPath : fullPath.substr(slash + 1);
    const std::size_t dot = file.rfind(u'.');
    if (dot != TextView::npos && dot > 0) file = file.substr(0, dot);
    return {Text(folder), Text(file)};
}

WindowsApplication::WindowsApplication() : title_(fromUtf8(build::kTitle)), location_(SplitProgramPath(ModulePath())) {}

Status WindowsApplication::setTitle(const Text& title) {
    if (setTitleWindow_ && !setTitleWindow_(title)) {
        const DWORD error = GetLastError();
        return Failure{error == 0 ? -1 : static_cast<std::int32_t>(HRESULT_FROM_WIN32(error))};
    }
    title_ = title;
    return Status::success();
}

int WindowsApplication::versionMajor() {
    return build::kVersionMajor;
}

int WindowsApplication::versionMinor() {
    return build::kVersionMinor;
}

Text WindowsApplication::upperCase(const Text& text) {
    // The system's mapping, in place: one code unit for one.
    Text out = text;
    if (!out.empty() && out.size() <= MAXDWORD) {
        CharUpperBuffW(reinterpret_cast<wchar_t*>(out.data()), static_cast<DWORD>(out.size()));
    }
    return out;
}

std::string WindowsApplication::toAnsi(const Text& text) {
    return ToAnsi(text);
}

Text WindowsApplication::fromAnsi(std::string_view bytes) {
    return FromAnsi(bytes);
}

void WindowsApplication::end() {
    std::fflush(nullptr);
    ExitProcess(0);
}

}  // namespace tervalon::windows_layer
