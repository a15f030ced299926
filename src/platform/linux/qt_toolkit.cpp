#include "platform/linux/qt_toolkit.h"

namespace tervalon::linux_layer {

struct QtToolkit::Impl {};

QtToolkit::QtToolkit() : impl_(std::make_unique<Impl>()) {}
QtToolkit::~QtToolkit() = default;
void QtToolkit::load(Form&) {}
void QtToolkit::show(Form&, ShowMode, Form*) {}
void QtToolkit::hide(Form&) {}
void QtToolkit::unload(Form&) {}
void QtToolkit::refresh(Control&) {}
void QtToolkit::popupMenu(Form&, MenuItem&, MenuItem*) {}
MsgBoxResult QtToolkit::msgBox(const Text&, MsgBoxStyle, MsgBoxIcon, const Text&) { return MsgBoxResult::Ok; }
WindowHandle QtToolkit::hwnd(Form&) { return 1; }
IconHandle QtToolkit::iconHandle(Picture picture) { return static_cast<IconHandle>(picture); }
Text QtToolkit::inputBox(const Text&, const Text&, const Text&) { return {}; }

}  // namespace tervalon::linux_layer
