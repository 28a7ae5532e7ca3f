/*
 * Registers the container's runtime classes, the base's before its own, and then gives the
 * catalogue one row that ties create_container to the "Container" record; the row's null engine
 * factory leaves the record's own in place.
 */
#include "model/document/container_registration.h"

#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "platform/framework/runtime_class.h"

namespace kv {

void register_container_classes() {
    register_ug_with_patches_class();
    platform::RegisterRuntimeClass(CContainer::runtime_class);
}

void register_container_module(ModuleFactory& catalogue) {
    register_container_classes();
    static constexpr module_row rows[] = {{"Container", nullptr, &create_container}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
