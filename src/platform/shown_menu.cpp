#include "platform/shown_menu.h"

#include "platform/shown_text.h"

namespace tervalon {

std::vector<MenuLine> ShownMenu(const MenuItem& menu, const MenuItem* defaultItem) {
    std::vector<MenuLine> lines;
    for (MenuItem* item : menu.items()) {
        if (!item->visible()) continue;
        if (item->isSeparator()) {
            lines.push_back({MenuLine::Kind::Separator});
        } else if (!item->items().empty()) {
            lines.push_back(
                {MenuLine::Kind::Submenu, ShownText(item->caption()), item, false, ShownMenu(*item, defaultItem)});
        } else {
            lines.push_back({MenuLine::Kind::Item, ShownText(item->caption()), item, item == defaultItem});
        }
    }
    return lines;
}

std::vector<MenuItem*> Choices(const std::vector<MenuLine>& lines) {
    std::vector<MenuItem*> choices;
    for (const MenuLine& line : lines) {
        if (line.kind == MenuLine::Kind::Item) choices.push_back(line.item);
        if (line.kind == MenuLine::Kind::Submenu) {
            for (MenuItem* item : Choices(line.lines)) choices.push_back(item);
        }
    }
    return choices;
}

}  // namespace tervalon
