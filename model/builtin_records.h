#pragma once
// The rest of the built-in catalogue: the static and descriptor records of module types whose
// classes no subsystem has registered yet, so that every document naming a built-in type opens
// with that type's record (its name, group, flags and legacy number).
//
// It runs as the last registration function at start-up and adds only ids the catalogue does
// not hold: a subsystem that builds a module registers the module's own record first, with its
// engine factory and its plug list, and this pass leaves that record alone. A record added here
// without an engine factory keeps the MI_ENGINE_PLUG_LIST flag, so the module's subsystem can
// later hand it the engine factory (ModuleFactory::SetFactories) and the plug list follows.
//
// GUI thread, start-up only.

#include <cstdint>
#include <span>

namespace kv {

class ModuleFactory;

// One static registration of the built-in set, as the catalogue offers it.
struct builtin_static_record {
    const char* id;
    int32_t name_string_id;
    int32_t group_string_id;
    int32_t flags; // without MI_ENGINE_PLUG_LIST, which the record constructor adds
    int32_t legacy_number;
};

// Every static registration of the built-in set (97 records), sorted by legacy number.
std::span<const builtin_static_record> builtin_static_records();

// Adds the static and descriptor records whose ids the catalogue does not hold yet. Has the
// signature of a catalogue registration function (module_registration).
void register_remaining_builtin_modules(ModuleFactory& catalogue);

} // namespace kv
