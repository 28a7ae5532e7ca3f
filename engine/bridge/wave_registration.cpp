#include "engine/bridge/wave_registration.h"

#include "engine/ug_wave_modules.h"
#include "model/builtin_records.h"
#include "model/module_factory.h"

namespace kv {

void register_wave_modules(ModuleFactory& catalogue) {
    catalogue.SetFactories("Audio In", nullptr, &ug_wave_in::create);
    catalogue.SetFactories("Audio Out", nullptr, &ug_wave_out::create);
    const builtin_module_row rows[] = {{"Wave Player", &ug_wave_player::create},
                                       {"Wave Recorder", &ug_wave_recorder::create}};
    register_builtin_rows(catalogue, rows);
}

} // namespace kv
