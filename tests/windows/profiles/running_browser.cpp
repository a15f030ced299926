/*
 * Starts browser_stand_in.exe from a Setup and follows what it prints without waiting. ready() and
 * asked() draw on the same output, so asked() reads nothing until ready() has taken the first
 * line.
 */
#include "running_browser.h"

namespace tervalon::profiles::testing {

namespace {

// One argument as the command line's reader takes it back: backslashes
// before the closing quote are doubled, or they would escape it.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring ends;
    for (auto it = argument.rbegin(); it != argument.rend() && *it == L'\\'; ++it) ends += L'\\';
    return L"\"" + argument + ends + L"\"";
}

std::wstring CommandLine(const RunningBrowser::Setup& s) {
    std::wstring line = Quoted(windows_test::BesideTest(L"browser_stand_in.exe"));
    if (!s.lock.empty()) line += L" --lock " + Quoted(s.lock.wstring()) + (s.shareRead ? L" read" : L" none");
    if (!s.windowFamily.empty()) line += L" --window " + s.windowFamily + L" " + Quoted(s.windowName);
    for (const auto& [kind, how] : s.answers)
        line += L" --answer " + std::wstring(kind.begin(), kind.end()) + L" " + std::wstring(how.begin(), how.end());
    if (s.throughCmd) line += L" --through-cmd";
    if (!s.host.empty()) {
        line += L" --host";
        for (const std::wstring& a : s.host) line += L" " + Quoted(a);
    }
    return line;
}

}  // namespace

RunningBrowser::RunningBrowser(const Setup& setup) : process_(CommandLine(setup)) {}

bool RunningBrowser::ready() {
    if (!ready_ && process_.started()) {
        // Asks only for what is still lacking of the 6 characters, so no later line is swallowed:
        // after "rea" it asks for 3.
        said_ += process_.readOutput(6 - said_.size(), windows_test::milliseconds(0));
        ready_ = said_ == "ready\n";
    }
    return ready_;
}

RunningBrowser::~RunningBrowser() {
    process_.closeInput();
    process_.exitCode(windows_test::kPatient);
}

std::vector<std::string> RunningBrowser::asked() {
    if (!ready()) return asked_;
    lines_ += process_.readOutput(1 << 20, windows_test::milliseconds(0));
    // Takes whole lines only; an unfinished one stays in lines_ for the next call.
    for (auto end = lines_.find('\n'); end != std::string::npos; end = lines_.find('\n')) {
        const std::string line = lines_.substr(0, end);
        lines_.erase(0, end + 1);
        if (line.starts_with("clear ")) asked_.push_back(line.substr(6));
    }
    return asked_;
}

}  // namespace tervalon::profiles::testing
