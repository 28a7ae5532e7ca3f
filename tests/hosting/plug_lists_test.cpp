#include <gtest/gtest.h>

#include "editors/module_families.h"
#include "engine/ug_base.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "modules/control/drum_trigger.h"
#include "modules/control/keyboard_modules.h"
#include "modules/control/midi_controllers.h"
#include "modules/control/midi_file_player.h"
#include "modules/control/midi_to_cv.h"
#include "modules/control/monitors.h"
#include "modules/control/obsolete_controls.h"
#include "modules/control/soundfont_player.h"
#include "modules/sound/envelope.h"
#include "modules/sound/freq_analyser.h"
#include "modules/sound/logic_complex.h"
#include "modules/sound/multistage_envelope.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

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

// Each plug a list appends is checked against its number as it goes, but a list that stops early
// (a loop bound out of step with the enum's stride, a plug left out at the end) would leave the
// last numbers pointing past the list. The last plug of each enum below ends its list exactly.
TEST(PlugListTest, AListEndsAtItsEnumsLastPlug) {
    struct last_plug_case {
        const char* module;
        std::function<std::unique_ptr<ug_base>()> make;
        int32_t last;
    };
    const std::vector<last_plug_case> cases = {
        {"eight-stage envelope", [] { return std::make_unique<ug_8_stage>(); }, ug_8_stage::plug_end_seg},
        {"multistage envelope", [] { return std::make_unique<ug_envelope_ms>(); },
         ug_envelope_ms::plug_ignore_program_change},
        {"frequency analyser", [] { return std::make_unique<ug_freq_anal>(); },
         ug_freq_anal::plug_frequency_scale},
        {"binary counter", [] { return std::make_unique<ug_logic_Bin_Count>(); },
         ug_logic_Bin_Count::plug_out0 + ug_logic_Bin_Count::output_bits - 1},
        {"decade counter", [] { return std::make_unique<ug_logic_decade>(); },
         ug_logic_decade::plug_out0 + ug_logic_decade::output_bits - 1},
        {"shift register", [] { return std::make_unique<ug_logic_shift>(); },
         ug_logic_shift::plug_out0 + ug_logic_shift::output_bits - 1},
        {"drum trigger", [] { return std::make_unique<ug_drum_trigger>(); }, ug_drum_trigger::plug_user4_vel},
        {"MIDI controllers", [] { return std::make_unique<ug_midi_controllers>(); },
         ug_midi_controllers::plug_controller + ug_midi_controllers::controller_count - 1},
        {"MIDI to CV", [] { return std::make_unique<ug_midi_to_cv>(); }, ug_midi_to_cv::plug_priority},
        {"keyboard", [] { return std::make_unique<ug_midi_keyboard>(); }, ug_midi_keyboard::plug_midi_out},
        {"patch select", [] { return std::make_unique<ug_patch_sel>(); }, ug_patch_sel::plug_midi_out},
        {"MIDI monitor", [] { return std::make_unique<ug_midi_monitor>(); }, ug_midi_monitor::plug_channel},
        {"MIDI file player", [] { return std::make_unique<ug_midi_player>(); },
         ug_midi_player::plug_loop_mode},
        {"sample player", [] { return std::make_unique<ug_sample_player>(); },
         ug_sample_player::plug_right_out},
        {"old switch", [] { return std::make_unique<ug_obs_USwitch_v1>(); },
         ug_obs_USwitch_v1::plug_output1 + ug_obs_USwitch_v1::way_count - 1},
        {"old two-way switch", [] { return std::make_unique<ug_obs_USwitch2_v1>(); },
         ug_obs_USwitch2_v1::plug_output},
    };
    for (const last_plug_case& c : cases) {
        SCOPED_TRACE(c.module);
        const std::unique_ptr<ug_base> module = c.make();
        InterfaceObjectArray plugs;
        ASSERT_NO_THROW(module->list_plugs(plugs));
        EXPECT_EQ(static_cast<int32_t>(plugs.size()), c.last + 1);
    }
}

// Every module type the program registers: its plug list agrees with its plug enum (listing it
// does not throw), and the new module voices clone from is of the module's own class, so a class
// derived from another module's class cannot silently clone as its base.
TEST(PlugListTest, EveryRegisteredModuleListsItsPlugsInEnumOrderAndClonesItsOwnClass) {
    register_all_modules();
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
