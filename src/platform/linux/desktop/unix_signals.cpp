#include "platform/linux/desktop/unix_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

namespace tervalon::linux_layer {

namespace {

// The handler only writes a byte to this pipe; the event loop reads it and
// runs the action, so nothing but async-signal-safe calls happen in it.
int g_pipe[2] = {-1, -1};

std::function<void()>& action() {
    static std::function<void()> stored;
    return stored;
}

void runAction() {
    static bool running = false;
    if (running || !action()) return;
    running = true;
    std::function<void()> copy = action();
    copy();
    running = false;
}

extern "C" void onTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

bool install() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;

    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char buffer[64];
        while (read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        runAction();
    });

    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &sa, nullptr);

#ifndef QT_NO_SESSIONMANAGER
    if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
        QObject::connect(gui, &QGuiApplication::commitDataRequest, gui, [](QSessionManager&) { runAction(); });
    }
#endif
    // Whatever else ends the event loop still ends the program the orderly way.
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { runAction(); });
    return true;
}

}  // namespace

void OnTerminationRequest(std::function<void()> newAction) {
    action() = std::move(newAction);
    static const bool installed = install();
    (void)installed;
}

}  // namespace tervalon::linux_layer
