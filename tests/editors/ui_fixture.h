#pragma once
// A document with one container, for the editor-side value modules: modules are placed as a
// user places them, their plugs' value holders reached by plug name, and "widgets" (free
// variables) stand where a panel control would be linked.

#include "editors/module_families.h"
#include "model/base/control.h"
#include "model/base/model_services.h"
#include "model/base/variable.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "platform/framework/user_services.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kv::test {

class ui_document {
  public:
    ui_document() {
        register_all_modules();
        register_document_classes();
        platform::set_user_services(&ui);
        program_model_services().documents = &host;
        EXPECT_TRUE(document.OnNewDocument());
        main = document.GetMainContainer();
    }
    ~ui_document() {
        program_model_services().documents = nullptr;
        platform::set_user_services(nullptr);
    }
    ui_document(const ui_document&) = delete;
    ui_document& operator=(const ui_document&) = delete;

    // A new module of the type in the main container (or the given one).
    CUG* add(const std::string& type, CContainer* into = nullptr) {
        std::unique_ptr<CDocOb> made(CDocOb::CreateModuleByName(type));
        EXPECT_NE(made, nullptr) << type;
        if (!made) return nullptr;
        auto* module = static_cast<CUG*>((into != nullptr ? into : main)->AddChild(std::move(made)));
        module->Initialise(false);
        return module;
    }

    platform::RecordingUserServices ui;
    quiet_host host;
    CKorvantisDocBase document;
    CContainer* main = nullptr;
};

// The plug of that name; the test fails when there is none.
inline CPlug2* plug_named(CUG* module, const std::string& name) {
    CPlug2* plug = module != nullptr ? module->FindPlug(name) : nullptr;
    EXPECT_NE(plug, nullptr) << name;
    return plug;
}

// The module's variable behind an input plug, typed; null (and a failure) when it is another type.
template <class T, class Meta>
variable_base<T, Meta>* input_of(CUG* module, const std::string& name) {
    CPlug2* plug = plug_named(module, name);
    auto* v = plug != nullptr ? dynamic_cast<variable_base<T, Meta>*>(plug->GetFeatureVariable()) : nullptr;
    EXPECT_NE(v, nullptr) << name;
    return v;
}

inline variable_base<bool, MetaData_none>* bool_in(CUG* m, const std::string& name) {
    return input_of<bool, MetaData_none>(m, name);
}
inline variable_base<int, MetaData_none>* int_in(CUG* m, const std::string& name) {
    return input_of<int, MetaData_none>(m, name);
}
inline variable_base<float, MetaData_float>* float_in(CUG* m, const std::string& name) {
    return input_of<float, MetaData_float>(m, name);
}
inline variable_base<short, MetaData_enum>* list_in(CUG* m, const std::string& name) {
    return input_of<short, MetaData_enum>(m, name);
}
inline variable_base<std::string, MetaData_filename>* text_in(CUG* m, const std::string& name) {
    return input_of<std::string, MetaData_filename>(m, name);
}

// A panel value a module's output can be linked to.
template <class T, class Meta>
struct widget : variable<T, Meta> {
    // Links the module's output plug to this value as a wire would.
    bool link(CUG* module, const std::string& output) {
        CPlug2* plug = plug_named(module, output);
        generic_control* control = plug != nullptr ? plug->GetFeatureControl() : nullptr;
        EXPECT_NE(control, nullptr) << output;
        return control != nullptr && control->attach_to(this);
    }
};
using bool_widget = widget<bool, MetaData_none>;
using int_widget = widget<int, MetaData_none>;
using float_widget = widget<float, MetaData_float>;
using list_widget = widget<short, MetaData_enum>;
using text_widget = widget<std::string, MetaData_filename>;

} // namespace kv::test
