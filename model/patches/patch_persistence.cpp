/*
 * Class ids lead to factories through one shared map: adding fills it, and creating looks up the
 * id and has the factory found there make a new object.
 */
#include "model/patches/patch_persistence.h"

#include "common/app_services.h"
#include "model/base/model_services.h"

#include <utility>

namespace kv {

// --- Registry ------------------------------------------------------------------------------------

PersistanceRegister_base::map_type& PersistanceRegister_base::registry() {
    // Being local, the map exists before its first use even when another source file registers
    // during static initialisation.
    static map_type map;
    return map;
}

bool PersistanceRegister_base::add(int id, std::unique_ptr<PersistanceRegister_base> factory) {
    if (factory == nullptr) return false;
    // For a taken id try_emplace moves nothing, so the rejected factory is destroyed with the
    // parameter.
    return registry().try_emplace(id, std::move(factory)).second;
}

std::unique_ptr<persistent_object> PersistanceRegister_base::create(int id) {
    const map_type& map = registry();
    auto it = map.find(id);
    if (it == map.end()) return nullptr;
    return it->second->create();
}

patch_engine_link& get_patch_engine_link() {
    return installed_or_default(program_model_services().patch_engines);
}

} // namespace kv
