#pragma once
// The widget of a panel item, made from its widget type number: 1 a push button, 2 a tinted
// bitmap control, 3 a joystick, 4 a text label, 5 a list entry. Each widget family registers its
// maker with its number when the widgets are registered at start-up; until then, and for any other
// number, no widget is made.
//
// GUI thread only.

#include <functional>
#include <memory>

namespace kv {

class CVisualOb;

enum : int {
    PANEL_WIDGET_BUTTON = 1,
    PANEL_WIDGET_TINTED_BITMAP = 2,
    PANEL_WIDGET_JOYSTICK = 3,
    PANEL_WIDGET_TEXT_LABEL = 4,
    PANEL_WIDGET_LIST_ENTRY = 5,
};

using panel_widget_maker = std::function<std::unique_ptr<CVisualOb>()>;

// A new, unopened widget that the caller owns; null for a number without a maker.
std::unique_ptr<CVisualOb> create_panel_widget(int widget_type);
// Sets (or with an empty maker removes) the maker of a number from 1 to 5; false for another
// number.
bool register_panel_widget(int widget_type, panel_widget_maker maker);

} // namespace kv
