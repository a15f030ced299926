#include "platform/linux/desktop_shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace tervalon::linux_layer {

std::int32_t DesktopShell::execute(WindowHandle, const Text&, const Text& file, int) {
    const QUrl url = QUrl::fromUserInput(QString::fromUtf16(file.data(), static_cast<qsizetype>(file.size())));
    return QDesktopServices::openUrl(url) ? 42 : 2;
}

}  // namespace tervalon::linux_layer
