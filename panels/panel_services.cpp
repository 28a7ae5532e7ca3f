/*
 * Keeps the one panels record, made at the first call and shared by all callers.
 */
#include "panels/panel_services.h"

namespace kv {

panel_services& program_panel_services() noexcept {
    static panel_services record;
    return record;
}

} // namespace kv
