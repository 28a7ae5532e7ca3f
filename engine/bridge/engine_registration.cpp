/*
 * Pairs four built-in module type names with factories for their engine classes and hands the
 * table to the catalogue in one call.
 */
#include "engine/bridge/engine_registration.h"

#include "engine/ug_container.h"
#include "engine/ug_io_mod.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"

namespace kv {

void register_engine_modules(ModuleFactory& catalogue) {
    // The default document module edits the sound card modules.
    static constexpr module_row rows[] = {{"Container", engine_factory<ug_container>()},
                                          {"IO Mod", engine_factory<ug_io_mod>()},
                                          {"Sound Out", engine_factory<ug_soundcard_out>()},
                                          {"Sound In", engine_factory<ug_soundcard_in>()}};
    // The rows have static storage, so they stay valid after this returns, even if the catalogue
    // keeps references to them.
    register_module_rows(catalogue, rows);
}

} // namespace kv
