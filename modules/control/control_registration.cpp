#include "modules/control/control_registration.h"

#include "engine/ug_container.h"
#include "model/module_factory.h"
#include "modules/control/adder_midi.h"
#include "modules/control/patch_param_modules.h"

#include <memory>

namespace kv {

namespace {
// String-table ids of the menu names and groups.
constexpr int32_t str_unnamed = 474; // "Unnamed (not on menu)"
constexpr int32_t str_debug = 32829; // "Debug"
} // namespace

void register_control_modules(ModuleFactory& catalogue) {
    ug_container::set_patch_param_makers(&ug_patch_param_setter_create, &ug_patch_param_watcher_create);
    catalogue.RegisterModule(std::make_unique<Module_Info>("MIDI Adder2", "", str_unnamed, str_debug, nullptr,
                                                           &ug_adder_midi_create, MI_OBSOLETE, "", 74));
}

} // namespace kv
