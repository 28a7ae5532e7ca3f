/*
 * Pairs four module names with the factories of their engine classes in one constexpr table, so no
 * row is built at run time, and hands the whole table to register_module_rows.
 */
#include "engine/bridge/wave_registration.h"

#include "engine/ug_wave_modules.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"

namespace kv {

void register_wave_modules(ModuleFactory& catalogue) {
    static constexpr module_row rows[] = {{"Audio In", engine_factory<ug_wave_in>()},
                                          {"Audio Out", engine_factory<ug_wave_out>()},
                                          {"Wave Player", engine_factory<ug_wave_player>()},
                                          {"Wave Recorder", engine_factory<ug_wave_recorder>()}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
