// A parameter's default panel control, built from the panel widgets by its data type. It sits
// above the parameter and its aspect maps: a hosted plug-in parameter's knob shows its display text
// through a map, and a map is a parameter itself.
#include "model/parameters/generic_parameter.h"

#include "common/helpers.h"
#include "common/interface_object.h"
#include "model/parameters/param_msg_map.h"
#include "model/parameters/param_services.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace kv {

namespace {

bool starts_with_range_no_case(const std::string& text) {
    static constexpr char word[] = "range";
    if (text.size() < 5) return false;
    for (size_t i = 0; i < 5; ++i) {
        const char c = text[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != word[i]) return false;
    }
    return true;
}

size_t count_characters(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The drop-down list is as wide as the longest item followed by a comma (the last item is not
// measured), at least 2 and at most 12 characters.
int combobox_width(const std::string& list) {
    size_t width = 2;
    size_t start = 0;
    while (width < 13) {
        const size_t comma = list.find(',', start);
        if (comma == std::string::npos) break;
        width = std::max(width, count_characters(std::string_view(list).substr(start, comma - start)));
        start = comma + 1;
    }
    return static_cast<int>(std::min<size_t>(width, 12));
}

} // namespace

CVisualOb* generic_parameter::create_panel_control() {
    PanelWidgetFactory* f = get_panel_widget_factory();
    if (f == nullptr) return nullptr;

    const int type = get_datatype();
    CVisualOb* result = nullptr;
    switch (type) {
    case DT_VST_PARAM: {
        // A knob with the value's display text beside it, where a value can also be typed.
        CVisualOb* knob = f->make_bitmap_control(*this, "knob_sm", false);
        f->set_flags(knob, VISUAL_OWNED, true);
        f->set_tab_index(knob, 1);
        CVisualOb* group = f->make_group();
        f->set_flags(group, VISUAL_OWNED | VISUAL_FILL_HEIGHT, true);
        f->add_group_item(group, knob, 0, 0);
        auto map = std::make_unique<ParamMsgMap>(this, ParamMsgMap::KIND_DISPLAY_TEXT);
        CVisualOb* label = f->make_typed_value_label(*map, *this);
        if (label != nullptr)
            f->set_flags(label, VISUAL_OWNED, true);
        else
            label = map->create_panel_control();
        f->adopt_param_msg_map(group, std::move(map));
        if (label != nullptr) f->add_group_item(group, label, 0, 1);
        result = group;
        break;
    }
    case DT_BOOL:
        result = f->make_bitmap_control(*this, "button_sm", true);
        f->set_flags(result, VISUAL_OWNED, true);
        break;
    case DT_ENUM: {
        const std::string list = get_metadata_text();
        if (starts_with_range_no_case(list)) {
            CVisualOb* edit = f->make_edit(*this, 0, 0);
            f->set_flags(edit, VISUAL_FILL_HEIGHT | VISUAL_OWNED, true);
            f->set_tab_index(edit, 1);
            CVisualOb* spin = f->make_spin_button(*this, edit);
            f->set_flags(spin, VISUAL_OWNED, true);
            CVisualOb* group = f->make_group();
            f->add_group_item(group, edit, 0, 0);
            f->add_group_item(group, spin, 0, 1);
            f->set_flags(group, VISUAL_OWNED | VISUAL_FILL_HEIGHT, true);
            result = group;
        } else {
            result = f->make_combobox(*this, combobox_width(list));
            f->set_flags(result, VISUAL_FILL_HEIGHT, true);
        }
        break;
    }
    case DT_TEXT:
    case DT_DOUBLE:
    case DT_FSAMPLE:
    case DT_FLOAT:
    case DT_INT:
        if (!is_editable()) {
            result = f->make_text_label(*this);
            f->set_flags(result, VISUAL_FILL_HEIGHT, true);
            break;
        }
        result = f->make_edit(*this, type, 10);
        f->set_flags(result, VISUAL_FILL_HEIGHT | VISUAL_OWNED, true);
        if (wants_browse_button()) {
            CVisualOb* edit = result;
            CVisualOb* button = f->make_browse_button(*this);
            f->set_flags(button, VISUAL_OWNED, true);
            CVisualOb* group = f->make_group();
            f->set_flags(group, VISUAL_OWNED | VISUAL_FILL_HEIGHT, true);
            f->add_group_item(group, edit, 0, 0);
            f->set_tab_index(edit, 1);
            f->add_group_item(group, button, 0, 1);
            f->set_tab_index(button, 2);
            result = group;
        }
        break;
    default:
        // Data type 2 and unknown codes get no widget.
        return nullptr;
    }
    f->set_flags(result, VISUAL_OWNED, true);
    return result;
}

} // namespace kv
