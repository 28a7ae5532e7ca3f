/*
 * Keeps one services record and hands every caller the same reference.
 */
#include "engine/engine_services.h"

namespace kv {

engine_services& program_engine_services() noexcept {
    // Its pointers stay null until a registration sets them.
    static engine_services record;
    return record;
}

} // namespace kv
