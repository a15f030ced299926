#pragma once
// What a pop-up menu shows of a menu model, decided once for both
// renderers: its visible items in order, a line for a separator, a submenu
// for an item with items of its own, and the default item marked (it shows
// in bold). A caption keeps its "&&", which the system's menus show as one
// "&"; a long one is cut as every text a window shows.

#include <vector>

#include "platform/form.h"

namespace tervalon {

struct MenuLine {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    Text caption;              // as shown
    MenuItem* item = nullptr;  // what choosing the line clicks
    bool isDefault = false;
    std::vector<MenuLine> lines;  // a submenu's
    bool operator==(const MenuLine&) const = default;
};

std::vector<MenuLine> ShownMenu(const MenuItem& menu, const MenuItem* defaultItem);

// The items that can be chosen, in menu order; a menu without any is not
// shown.
std::vector<MenuItem*> Choices(const std::vector<MenuLine>& lines);

}  // namespace tervalon
