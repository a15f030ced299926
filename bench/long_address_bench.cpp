// What long addresses cost the windows: repainting a list that holds
// several 1 MB addresses and a label that shows one, and the memory the
// process holds afterwards (offscreen; the rss_mb counter).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <fstream>
#include <string>

#include "platform/linux/desktop/qt_form_window.h"
#include "platform/linux/desktop/qt_toolkit.h"

namespace tervalon::linux_layer {
namespace {

// The application is made on the first call and every later call returns the same one, since a
// process may hold only one. argc and argv are static because QApplication needs them to outlive
// it.
QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "long_address_bench";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Paints a widget as the screen would, whether or not a display shows it.
void paint(QWidget& widget) {
    // A new image is made for each paint, so its allocation is part of the measured time.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

// The second field of statm is the resident size in pages. At the 4096 bytes a page taken here,
// 25600 pages give 100. An unreadable file gives 0.
double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

class ListForm : public Form {
public:
    explicit ListForm(Toolkit& toolkit)
        : Form(toolkit, "ListForm"),
          Label2(*this, {"Label2", {360, 120, 4335, 375}, u""}),
          List1(*this, {"List1", {0, 600, 5535, 1815}}) {
        setDesign({.caption = u"Long addresses", .clientWidth = 5550, .clientHeight = 2500}, Picture::None);
    }
    Label Label2;
    ListBox List1;
};

// n sets only the letter in the host, so 0 gives popup-a and 3 gives popup-d, and the list's rows
// differ; 1,048,576 x characters follow the slash.
Text longAddress(int n) {
    Text address = u"http://popup-" + Text(1, static_cast<char16_t>(u'a' + n)) + u".example/";
    address.append(1 << 20, u'x');
    return address;
}

// Showing and filling the form happen before the loop, so only the repaints are timed.
void BM_RepaintListOfLongAddresses(benchmark::State& state) {
    qtApp();
    QtToolkit toolkit;
    ListForm form(toolkit);
    form.Show();
    for (int i = 0; i < state.range(0); ++i) form.List1.addItem(longAddress(i));
    form.List1.setListIndex(0);
    auto* window = static_cast<QtFormWindow*>(toolkit.widgetOf(form));
    auto* list = static_cast<QListWidget*>(window->widgetFor(form.List1));
    for (auto _ : state) paint(*list);
    // Read before Unload, while the form still exists. The figure covers the whole process,
    // including whatever earlier benchmarks left resident.
    state.counters["rss_mb"] = residentMegabytes();
    form.Unload();
}
BENCHMARK(BM_RepaintListOfLongAddresses)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_RepaintLabelWithALongAddress(benchmark::State& state) {
    qtApp();
    QtToolkit toolkit;
    ListForm form(toolkit);
    form.Show();
    form.Label2.setCaption(longAddress(0));
    auto* window = static_cast<QtFormWindow*>(toolkit.widgetOf(form));
    QWidget* label = window->widgetFor(form.Label2);
    // Renders the label alone, so the list and the rest of the window add nothing to the time.
    for (auto _ : state) paint(*label);
    state.counters["rss_mb"] = residentMegabytes();
    form.Unload();
}
BENCHMARK(BM_RepaintLabelWithALongAddress)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervalon::linux_layer
