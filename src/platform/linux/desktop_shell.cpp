/*
 * Opens web addresses and the program's own pages through the opener it was given, and refuses
 * other names. execute tries the name as an http or https address first, then as a relative path
 * in each page folder in order; the first folder that holds such a file decides the result.
 */
#include "platform/linux/desktop_shell.h"

#include <QDesktopServices>
#include <QString>
#include <algorithm>
#include <system_error>

namespace tervalon::linux_layer {

namespace {

// For a program at /opt/t/bin/x this gives /opt/t/share/tervalon, then /opt/t/bin/share/tervalon.
// When the link cannot be read the list is empty, and page names end as not found.
std::vector<std::filesystem::path> BesideTheProgram() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const std::filesystem::path dir = exe.parent_path();
    return {dir.parent_path() / "share" / "tervalon", dir / "share" / "tervalon"};
}

bool IsWebUrl(const QUrl& url) {
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// A name relative to a page folder: no scheme, not absolute.
bool IsPageName(const QString& name, const QUrl& url) {
    return !name.isEmpty() && !name.startsWith(QLatin1Char('/')) && url.isRelative();
}

// The page a name leads to inside a folder; empty when it leads out of it
// (through "..", or a link) or to nothing that is a file.
std::filesystem::path PageIn(const std::filesystem::path& folder, const std::filesystem::path& name) {
    std::error_code ec;
    // Fails for a folder that does not exist, which makes the caller move on to the next one.
    const std::filesystem::path root = std::filesystem::canonical(folder, ec);
    if (ec) return {};
    const std::filesystem::path page = std::filesystem::canonical(root / name, ec);
    if (ec || !std::filesystem::is_regular_file(page, ec)) return {};
    // Compares whole path components, not characters: for the root /a/share, the page /a/share2/x
    // differs at share2 and is refused, though its text begins the same.
    auto [rootEnd, pageAt] = std::mismatch(root.begin(), root.end(), page.begin(), page.end());
    return rootEnd == root.end() ? page : std::filesystem::path();
}

}  // namespace

DesktopShell::DesktopShell()
    : DesktopShell(BesideTheProgram(), [](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

DesktopShell::DesktopShell(std::vector<std::filesystem::path> pageFolders, Opener open)
    : pageFolders_(std::move(pageFolders)), open_(std::move(open)) {}

std::int32_t DesktopShell::execute(WindowHandle, const Text&, const Text& file, int) {
    const QString name = QString::fromUtf16(file.data(), static_cast<qsizetype>(file.size()));
    const QUrl url(name);
    if (IsWebUrl(url)) return open_(url) ? kShellOpened : kShellFileNotFound;
    // An empty name, an absolute path or another scheme such as mailto: stops here, before the
    // file system is touched.
    if (!IsPageName(name, url)) return kShellAccessDenied;
    const std::filesystem::path relative(name.toStdString());
    for (const std::filesystem::path& folder : pageFolders_) {
        const std::filesystem::path page = PageIn(folder, relative);
        if (page.empty()) continue;
        // A failed open is final; later folders are not tried.
        return open_(QUrl::fromLocalFile(QString::fromStdString(page.string()))) ? kShellOpened : kShellFileNotFound;
    }
    return kShellFileNotFound;
}

}  // namespace tervalon::linux_layer
