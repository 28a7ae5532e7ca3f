#pragma once
// The one table of the built-in module types: id, menu texts, group, flags, legacy number,
// category and description of each, written down once; and the one kind of registration row by
// which a subsystem gives a type the factories of the classes it builds.
//
// The table starts with the oldest block (legacy numbers 1 to 44, number 10 retired), which every
// catalogue holds from its construction because documents name those types by number alone. The
// other records join the catalogue when their subsystem registers them, or at the end of start-up
// (register_remaining_builtin_modules). A record without an engine factory keeps the
// MI_ENGINE_PLUG_LIST flag, so a later registration row can still give it one and the plug list
// follows.
//
// GUI thread, start-up only.

#include <cstdint>
#include <memory>
#include <span>

#include "model/catalogue/module_info.h"

namespace kv {

class ModuleFactory;

// One row of the built-in table.
struct builtin_static_record {
    const char* id;
    int32_t name_string_id; // 0: the id is the menu text
    int32_t group_string_id;
    int32_t flags;         // without MI_ENGINE_PLUG_LIST, which the record constructor adds
    int32_t legacy_number; // stored in old documents; -1 for none
    const char* category = "";
    const char* description = "";
};

// The whole table, the oldest block first, then by legacy number (-1 last).
std::span<const builtin_static_record> builtin_records();
// The oldest block (43 records), which every new catalogue starts with.
std::span<const builtin_static_record> oldest_builtin_records();
// The records after the oldest block (97 records).
std::span<const builtin_static_record> builtin_static_records();
// The table row of the id; null when the table has none.
const builtin_static_record* find_builtin_record(const char* id);

// The editor factory of document module class T (made from its record).
template <class T>
std::unique_ptr<CUG> make_editor_module(Module_Info* record) {
    return std::make_unique<T>(record);
}
template <class T>
constexpr EditorFactory editor_factory() {
    return &make_editor_module<T>;
}

// A subsystem's registration of one module type: the record of the id and the factories of the
// classes the subsystem builds for it. A null factory leaves the one the record has, so the
// subsystems that build a type's engine twin and its document twin register it independently, in
// any order.
struct module_row {
    const char* id;
    EngineFactory engine_factory = nullptr;
    EditorFactory editor_factory = nullptr;
};

// Registers each row: the catalogue's record of the id gets the row's factories; an id the
// catalogue does not hold yet gets its record from the built-in table first. An id in neither is a
// mistake in the program's tables: std::logic_error names it.
void register_module_rows(ModuleFactory& catalogue, std::span<const module_row> rows);

// Adds the table and descriptor records whose ids the catalogue does not hold yet. Has the
// signature of a catalogue registration function (module_registration).
void register_remaining_builtin_modules(ModuleFactory& catalogue);

} // namespace kv
