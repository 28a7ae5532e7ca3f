/*
 * Makes the document model ready for use by registering its stored classes and choosing the
 * default module editors. The catalogue hook runs the class registration first, then fills two
 * slots of the program's services record; nothing is kept here.
 */
#include "model/document/model_registration.h"

#include "model/base/model_services.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/legacy_view_objects.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"
#include "model/document/objects/ug.h"
#include "model/document/objects/ug_panel_rect.h"
#include "model/document/storage/ug_with_patches.h"
#include "platform/framework/runtime_class.h"

namespace kv {

// Classes are named one by one, so a new stored plug or wire class needs its own entry.
void register_module_classes() {
    register_doc_ob_classes();
    // A second registration of the same record is refused by the registry and changes nothing.
    for (const platform::RuntimeClass* cls :
         {&CUG::runtime_class, &CUG2::runtime_class, &CLine2::runtime_class, &CPlug2::runtime_class,
          &CPlugNameable::runtime_class, &CPlugIO2::runtime_class, &CPlugControled::runtime_class,
          &CPlugFeature::runtime_class, &CPlugFeature2::runtime_class, &CPlugFeature3::runtime_class,
          &CPlugFeature4::runtime_class, &CPlugGui::runtime_class})
        platform::RegisterRuntimeClass(*cls);
    register_ug_with_patches_class();
    register_legacy_view_classes();
}

// Adds nothing to the catalogue passed in.
void register_model_modules(ModuleFactory& /*catalogue*/) {
    register_module_classes();
    // Plain assignments: a repeated call also replaces any other factories installed in between.
    program_model_services().plain_editors = editor_factory<CUG>();
    program_model_services().panel_editors = editor_factory<CUG2>();
}

} // namespace kv
