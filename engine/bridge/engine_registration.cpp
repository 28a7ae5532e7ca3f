#include "engine/bridge/engine_registration.h"

#include "engine/ug_container.h"
#include "engine/ug_io_mod.h"
#include "model/module_factory.h"

#include <memory>

namespace kv {

namespace {

template <class T>
engine_module* new_engine_module() {
    return new T();
}

struct engine_record {
    const char* id;
    int32_t name_string_id;
    int32_t group_string_id;
    int32_t legacy_number;
    EngineFactory engine_factory;
};

constexpr const char* k_io_category = "Input/Output";
constexpr int32_t k_io_group_string = 323;

const engine_record k_records[] = {
    {"Sound Out", 515, k_io_group_string, 115, &new_engine_module<ug_soundcard_out>},
    {"Sound In", 516, k_io_group_string, 116, &new_engine_module<ug_soundcard_in>},
};

} // namespace

void register_engine_modules(ModuleFactory& catalogue) {
    // The built-in rows "Container" and "IO Mod" keep their editor factories.
    const struct {
        const char* id;
        EngineFactory factory;
    } rows[] = {{"Container", &new_engine_module<ug_container>}, {"IO Mod", &new_engine_module<ug_io_mod>}};
    for (const auto& row : rows)
        if (Module_Info* record = catalogue.FindModule(row.id))
            catalogue.SetFactories(row.id, record->GetEditorFactory(), row.factory);
    for (const engine_record& r : k_records) {
        // The default document module edits both.
        if (catalogue.SetFactories(r.id, nullptr, r.engine_factory)) continue;
        catalogue.RegisterModule(std::make_unique<Module_Info>(r.id, k_io_category, r.name_string_id,
                                                               r.group_string_id, nullptr, r.engine_factory,
                                                               MI_STRUCTURE_VIEW, "", r.legacy_number));
    }
}

} // namespace kv
