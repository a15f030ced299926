#include "platform/linux/desktop/desktop_shell.h"

#include <QDesktopServices>
#include <QString>
#include <algorithm>
#include <system_error>

namespace tervalon::linux_layer {

namespace {

std::vector<std::filesystem::path> BesideTheProgram() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const std::filesystem::path dir = exe.parent_path();
    return {dir.parent_path() / "share" / "tervalon", dir / "share" / "tervalon"};
}

// The page a name leads to inside a folder; empty when it leads out of it
// (through a link) or to nothing that is a file.
std::filesystem::path PageIn(const std::filesystem::path& folder, const std::filesystem::path& name) {
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::canonical(folder, ec);
    if (ec) return {};
    const std::filesystem::path page = std::filesystem::canonical(root / name, ec);
    if (ec || !std::filesystem::is_regular_file(page, ec)) return {};
    auto [rootEnd, pageAt] = std::mismatch(root.begin(), root.end(), page.begin(), page.end());
    return rootEnd == root.end() ? page : std::filesystem::path();
}

}  // namespace

DesktopShell::DesktopShell()
    : DesktopShell(BesideTheProgram(), [](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

DesktopShell::DesktopShell(std::vector<std::filesystem::path> pageFolders, Opener open)
    : pageFolders_(std::move(pageFolders)), open_(std::move(open)) {}

std::int32_t DesktopShell::execute(WindowHandle, const Text&, const Text& file, int) {
    const ShellTarget target = ShellTargetOf(file);
    if (target.kind == ShellTarget::Kind::Refused) return target.refusal;
    if (target.kind == ShellTarget::Kind::WebAddress) {
        const QUrl url(QString::fromUtf16(file.data(), static_cast<qsizetype>(file.size())));
        if (!url.isValid()) return kShellAccessDenied;
        return open_(url) ? kShellOpened : kShellFileNotFound;
    }
    std::filesystem::path relative;
    for (const Text& part : target.pageParts) relative /= toUtf8(part);
    // A link inside a folder may still lead out of it: the page must lie
    // inside the folder once every link is followed.
    for (const std::filesystem::path& folder : pageFolders_) {
        const std::filesystem::path page = PageIn(folder, relative);
        if (page.empty()) continue;
        return open_(QUrl::fromLocalFile(QString::fromStdString(page.string()))) ? kShellOpened : kShellFileNotFound;
    }
    return kShellFileNotFound;
}

}  // namespace tervalon::linux_layer
