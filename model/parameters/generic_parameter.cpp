#include "model/parameters/generic_parameter.h"

#include "common/enum_list.h"
#include "common/helpers.h"
#include "common/interface_object.h"
#include "common/plug_value_type.h"
#include "model/parameters/param_msg_map.h"
#include "model/parameters/param_services.h"
#include "platform/framework/random.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

float clamp_unit(float x) noexcept {
    return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
}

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

generic_parameter::~generic_parameter() {
    NotifyAllAndDetach(NOTIFY_ENDING);
}

bool generic_parameter::can_be_automated() {
    return false;
}

bool generic_parameter::is_display_only() {
    return false;
}

int generic_parameter::get_midi_controller() {
    return -1;
}

int generic_parameter::get_midi_nrpn() {
    return -1;
}

void generic_parameter::set_midi_controller(int) {}

void generic_parameter::set_midi_nrpn(int) {}

float generic_parameter::get_normalised() {
    return visit_plug_value_type(get_datatype(), [this]<class Tag>(Tag) -> float {
        if constexpr (is_value_v<Tag, int16_t>)
            // A value missing from its list reads as 0.
            return enum_index_to_normalised(get_metadata_text(), cstring_to_int(get_value_text(), 10));
        else if constexpr (is_value_v<Tag, double>)
            // Double parameters hold control voltages: 10 reads as 1. Not clamped.
            return static_cast<float>(cstring_to_double(get_value_text())) * 0.1f;
        else if constexpr (is_value_v<Tag, bool>)
            return get_value_text() == "1" ? 1.0f : 0.0f;
        else
            return 0.0f;
    });
}

void generic_parameter::set_normalised(float x) {
    visit_plug_value_type(get_datatype(), [this, x]<class Tag>(Tag) {
        if constexpr (is_value_v<Tag, int16_t>) {
            EnumListWalker items(get_metadata_text());
            const int count = items.Count();
            // Just below count, so that 1.0 selects the last item and k / count exactly item k - 1.
            // The cap keeps long lists, where the float product rounds up to count, on the last
            // item.
            const float position = (static_cast<float>(count) - 0.00001f) * clamp_unit(x);
            const int index = std::clamp(static_cast<int>(std::floor(position)), 0, std::max(count - 1, 0));
            if (items.SeekIndex(index)) set_value_text(int_to_string(items.Current().value));
        } else if constexpr (is_value_v<Tag, bool>) {
            set_value_text(x > 0.5f ? "1" : "0");
        }
    });
}

std::string generic_parameter::normalised_to_text(float x) {
    return visit_plug_value_type(get_datatype(), [this, x]<class Tag>(Tag) -> std::string {
        if constexpr (is_value_v<Tag, int16_t>) {
            EnumListWalker items(get_metadata_text());
            const int count = items.Count();
            const int index =
                std::min(static_cast<int>(static_cast<float>(count) * clamp_unit(x)), count - 1);
            return items.SeekIndex(index) ? items.Current().text : std::string();
        } else if constexpr (is_value_v<Tag, bool>) {
            return x > 0.5f ? "true" : "false";
        } else {
            return get_value_text();
        }
    });
}

std::string generic_parameter::get_display_text() {
    return visit_plug_value_type(get_datatype(), [this]<class Tag>(Tag) -> std::string {
        if constexpr (is_value_v<Tag, int16_t>)
            return enum_value_to_text(get_metadata_text(), cstring_to_int(get_value_text(), 10));
        else if constexpr (is_value_v<Tag, bool>)
            return get_value_text() == "1" ? "true" : "false";
        else
            return get_value_text();
    });
}

int generic_parameter::get_min_value() {
    return enum_list_first_value(get_metadata_text());
}

int generic_parameter::get_max_value() {
    return enum_list_last_value(get_metadata_text());
}

int generic_parameter::get_id() {
    return 0;
}

void generic_parameter::randomise_genes(gp_array& genes) {
    if (get_datatype() != DT_DOUBLE) return;
    for (int i = 0; i < genes.get_length(); ++i)
        genes.set_double(i, platform::rand15() * (1.0 / 32767) * 10.0);
}

std::unique_ptr<gp_array> generic_parameter::create_gene_array(int length) {
    GeneArrayFactory* factory = get_gene_array_factory();
    return factory != nullptr ? factory->create(*this, length, get_datatype()) : nullptr;
}

CVisualOb* generic_parameter::create_panel_control() {
    PanelWidgetFactory* f = get_panel_widget_factory();
    if (f == nullptr) return nullptr;

    const int type = get_datatype();
    CVisualOb* result = nullptr;
    switch (type) {
    case DT_VST_PARAM: {
        // A knob with the value's display text beside it.
        CVisualOb* knob = f->make_bitmap_control(*this, "knob_sm", false);
        f->set_flags(knob, VISUAL_OWNED, true);
        f->set_tab_index(knob, 1);
        CVisualOb* group = f->make_group();
        f->set_flags(group, VISUAL_OWNED | VISUAL_FILL_HEIGHT, true);
        f->add_group_item(group, knob, 0, 0);
        auto map = std::make_unique<ParamMsgMap>(this, ParamMsgMap::KIND_DISPLAY_TEXT);
        CVisualOb* label = map->create_panel_control();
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
