#include "modules/control/control_registration.h"

#include "model/module_factory.h"
#include "modules/control/adder_midi.h"

#include <memory>

namespace kv {

namespace {
// String-table ids of the menu names and groups.
constexpr int32_t str_unnamed = 474; // "Unnamed (not on menu)"
constexpr int32_t str_debug = 32829; // "Debug"
} // namespace

void register_control_modules(ModuleFactory& catalogue) {
    catalogue.RegisterModule(std::make_unique<Module_Info>("MIDI Adder2", "", str_unnamed, str_debug, nullptr,
                                                           &ug_adder_midi_create, MI_OBSOLETE, "", 74));
}

} // namespace kv
