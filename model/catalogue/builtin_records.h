#pragma once
// The one table of the built-in module types: id, menu texts, group, flags, legacy number,
// category, description and, for the types whose plugs are not listed by an engine object, the
// plug table of each, written down once; and the one function that makes a catalogue record of a
// row.
//
// The table starts with the oldest block (legacy numbers 1 to 44, number 10 retired), which every
// catalogue holds from its construction because documents name those types by number alone. The
// other records join the catalogue when their subsystem registers them, or at the end of start-up
// (register_remaining_builtin_modules, model/catalogue/module_factory.h). A record whose plugs an
// engine object lists keeps the MI_ENGINE_PLUG_LIST flag, so a later registration row can still
// give it an engine factory and the plug list follows.
//
// GUI thread, start-up only.

#include <cstdint>
#include <memory>
#include <span>

#include "common/interface_object.h"
#include "model/catalogue/module_info.h"

namespace kv {

// Where a record's plugs come from.
enum class plug_source : uint8_t {
    engine_object, // listed by a temporary object of the engine factory (MI_ENGINE_PLUG_LIST)
    table,         // the row's plug table; the flags are taken as given
    panel_table,   // the row's plug table as the GUI plugs of a Module_Info2 record
};

// One row of the built-in table.
struct builtin_static_record {
    const char* id;
    int32_t name_string_id; // 0: the id is the menu text
    int32_t group_string_id;
    int32_t flags;         // without MI_ENGINE_PLUG_LIST, which records of engine_object plugs add
    int32_t legacy_number; // stored in old documents; -1 for none
    const char* category = "";
    const char* description = "";
    plug_source plugs_from = plug_source::engine_object;
    std::span<const plug_table_entry> plugs = {};
};

// The whole table, the oldest block first, then by legacy number (-1 last).
std::span<const builtin_static_record> builtin_records();
// The oldest block, which every new catalogue starts with.
std::span<const builtin_static_record> oldest_builtin_records();
// The records after the oldest block.
std::span<const builtin_static_record> builtin_static_records();
// The table row of the id; null when the table has none.
const builtin_static_record* find_builtin_record(const char* id);

// The catalogue record of a row, without factories; the plugs of an engine_object row follow the
// engine factory its subsystem registers.
std::unique_ptr<Module_Info> make_builtin_record(const builtin_static_record& row);

} // namespace kv
