/*
 * Holds the editors' one record, a function-local static built on first use.
 */
#include "editors/editor_services.h"

namespace kv {

editor_services& program_editor_services() noexcept {
    static editor_services record;
    return record;
}

} // namespace kv
