#include "settings/options.h"

#include "app/module1.h"

namespace tervalon {

namespace {
constexpr char16_t kSection[] = u"Options";

Text AppTitle(Ports& ports) {
    auto title = ports.app.title();
    return title ? title.value() : Text{};
}
}  // namespace

std::int16_t OptionState(const Text& stored) {
    std::int64_t n = 0;
    if (!parseInteger(stored, n) || n < 0 || n > 2) return 0;
    return static_cast<std::int16_t>(n);
}

void LoadOptions(Ports& ports, CheckBox& beep, CheckBox& startUp, CheckBox& hideOnStart) {
    const Text app = AppTitle(ports);
    beep.setValue(OptionState(ports.settings.getSetting(app, kSection, u"Beep", u"0")));
    startUp.setValue(OptionState(ports.settings.getSetting(app, kSection, u"StartUp", u"0")));
    hideOnStart.setValue(OptionState(ports.settings.getSetting(app, kSection, u"HideOnStart", u"0")));
}

bool HideOnStartRequested(Ports& ports) {
    return OptionState(ports.settings.getSetting(AppTitle(ports), kSection, u"HideOnStart", u"0")) == 1;
}

void SaveOptions(Ports& ports, const CheckBox& beep, const CheckBox& startUp, const CheckBox& hideOnStart) {
    const Text app = AppTitle(ports);
    (void)ports.settings.saveSetting(app, kSection, u"Beep", decimal(beep.value()));
    (void)ports.settings.saveSetting(app, kSection, u"StartUp", decimal(startUp.value()));
    (void)ports.settings.saveSetting(app, kSection, u"HideOnStart", decimal(hideOnStart.value()));
    Module1::SetRunAtStartup(ports, startUp.value() != 0);
}

}  // namespace tervalon
