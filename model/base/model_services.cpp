/*
 * Holds the process's one model record, built with null members on first call.
 */
#include "model/base/model_services.h"

namespace kv {

model_services& program_model_services() noexcept {
    static model_services record;
    return record;
}

} // namespace kv
