/*
 * Looks up widget makers in a table indexed directly by widget type, which registration fills and
 * creation reads.
 */
#include "panels/panel_widget_factory.h"

#include "panels/visual_ob.h"

#include <array>

namespace kv {

namespace {

// Slot 0 stays empty because types start at 1. As a function static, the table exists before its
// first use, even during start-up.
std::array<panel_widget_maker, 6>& makers() {
    static std::array<panel_widget_maker, 6> table;
    return table;
}

bool known(int widget_type) {
    return widget_type >= PANEL_WIDGET_BUTTON && widget_type <= PANEL_WIDGET_LIST_ENTRY;
}

} // namespace

std::unique_ptr<CVisualOb> create_panel_widget(int widget_type) {
    if (!known(widget_type)) return nullptr;
    const panel_widget_maker& maker = makers()[static_cast<size_t>(widget_type)];
    return maker ? maker() : nullptr;
}

bool register_panel_widget(int widget_type, panel_widget_maker maker) {
    if (!known(widget_type)) return false;
    makers()[static_cast<size_t>(widget_type)] = std::move(maker);
    return true;
}

} // namespace kv
