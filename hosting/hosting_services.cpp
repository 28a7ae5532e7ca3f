/*
 * Keeps the one hosting record, constructed when first asked for.
 */
#include "hosting/hosting_services.h"

namespace kv {

hosting_services& program_hosting_services() noexcept {
    static hosting_services record;
    return record;
}

} // namespace kv
