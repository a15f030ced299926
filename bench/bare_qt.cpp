// The baseline for start-up time and memory: the smallest Qt Widgets program
// that, like tervalon, shows one top-level window and then waits in the event
// loop. Built with the same compiler and flags as tervalon.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare Qt"));
    window.resize(369, 366);  // about the size of tervalon's main window
    window.show();
    return QApplication::exec();
}
