#include "hosting/vst_registration.h"

#include "hosting/vst_engine.h"

namespace kv {

void register_vst_modules(ModuleFactory& catalogue) {
    catalogue.SetFactories("VST Plugin", nullptr, engine_factory<ug_vst_plugin>());
}

} // namespace kv
