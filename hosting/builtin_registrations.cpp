#include "hosting/builtin_registrations.h"

#include "engine/wave_registration.h"
#include "model/model_registration.h"

namespace kv {

std::span<const module_registration> builtin_registrations() {
    static constexpr module_registration list[] = {
        &register_model_modules,
        &register_wave_modules,
    };
    return list;
}

void register_all_builtin_modules() {
    register_builtin_modules(builtin_registrations());
}

} // namespace kv
