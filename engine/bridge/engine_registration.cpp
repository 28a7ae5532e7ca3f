#include "engine/bridge/engine_registration.h"

#include "engine/ug_container.h"
#include "engine/ug_io_mod.h"
#include "model/builtin_records.h"
#include "model/module_factory.h"

namespace kv {

void register_engine_modules(ModuleFactory& catalogue) {
    // The built-in rows "Container" and "IO Mod" keep their editor factories.
    const struct {
        const char* id;
        EngineFactory factory;
    } rows[] = {{"Container", engine_factory<ug_container>()}, {"IO Mod", engine_factory<ug_io_mod>()}};
    for (const auto& row : rows)
        if (Module_Info* record = catalogue.FindModule(row.id))
            catalogue.SetFactories(row.id, record->GetEditorFactory(), row.factory);
    // The default document module edits both.
    const builtin_module_row io_rows[] = {{"Sound Out", engine_factory<ug_soundcard_out>()},
                                          {"Sound In", engine_factory<ug_soundcard_in>()}};
    for (const builtin_module_row& row : io_rows)
        if (!catalogue.SetFactories(row.id, nullptr, row.engine_factory))
            register_builtin_rows(catalogue, std::span(&row, 1), "Input/Output");
}

} // namespace kv
