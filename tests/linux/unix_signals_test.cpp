/*
 * Checks that a termination signal, or the end of the event loop, runs the action given to
 * OnTerminationRequest. Signals are raised in the test's own process, and the action must wait
 * until the loop runs. Both tests share one application object, which has to exist before a loop
 * is started.
 */
#include "platform/linux/desktop/unix_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <csignal>

namespace tervalon::linux_layer {
namespace {

QCoreApplication& qtApp() {
    static int argc = 1;
    static char name[] = "unix_signals_test";
    static char* argv[] = {name, nullptr};
    // Never deleted, and its arguments are static because QCoreApplication keeps references to
    // them.
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

TEST(UnixSignals, EachTerminationSignalRunsTheActionOnTheEventLoop) {
    QCoreApplication& app = qtApp();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QEventLoop loop;
        int runs = 0;
        QThread* thread = nullptr;
        // Set anew each round, since the action refers to that round's loop and counters.
        OnTerminationRequest([&] {
            ++runs;
            thread = QThread::currentThread();
            loop.quit();
        });
        ASSERT_EQ(raise(signal), 0);
        EXPECT_EQ(runs, 0);  // not inside the signal handler
        QTimer stuck;        // ends a loop that nothing else ended, so the test fails instead of hanging
        stuck.callOnTimeout(&loop, &QEventLoop::quit);
        stuck.start(10000);
        loop.exec();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(thread, app.thread());
    }
}

TEST(UnixSignals, TheEndOfTheEventLoopRunsTheAction) {
    qtApp();
    int runs = 0;
    OnTerminationRequest([&] { ++runs; });
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    EXPECT_EQ(runs, 1);
    // Takes the action away before runs, which it refers to, goes out of scope.
    OnTerminationRequest({});
}

}  // namespace
}  // namespace tervalon::linux_layer
