/*
 * Looks up the engine link in the services record on each call, caching nothing.
 */
#include "model/document/objects/engine_link.h"

#include "common/app_services.h"
#include "model/base/model_services.h"

namespace kv {

engine_link& get_engine_link() {
    return installed_or_default(program_model_services().engine_twins);
}

} // namespace kv
