#include "hosting/vst_registration.h"

#include "engine/engine_services.h"
#include "hosting/plugin_record.h"
#include "hosting/vst_engine.h"
#include "hosting/vst_plugin_module.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"

namespace kv {

void register_vst_modules(ModuleFactory& catalogue) {
    static constexpr module_row rows[] = {
        {"VST Plugin", engine_factory<ug_vst_plugin>(), editor_factory<Ctl_VST_Plugin>()}};
    register_module_rows(catalogue, rows);
    register_vst_module_class();
    program_model_services().hosted_plugin_files = &set_vst_plugin_file;
    // A plug-in, hosted or a module one, that the engine mutes for writing outside its buffers is
    // skipped from the next start, as one that crashed the run would be.
    program_engine_services().refuse_plugin = [](const std::string& library, const std::string& reason) {
        refuse_plugin(library, reason);
    };
}

} // namespace kv
