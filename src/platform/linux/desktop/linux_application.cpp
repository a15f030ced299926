#include "platform/linux/desktop/linux_application.h"

#include <unistd.h>

#include <QChar>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tervalon_build.h"

namespace tervalon::linux_layer {

LinuxApplication::LinuxApplication(InstanceEndpoint& instance) : instance_(instance), title_(fromUtf8(build::kTitle)) {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = std::filesystem::current_path() / "tervalon";
    dir_ = fromUtf8(exe.parent_path().string());
    exe_ = fromUtf8(exe.filename().string());
}

bool LinuxApplication::previousInstance() {
    const bool first = instance_.acquire();
    if (first && onFirstInstance_) onFirstInstance_();
    return !first;
}

Status LinuxApplication::setTitle(const Text& title) {
    title_ = title;
    return {};
}

int LinuxApplication::versionMajor() {
    return build::kVersionMajor;
}
int LinuxApplication::versionMinor() {
    return build::kVersionMinor;
}

Text LinuxApplication::upperCase(const Text& text) {
    // Simple case mapping, one code unit for one, so lengths never change.
    Text out = text;
    for (char16_t& c : out) c = QChar::toUpper(c);
    return out;
}

std::string LinuxApplication::toAnsi(const Text& text) {
    return toUtf8(text);
}
Text LinuxApplication::fromAnsi(std::string_view bytes) {
    return fromUtf8(bytes);
}

void LinuxApplication::end() {
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace tervalon::linux_layer
