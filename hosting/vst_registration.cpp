#include "hosting/vst_registration.h"

#include "hosting/vst_engine.h"
#include "hosting/vst_plugin_module.h"
#include "model/container.h"
#include "model/model_services.h"

namespace kv {

namespace {
CUG* create_vst_plugin(Module_Info* record) {
    return new Ctl_VST_Plugin(record);
}
} // namespace

void register_vst_modules(ModuleFactory& catalogue) {
    catalogue.SetFactories("VST Plugin", &create_vst_plugin, engine_factory<ug_vst_plugin>());
    register_vst_module_class();
    program_model_services().hosted_plugin_files = &set_vst_plugin_file;
}

} // namespace kv
