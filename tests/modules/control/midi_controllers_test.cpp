// Controllers to voltages, and the automator pair that maps controller messages onto panel
// controls and sends control changes back out as controller messages, byte for byte.

#include "common/helpers.h"
#include "modules/control/midi_automator.h"
#include "modules/control/midi_controllers.h"
#include "modules/control/obsolete_controls.h"
#include "modules/control/slider_controls.h"
#include "tests/modules/control/midi_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>

namespace kv {
namespace {

using test::heard_midi;
using test::midi_sink;

// Each message word holds the status in its low byte, then the two data bytes, so 0x4001B0 is
// controller 1 at 64 on the first channel. A controller reading is (coarse * 128 + fine) / 16256,
// where 16256 is 127 * 128. A coarse 127 alone therefore gives exactly 1.0, and a fine part on top
// of it goes slightly over.
TEST(MidiControllers, ScaleControllersPressureAndBendAndGlideOverASixtiethOfASecond) {
    struct row {
        const char* name;
        const char* type;    // the first "Type"
        const char* channel; // "Channel"
        std::vector<int32_t> midi;
        float controller, aftertouch, bender; // settled values (1.0 = 10 V)
    };
    // In the second row controller 7 gets 100, its partner 39 gets 16, then 7 gets 101. The fine
    // 16 survives the new coarse value, giving 101 * 128 + 16 = 12944. Controller 106 is 74 + 32
    // but adds nothing to 74. Bend is fourteen bits around 8192: 0 reads -1, 0x4000E3 reads 0, and
    // the top, 16383, reads 8191 / 8192.
    const std::vector<row> rows = {
        {"mod wheel at 64", "1", "-1", {0x4001B0}, 8192.0f / 16256.0f, 0.0f, 0.0f},
        {"fine partner sets the low bits and stays",
         "7",
         "-1",
         {0x6407B0, 0x1027B0, 0x6507B0},
         (101 * 128 + 16) / 16256.0f,
         0.0f,
         0.0f},
        {"controllers from 32 on have seven bits",
         "74",
         "-1",
         {0x404AB0, 0x7F6AB0},
         64 * 128 / 16256.0f,
         0.0f,
         0.0f},
        {"no controller chosen", "-1", "-1", {0x7F01B0, 0x7F00B0}, 0.0f, 0.0f, 0.0f},
        {"full scale of fourteen bits", "1", "-1", {0x7F01B0, 0x7F21B0}, 16383.0f / 16256.0f, 0.0f, 0.0f},
        {"pressure and bend", "1", "-1", {0x7FD0, 0x0000E0}, 0.0f, 1.0f, -1.0f},
        {"bend centre and top", "1", "-1", {0x7F7FE3, 0x4000E3}, 0.0f, 0.0f, 0.0f},
        {"bend top", "1", "-1", {0x7F7FE3}, 0.0f, 0.0f, 8191.0f / 8192.0f},
        {"other channels are not heard",
         "1",
         "2",
         {0x4001B0, 0x7FD1, 0x2001B2},
         32 * 128 / 16256.0f,
         0.0f,
         0.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test::module_rig rig(44100.0f, 64);
        ug_base* m = rig.add("Controllers");
        ASSERT_NE(m, nullptr);
        rig.set(m, "Type", r.type);
        rig.set(m, "Channel", r.channel);
        test::rig_midi_source* source = rig.midi_source(m, "MIDI In");
        test::rig_capture* controller = rig.capture(m, "Controller");
        test::rig_capture* aftertouch = rig.capture(m, "Aftertouch");
        test::rig_capture* bender = rig.capture(m, "Bender");
        // Messages stand 1000 samples apart, longer than the 735-sample glide (44100 / 60), so
        // each value settles before the next message arrives.
        for (size_t i = 0; i < r.midi.size(); ++i)
            rig.at(static_cast<sample_time>(100 + 1000 * i), [source, w = r.midi[i]] { source->send(w); });
        // The last message falls at 100 + 1000 * (n - 1), which leaves 1100 samples after it. The
        // final captured sample is then a settled value and not a point on the glide.
        const auto end = static_cast<int64_t>(100 + 1000 * r.midi.size() + 100);
        rig.run(end);
        EXPECT_FLOAT_EQ(controller->samples.back(), r.controller);
        EXPECT_FLOAT_EQ(aftertouch->samples.back(), r.aftertouch);
        EXPECT_FLOAT_EQ(bender->samples.back(), r.bender);
    }
}

// Documents keep the list text a plug offered, so each module must go on offering the spelling it
// always has, not merely the same items.
TEST(MidiControllers, EachControllerPlugOffersItsOwnSpellingOfTheList) {
    struct row {
        const char* name;
        // Builds a bare module without a rig, since the plug descriptions can be listed without a
        // running graph.
        std::function<std::unique_ptr<ug_base>()> make;
        int32_t plug;
        std::string list;
    };
    // The type plugs of the controllers module are numbered in a row from plug_type0, so the first
    // and the last are checked as the two ends of that range.
    const std::vector<row> rows = {
        {"slider", [] { return std::make_unique<ug_slider>(); }, ug_control::plug_midi_controller_id,
         midi_controller_id_list()},
        {"obsolete push button", [] { return std::make_unique<ug_obs_UPushButton>(); },
         ug_obs_UPushButton::plug_midi_controller_id, midi_controller_id_list()},
        {"controllers, first type", [] { return std::make_unique<ug_midi_controllers>(); },
         ug_midi_controllers::plug_type0, midi_controller_list_text()},
        {"controllers, last type", [] { return std::make_unique<ug_midi_controllers>(); },
         ug_midi_controllers::plug_type0 + ug_midi_controllers::controller_count - 1,
         midi_controller_list_text()},
    };
    for (const auto& r : rows) {
        InterfaceObjectArray plugs;
        // The module is a temporary that is destroyed at the end of this statement. After it, only
        // the number of plugs and their list text are read.
        r.make()->list_plugs(plugs);
        // Guards the index on the next line. A failure here ends the whole test, so the rows after
        // it are not tried.
        ASSERT_GT(plugs.size(), static_cast<size_t>(r.plug)) << r.name;
        EXPECT_EQ(plugs[static_cast<size_t>(r.plug)].get_metadata(), r.list) << r.name;
    }
}

// The glide moves by 1/735 per sample and takes its first step on the message's own sample. Sample
// 100 + n therefore holds (n + 1) / 735: n = 366 gives 367 / 735, about 0.499, n = 733 is one step
// short, and n = 734 lands on the target. Type and Channel are left at their defaults, which must
// let controller 1 on the first channel through.
TEST(MidiControllers, AChangeGlidesLinearlyOver735SamplesAt44100) {
    test::module_rig rig(44100.0f, 64);
    ug_base* m = rig.add("Controllers");
    test::rig_midi_source* source = rig.midi_source(m, "MIDI In");
    test::rig_capture* out = rig.capture(m, "Controller");
    rig.at(100, [source] { source->send(0x7F01B0); });
    rig.run(2000);
    const std::vector<float>& s = out->samples;
    EXPECT_EQ(s[99], 0.0f);
    EXPECT_NEAR(s[100], 1.0f / 735.0f, 1e-6f);
    EXPECT_NEAR(s[100 + 366], 0.5f, 0.001f);
    EXPECT_LT(s[100 + 733], 1.0f);
    // Compared exactly: the glide has to end on the target itself, with no rounding left over from
    // 735 additions.
    EXPECT_EQ(s[100 + 734], 1.0f);
    EXPECT_EQ(s[1999], 1.0f);
}

// A panel control as the container sees it: it is filed under a controller and hears events.
class test_control final : public ug_base, public controller_client {
  public:
    // Room is reserved up front because handle_event is noexcept and records while the graph runs.
    // It stops recording at this capacity, so the vector does not grow there.
    test_control() { heard.reserve(64); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<test_control>(); }
    // With no plugs to connect, the control can be reached only through its registration with the
    // container.
    void list_plugs(InterfaceObjectArray&) override {}
    void handle_event(ug_event* e) noexcept override {
        if (e->kind == UET_CONTROLLER && heard.size() < heard.capacity())
            heard.emplace_back(static_cast<int32_t>(e->a),
                               std::bit_cast<float>(static_cast<uint32_t>(e->value)));
        else
            ug_base::handle_event(e);
    }
    int32_t get_midi_controller() const noexcept override { return controller; }
    int32_t get_midi_parameter_number() const noexcept override { return parameter; }
    float get_normalised_value() const noexcept override { return value; }

    int32_t controller = -1;
    int32_t parameter = 0;
    float value = 0.0f;
    // Controller number and normalised value of each event, in order of arrival. The value travels
    // in the event as the bit pattern of a float.
    std::vector<std::pair<int32_t, float>> heard;
};

std::unique_ptr<engine_module> make_test_control() {
    return std::make_unique<test_control>();
}

// Adds a listening control to the rig's container. Its fields are filled in before
// register_controller, so that the getters already answer with the caller's numbers when the
// container receives it, and not with the defaults -1 and 0.
test_control* add_control(test::module_rig& rig, int32_t controller, int32_t parameter, float value = 0.0f) {
    test::register_catalogue();
    // The factory is shared by all tests in the process, so the type is registered only the first
    // time.
    if (!ModuleFactory::Instance().FindModule("Test Control"))
        ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(
            "Test Control", "", -1, -1, nullptr, &make_test_control, MI_STRUCTURE_VIEW, "", -1));
    auto* c = dynamic_cast<test_control*>(rig.add("Test Control"));
    c->controller = controller;
    c->parameter = parameter;
    c->value = value;
    rig.container().register_controller(c);
    return c;
}

// A parameter number is chosen by two messages, 101 and 100 for an RPN or 99 and 98 for an NRPN,
// and data entry on 6 then goes to it. NRPN 133 is 1 * 128 + 5. The control is filed under 101 or
// 99 but hears the event as controller 6.
TEST(MidiAutomator, ControllerMessagesReachTheControlsFiledUnderThem) {
    // The pairs in heard are compared with exact float equality, so the expected values are
    // written as a product with this constant; another way of scaling could differ in the last
    // bit.
    constexpr float k = 6.151574780233204e-05f; // 1 / 16256
    struct row {
        const char* name;
        std::vector<int32_t> midi;
        int32_t controller, parameter; // of the control listening
        std::vector<std::pair<int32_t, float>> heard;
    };
    const std::vector<row> rows = {
        {"volume", {0x6407B0}, 7, 0, {{7, 12800 * k}}},
        {"the fine partner goes to controls of 39", {0x6407B0, 0x1027B0}, 39, 0, {{39, 12816 * k}}},
        {"the coarse controller is not touched by its partner", {0x6407B0, 0x1027B0}, 7, 0, {{7, 12800 * k}}},
        {"RPN 0 through data entry", {0x0065B0, 0x0064B0, 0x0206B0}, 101, 0, {{6, 256 * k}}},
        {"another RPN does not hear it", {0x0065B0, 0x0164B0, 0x0206B0}, 101, 0, {}},
        {"NRPN 133", {0x0163B0, 0x0562B0, 0x4006B0}, 99, 133, {{6, 8192 * k}}},
        {"above 63 only seven bits", {0x7F4AB0}, 74, 0, {{74, 16256 * k}}},
        {"other messages are ignored", {0x7F0790, 0x05C0}, 7, 0, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test::module_rig rig(44100.0f, 64);
        ug_base* automator = rig.add("MIDI Automator");
        ASSERT_NE(automator, nullptr);
        test_control* control = add_control(rig, r.controller, r.parameter);
        test::rig_midi_source* source = rig.midi_source(automator, "MIDI In");
        for (size_t i = 0; i < r.midi.size(); ++i)
            rig.at(static_cast<sample_time>(10 + i), [source, w = r.midi[i]] { source->send(w); });
        rig.run(200);
        EXPECT_EQ(control->heard, r.heard);
    }
}

// The selection switches back and forth to show that each number keeps its own value. RPN 0 gets
// coarse 2 (256), NRPN 133 gets coarse 64 (8192), then RPN 0 is chosen again and fine 5 makes 261.
TEST(MidiAutomator, DataEntryIsKeptPerParameterNumber) {
    test::module_rig rig(44100.0f, 64);
    auto* automator = dynamic_cast<ug_midi_automator*>(rig.add("MIDI Automator"));
    test::rig_midi_source* source = rig.midi_source(automator, "MIDI In");
    // Last, NRPN 1/2 takes its fine part (69, the top bit of seven set) before its coarse part.
    const std::vector<int32_t> midi = {0x0065B0, 0x0064B0, 0x0206B0, 0x0163B0, 0x0562B0, 0x4006B0, 0x0065B0,
                                       0x0064B0, 0x0526B0, 0x0163B0, 0x0262B0, 0x4526B0, 0x0306B0};
    for (size_t i = 0; i < midi.size(); ++i)
        rig.at(static_cast<sample_time>(10 + i), [source, w = midi[i]] { source->send(w); });
    rig.run(100);
    // RPN numbers are looked up with 0x4000 added, just above the fourteen-bit range, so RPN 0 and
    // NRPN 0 stay apart. A number that received no data reads -1, as 7 does below.
    EXPECT_EQ(automator->data_entry(0x4000), 256 + 5); // RPN 0, fine part added after the NRPN
    EXPECT_EQ(automator->data_entry(133), 8192);
    EXPECT_EQ(automator->data_entry(130), 3 * 128 + 69) << "the coarse part keeps the fine part";
    EXPECT_EQ(automator->data_entry(7), -1);
}

// An automator and its output module joined in one rig, with a sink recording what the output
// sends. The rig's member initialiser runs before the constructor body, so modules can be added
// there.
struct automation_rig {
    automation_rig() {
        automator = dynamic_cast<ug_midi_automator*>(rig.add("MIDI Automator"));
        out = dynamic_cast<ug_midi_automator_out*>(rig.add("MIDI Automator Output"));
        // The output works with the settings of this automator: the tests set Channel and "Send
        // All On Patch Change" on the automator, not on the output.
        out->set_automator(automator);
        sink = test::add_midi_sink(rig, out, "MIDI Out");
    }
    // Drops the times, so the tests compare only the words and their order.
    std::vector<int32_t> sent() const {
        std::vector<int32_t> words;
        for (const heard_midi& h : sink->heard) words.push_back(h.midi);
        return words;
    }
    test::module_rig rig{44100.0f, 64};
    ug_midi_automator* automator = nullptr;
    ug_midi_automator_out* out = nullptr;
    midi_sink* sink = nullptr;
};

// send_controller takes its value as the bit pattern of a float, while send_control_value takes
// the float itself.
int32_t bits(float x) {
    return std::bit_cast<int32_t>(x);
}

// The value is scaled by 16256 and split into seven-bit halves. 0.5 gives 8128 = 63 * 128 + 64,
// sent as 0x3F and 0x40; 0.25 gives 4064 = 31 * 128 + 96, sent as 0x1F and 0x60. For an RPN or
// NRPN the two selecting messages must come before the data on 6 and 38. Channel "2" counts from
// zero, hence B2.
TEST(MidiAutomatorOutput, SendsControllerPairsAndParameterNumbersByteForByte) {
    struct row {
        const char* name;
        const char* channel;
        int32_t controller, parameter;
        float value;
        std::vector<int32_t> sent;
    };
    const std::vector<row> rows = {
        {"volume full on channel All", "-1", 7, 0, 1.0f, {0x7F07B0, 0x0027B0}},
        {"RPN 0 at a half", "-1", 101, 0, 0.5f, {0x0065B0, 0x0064B0, 0x3F06B0, 0x4026B0}},
        {"NRPN 133 on channel 3", "2", 99, 133, 0.25f, {0x0163B2, 0x0562B2, 0x1F06B2, 0x6026B2}},
        {"no fine partner above 31", "-1", 74, 0, 0.5f, {0x3F4AB0}},
        {"no controller", "-1", -1, 0, 0.5f, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        automation_rig a;
        a.rig.set(a.automator, "Channel", r.channel);
        a.rig.at(50, [&] { a.out->send_controller(a.rig.now(), r.controller, r.parameter, bits(r.value)); });
        a.rig.run(100);
        EXPECT_EQ(a.sent(), r.sent);
    }
}

// The times given are ahead of the current sample 50. Once 60 has been used, 55 would run
// backwards and is dropped, while a second 60 is allowed.
TEST(MidiAutomatorOutput, NeverSendsIntoThePastAndFollowsThePatchChangeSetting) {
    for (const bool send_all : {false, true}) {
        SCOPED_TRACE(send_all);
        automation_rig a;
        a.rig.set(a.automator, "Send All On Patch Change", send_all ? "1" : "0");
        a.rig.at(50, [&] {
            a.out->send_controller(60, 7, 0, bits(1.0f));
            a.out->send_controller(55, 8, 0, bits(1.0f)); // earlier than the last: dropped
            a.out->send_controller(60, 9, 0, bits(0.0f)); // the same time: sent
        });
        // Runs after sample 60, so these sends are not dropped for being earlier than the last
        // one. Only the one flagged as a patch change depends on the setting, and packed_none
        // sends nothing in either case.
        a.rig.at(70, [&] {
            a.out->send_control_value(0.5f, pack_controller(2, 10), true);  // from a patch change
            a.out->send_control_value(0.5f, pack_controller(2, 11), false); // a single movement
            a.out->send_control_value(0.5f, packed_none, false);
        });
        a.rig.run(100);
        std::vector<int32_t> want = {0x7F07B0, 0x0027B0, 0x0009B0, 0x0029B0};
        // Controller 10 and its partner 42 belong between the two groups, because the patch-change
        // call was made before the single movement.
        if (send_all) want.insert(want.end(), {0x3F0AB0, 0x402AB0});
        want.insert(want.end(), {0x3F0BB0, 0x402BB0});
        EXPECT_EQ(a.sent(), want);
    }
}

} // namespace
} // namespace kv
