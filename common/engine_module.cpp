/*
 * Makes an engine module through the services record's maker; null when no maker is set.
 */
#include "common/engine_module.h"

#include "common/app_services.h"

namespace kv {

std::unique_ptr<engine_module> make_engine_module(const std::string& id) {
    const engine_module_maker maker = program_services().engine_modules;
    return maker != nullptr ? maker(id) : nullptr;
}

} // namespace kv
