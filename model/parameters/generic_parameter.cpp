/*
 * Supplies the default behaviour of a parameter, derived from what implementors provide: the data
 * type, the value text and the metadata text. Conversions dispatch on the data type through
 * visit_plug_value_type, so one value can be read as a 0..1 position or as display text, and a
 * position can be turned back into value text. Nothing is cached; each call asks the virtual
 * getters again.
 */
#include "model/parameters/generic_parameter.h"

#include "common/enum_list.h"
#include "common/helpers.h"
#include "common/interface_object.h"
#include "common/plug_value_type.h"
#include "model/parameters/param_services.h"
#include "platform/framework/random.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// NaN is caught first because std::clamp would pass it through, and converting it to int for an
// item index is undefined.
float clamp_unit(float x) noexcept {
    return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
}

} // namespace

// The derived part is already destroyed here, so an observer must not call the pure virtual
// methods in answer to this. An implementor whose watchers still need its values announces the end
// in its own destructor, as ParamMsgMap does; the list is then empty by now.
generic_parameter::~generic_parameter() {
    NotifyAllAndDetach(NOTIFY_ENDING);
}

bool generic_parameter::can_be_automated() {
    return false;
}

bool generic_parameter::is_display_only() {
    return false;
}

// ParamMsgMap relies on -1 meaning no controller when it decides whether to restart the engine.
int generic_parameter::get_midi_controller() {
    return -1;
}

int generic_parameter::get_midi_nrpn() {
    return -1;
}

void generic_parameter::set_midi_controller(int) {}

void generic_parameter::set_midi_nrpn(int) {}

// A bool counts as set just for the exact text "1"; other texts, "true" included, read as 0.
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
            // An empty list would make the upper bound -1, below the lower one, which std::clamp
            // does not allow; std::max keeps the bounds in order.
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
            // With four items, 0.3 gives 1.2 and so index 1; 1.0 gives 4, which std::min brings
            // back to the last index, 3.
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

// The range matches get_normalised, where a double of 10 reads as 1. The largest factor, 32767 /
// 32767, gives 10.0.
void generic_parameter::randomise_genes(gp_array& genes) {
    if (get_datatype() != DT_DOUBLE) return;
    for (int i = 0; i < genes.get_length(); ++i)
        genes.set_double(i, platform::rand15() * (1.0 / 32767) * 10.0);
}

// The caller must be ready for null, which is the result while no factory is installed.
std::unique_ptr<gp_array> generic_parameter::create_gene_array(int length) {
    GeneArrayFactory* factory = get_gene_array_factory();
    return factory != nullptr ? factory->create(*this, length, get_datatype()) : nullptr;
}

} // namespace kv
