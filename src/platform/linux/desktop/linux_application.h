#pragma once

#include <functional>

#include "platform/application.h"
#include "platform/linux/desktop/instance_endpoint.h"

namespace tervalon::linux_layer {

class LinuxApplication : public Application {
public:
    explicit LinuxApplication(InstanceEndpoint& instance);
    // Runs when previousInstance finds that this instance is the one that
    // runs, also when it runs alone for want of a place to coordinate.
    void setOnFirstInstance(std::function<void()> hook) { onFirstInstance_ = std::move(hook); }
    bool previousInstance() override;
    Result<Text> title() override { return title_; }
    Status setTitle(const Text& title) override;
    int versionMajor() override;
    int versionMinor() override;
    Text path() override { return dir_; }
    Text exeName() override { return exe_; }
    Text executableExtension() override { return u""; }
    char16_t pathSeparator() override { return u'/'; }
    Text upperCase(const Text& text) override;
    std::string toAnsi(const Text& text) override;
    Text fromAnsi(std::string_view bytes) override;
    [[noreturn]] void end() override;

private:
    InstanceEndpoint& instance_;
    std::function<void()> onFirstInstance_;
    Text title_;
    Text dir_;
    Text exe_;
};

}  // namespace tervalon::linux_layer
