#include "engine/bridge/wave_registration.h"

#include "engine/ug_wave_modules.h"
#include "model/builtin_records.h"
#include "model/module_factory.h"

namespace kv {

void register_wave_modules(ModuleFactory& catalogue) {
    catalogue.SetFactories("Audio In", nullptr, engine_factory<ug_wave_in>());
    catalogue.SetFactories("Audio Out", nullptr, engine_factory<ug_wave_out>());
    const builtin_module_row rows[] = {{"Wave Player", engine_factory<ug_wave_player>()},
                                       {"Wave Recorder", engine_factory<ug_wave_recorder>()}};
    register_builtin_rows(catalogue, rows);
}

} // namespace kv
