#pragma once
// The static records of the built-in set (menu texts, group, flags and legacy number of each
// type), and the descriptor records of types whose classes no subsystem builds yet.
//
// A subsystem that builds a module registers it from its static record (register_builtin_rows),
// adding the engine factory and description; the last registration function at start-up adds
// records for the ids the catalogue does not hold yet. A record added there without an engine
// factory keeps the MI_ENGINE_PLUG_LIST flag, so the module's subsystem can later hand it the
// engine factory (ModuleFactory::SetFactories) and the plug list follows.
//
// GUI thread, start-up only.

#include <cstdint>
#include <span>

#include "model/module_info.h"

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

// A subsystem's row of a built-in module type it builds: the record takes its menu texts, flags
// and legacy number from the static record of the id, so they are written down once.
struct builtin_module_row {
    const char* id;
    EngineFactory engine_factory;
    const char* description = "";
    EditorFactory editor_factory = nullptr;
};

// Registers one record per row, in the given category. A row whose id has no static record is a
// mistake in the program's tables: std::logic_error names it.
void register_builtin_rows(ModuleFactory& catalogue, std::span<const builtin_module_row> rows,
                           const char* category = "");

// Adds the static and descriptor records whose ids the catalogue does not hold yet. Has the
// signature of a catalogue registration function (module_registration).
void register_remaining_builtin_modules(ModuleFactory& catalogue);

} // namespace kv
