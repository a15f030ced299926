#pragma once
// Facts about the running program and the system's text services.

#include <functional>

#include "platform/application.h"

namespace tervalon::windows_layer {

// The folder and the name (without extension) of an executable's full path.
struct ProgramLocation {
    Text folder;
    Text name;
};
ProgramLocation SplitProgramPath(TextView fullPath);

class WindowsApplication : public Application {
public:
    WindowsApplication();

    // Whether another instance runs is asked of the single-instance guard
    // that the windows bring along; until one is given, this instance is
    // taken to run alone.
    void setInstanceGuard(std::function<bool()> previousInstance) { previousInstance_ = std::move(previousInstance); }
    // The application window's text follows the title; false when it
    // cannot be set.
    void setTitleWindow(std::function<bool(const Text&)> setText) { setTitleWindow_ = std::move(setText); }

    bool previousInstance() override { return previousInstance_ && previousInstance_(); }
    Result<Text> title() override { return title_; }
    Status setTitle(const Text& title) override;
    int versionMajor() override;
    int versionMinor() override;
    Text path() override { return location_.folder; }
    Text exeName() override { return location_.name; }
    Text executableExtension() override { return u".exe"; }
    char16_t pathSeparator() override { return u'\\'; }
    Text upperCase(const Text& text) override;
    std::string toAnsi(const Text& text) override;
    Text fromAnsi(std::string_view bytes) override;
    [[noreturn]] void end() override;

private:
    std::function<bool()> previousInstance_;
    std::function<bool(const Text&)> setTitleWindow_;
    Text title_;
    ProgramLocation location_;
};

}  // namespace tervalon::windows_layer
