#include <gtest/gtest.h>

#include "engine/ug_base.h"
#include "hosting/builtin_registrations.h"
#include "model/module_factory.h"
#include "model/module_info.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace kv::test {
namespace {

// A module whose plug enum and plug list disagree: "Out" is listed first but numbered 1.
class plug_order_fixture final : public ug_module<plug_order_fixture> {
  public:
    enum : int32_t { plug_in = 0, plug_out = 1 };
    void list_plugs(InterfaceObjectArray& plugs) override {
        list_plug(plugs, plug_out, nullptr, "Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
        list_plug(plugs, plug_in, nullptr, "In", DR_IN, DT_FSAMPLE, "", "", 0, "", nullptr);
    }
};

// A module class, one derived from it that names itself, and one that forgets to.
class shared_fixture : public ug_module<shared_fixture> {};
class names_itself_fixture final : public ug_module<names_itself_fixture, shared_fixture> {};
class forgets_itself_fixture final : public shared_fixture {};

TEST(PlugListTest, ARegistrationRowRefusesAClassThatInheritsItsBasesFactory) {
    // Checked when the row is compiled: engine_factory<forgets_itself_fixture>() does not build.
    static_assert(is_own_module_class_v<shared_fixture>);
    static_assert(is_own_module_class_v<names_itself_fixture>);
    static_assert(!is_own_module_class_v<forgets_itself_fixture>);
    const std::unique_ptr<engine_module> made(engine_factory<names_itself_fixture>()());
    EXPECT_NE(dynamic_cast<names_itself_fixture*>(made.get()), nullptr);
}

TEST(PlugListTest, AListOutOfStepWithItsEnumIsRefusedNamingThePlug) {
    plug_order_fixture module;
    InterfaceObjectArray plugs;
    try {
        module.list_plugs(plugs);
        FAIL() << "the list was taken";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("\"Out\""), std::string::npos) << e.what();
    }
}

// Every module type the program registers: its plug list agrees with its plug enum (listing it
// does not throw), and the new module voices clone from is of the module's own class, so a class
// derived from another module's class cannot silently clone as its base.
TEST(PlugListTest, EveryRegisteredModuleListsItsPlugsInEnumOrderAndClonesItsOwnClass) {
    register_all_builtin_modules();
    int checked = 0;
    for (const auto& [id, record] : ModuleFactory::Instance().GetRecords()) {
        SCOPED_TRACE(id);
        std::unique_ptr<engine_module> made = record->CreateDspObject();
        auto* module = dynamic_cast<ug_base*>(made.get());
        if (module == nullptr) continue;
        InterfaceObjectArray plugs;
        EXPECT_NO_THROW(module->list_plugs(plugs));
        const std::unique_ptr<ug_base> twin = module->create_new();
        ASSERT_NE(twin, nullptr);
        const ug_base& original = *module;
        const ug_base& copy = *twin;
        EXPECT_EQ(typeid(copy), typeid(original)) << typeid(original).name();
        ++checked;
    }
    // Every built-in type with an engine class, so a registration that went missing shows here.
    EXPECT_GT(checked, 100);
}

} // namespace
} // namespace kv::test
