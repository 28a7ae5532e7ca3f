#include "modules/control/control_registration.h"

#include "engine/ug_container.h"
#include "model/module_factory.h"
#include "modules/control/adder_midi.h"
#include "modules/control/patch_param_modules.h"
#include "modules/control/slider_controls.h"

#include <memory>

namespace kv {

namespace {
// String-table ids of the menu names and groups.
constexpr int32_t str_unnamed = 474;    // "Unnamed (not on menu)"
constexpr int32_t str_debug = 32829;    // "Debug"
constexpr int32_t str_controls = 32828; // "Controls"
} // namespace

void register_control_modules(ModuleFactory& catalogue) {
    ug_container::set_patch_param_makers(&ug_patch_param_setter_create, &ug_patch_param_watcher_create);
    catalogue.RegisterModule(std::make_unique<Module_Info>("MIDI Adder2", "", str_unnamed, str_debug, nullptr,
                                                           &ug_adder_midi_create, MI_OBSOLETE, "", 74));

    // Panel controls. Their document twins, which keep the per-patch values, belong to the module
    // editors, which give these rows their editor factories when they register.
    catalogue.SetFactories("Slider", nullptr, &ug_slider_create);
    catalogue.SetFactories("List Entry", nullptr, &ug_combobox_create);
    catalogue.SetFactories("Text Entry", nullptr, &ug_text_entry_create);
    catalogue.RegisterModule(std::make_unique<Module_Info>(
        "Fixed Values", "", 462, str_controls, nullptr, &ug_fixed_values_create, MI_STRUCTURE_VIEW,
        "Provides a fixed voltage source, handy if you need a control voltage that won't appear on the "
        "control "
        "panel.",
        62));
}

} // namespace kv
