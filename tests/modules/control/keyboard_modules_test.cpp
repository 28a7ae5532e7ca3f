// MIDI made from other things: the on-screen keyboard's notifications, a gate with pitch and
// velocity voltages, and program changes that a patch selector follows and passes on, driven by
// a stand-in for its editor.

#include "modules/control/keyboard_modules.h"

#include "engine/engine_interfaces.h"
#include "engine/ug_container.h"
#include "platform/framework/audio_thread.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::keyboard_modules_test {
namespace {

using heard_midi = std::vector<std::pair<sample_time, int32_t>>;

// Records the MIDI words and program changes it receives, with their times.
class ug_midi_spy : public ug_base {
  public:
    ug_midi_spy() {
        set_sub_process(&ug_base::sub_process_idle);
        midi.reserve(32);
        programs.reserve(32);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_midi_spy>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(&in, "MIDI In", DR_IN, DT_MIDI, "", "", IO_NO_POLYPHONY, "", nullptr);
    }
    void handle_event(ug_event* e) noexcept override {
        if (e->kind == UET_MIDI) midi.emplace_back(e->time, static_cast<int32_t>(e->a));
        if (e->kind == UET_PROG_CHANGE) programs.emplace_back(e->time, static_cast<int32_t>(e->a));
        ug_base::handle_event(e);
    }
    midi_input in;
    heard_midi midi;
    heard_midi programs;
};

ug_midi_spy* add_spy(test::module_rig& rig, ug_base* from) {
    auto owned = std::make_unique<ug_midi_spy>();
    ug_midi_spy* spy = owned.get();
    test::make_plugs(*spy, rig.master());
    rig.container().add_module(std::move(owned));
    if (from) rig.connect(from, "MIDI Out", spy, "MIDI In");
    return spy;
}

TEST(KeyboardTest, KeysBecomeNotesOnTheChosenChannel) {
    test::module_rig rig(48000.0f, 32);
    ug_base* keyboard = rig.add("KeyBoard");
    rig.set(keyboard, "Channel", "0");
    ug_midi_spy* spy = add_spy(rig, keyboard);
    rig.at(100, [&] { rig.notify(keyboard, 3, 60); });
    rig.at(200, [&] { rig.notify(keyboard, 4, 60); });
    rig.at(300, [&] { rig.notify(keyboard, 3, 200); }); // only the low 7 bits name the key
    rig.run(400);
    EXPECT_EQ(spy->midi, (heard_midi{{100, 0x5A3C90}, {200, 0x403C80}, {300, 0x5A4890}}));
}

TEST(TriggerToMidiTest, TheGateSendsNotesFromThePitchAndVelocityVoltages) {
    const struct {
        const char* pitch;
        const char* velocity;
        const char* scale;
        const char* channel;
        int32_t note_on; // the word sent when the gate rises
    } cases[] = {
        {"5", "5", "0", "0", 0x3F4590},  {"5.04", "5", "0", "0", 0x3F4590}, {"5.05", "5", "0", "0", 0x3F4690},
        {"0", "5", "1", "0", 0x3F0090},  {"-1", "5", "1", "0", 0x3F0090},   {"10", "5", "1", "0", 0x3F7B90},
        {"5", "0", "0", "0", 0x014590},  {"5", "-3", "0", "0", 0x014590},   {"5", "10", "0", "0", 0x7F4590},
        {"5", "5", "0", "-1", 0x3F4590}, {"5", "5", "0", "3", 0x3F4593},    {"20", "5", "0", "0", 0x3F7F90},
    };
    for (const auto& c : cases) {
        test::module_rig rig(48000.0f, 32);
        ug_base* tm = rig.add("Trigger to MIDI");
        rig.set(tm, "Pitch", c.pitch);
        rig.set(tm, "Velocity", c.velocity);
        rig.set(tm, "Freq Scale", c.scale);
        rig.set(tm, "Channel", c.channel);
        auto* gate = rig.source(tm, "Gate", 0.0f);
        ug_midi_spy* spy = add_spy(rig, tm);
        rig.at(100, [gate] { gate->hold(0.5f); });
        rig.at(200, [gate] { gate->hold(0.0f); });
        rig.run(300);
        const int32_t note = (c.note_on >> 8) & 0x7F;
        const int32_t off = 0x400080 | (c.note_on & 0x0F) | (note << 8);
        EXPECT_EQ(spy->midi, (heard_midi{{100, c.note_on}, {200, off}})) << c.pitch << " V";
    }
}

TEST(TriggerToMidiTest, AGateStreamedWithinOneBlockSendsBothEdgesAtTheirSamples) {
    test::module_rig rig(48000.0f, 64);
    ug_base* tm = rig.add("Trigger to MIDI");
    auto* gate = rig.source(tm, "Gate", 0.0f);
    ug_midi_spy* spy = add_spy(rig, tm);
    rig.at(10, [gate] { gate->stream([](sample_time t) { return t >= 70 && t < 75 ? 0.3f : -0.1f; }); });
    rig.run(200);
    EXPECT_EQ(spy->midi, (heard_midi{{70, 0x3F4590}, {75, 0x404580}}));
}

// The editor side of a patch selector as the engine sees it: it sends the program in its
// notification, and reads the program back when a refresh arrives.
class patch_select_editor final : public editor_twin {
  public:
    explicit patch_select_editor(test::module_rig& rig, ug_patch_sel& engine) : rig_(rig), engine_(engine) {
        engine_.set_editor_module(this);
        engine_.start_at_program(current_patch);
    }
    int32_t get_handle() const noexcept override { return engine_.handle; }
    const std::string& get_title() const noexcept override { return title_; }
    std::atomic<bool>& refresh_pending() noexcept override { return pending_; }

    // The container's patch changed on the document side.
    void choose_patch(int32_t patch) {
        current_patch = patch;
        // As the scheduler delivers a notification: an event at the current sample.
        engine_.add_event(
            engine_.make_event(rig_.now(), UET_UI_NOTIFY, ug_patch_sel::notify_program, 0, patch), true);
    }
    // Handles a pending "refr".
    void refresh() {
        if (!pending_.exchange(false)) return;
        const int32_t program = engine_.current_program();
        if (program < 128) current_patch = program;
    }

    int32_t current_patch = 3;

  private:
    test::module_rig& rig_;
    ug_patch_sel& engine_;
    std::string title_ = "Patch Select";
    std::atomic<bool> pending_{false};
};

TEST(PatchSelectTest, ProgramChangesSwitchTheContainerOnceAndKeepTheEditorInStep) {
    test::module_rig rig(48000.0f, 32);
    auto* selector = dynamic_cast<ug_patch_sel*>(rig.add("Patch Select"));
    ASSERT_NE(selector, nullptr);
    rig.set(selector, "Channel", "-1");
    auto* midi = rig.midi_source(selector, "MIDI In");
    ug_midi_spy* out = add_spy(rig, selector);
    patch_select_editor editor(rig, *selector);

    rig.at(100, [midi] { midi->send(0xC5 | (5 << 8)); });
    rig.at(150, [midi] { midi->send(0xC2 | (5 << 8)); }); // the same program again
    rig.at(160, [midi] { midi->send(0x90 | (5 << 8) | (100 << 16)); });
    rig.run(200);
    EXPECT_EQ(out->midi, (heard_midi{{100, 0x05C0}})); // on its own channel ("All" sends on 1)
    EXPECT_EQ(out->programs, (heard_midi{{128, 5}}));  // at the end of the engine block
    editor.refresh();
    EXPECT_EQ(editor.current_patch, 5);

    rig.at(300, [&] { editor.choose_patch(9); });
    rig.run(200);
    EXPECT_EQ(out->midi.back(), (std::pair<sample_time, int32_t>{300, 0x09C0}));
    EXPECT_EQ(out->programs.back().second, 9);
}

// Programs 0 to 127 are patches, from the editor as from MIDI; another number changes nothing.
TEST(PatchSelectTest, TheEditorsChoiceIsTakenOnlyForAPatch) {
    const struct {
        int32_t chosen;
        bool taken;
    } cases[] = {{127, true}, {0, true}, {128, false}, {-1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        test::module_rig rig(48000.0f, 32);
        auto* selector = dynamic_cast<ug_patch_sel*>(rig.add("Patch Select"));
        ASSERT_NE(selector, nullptr);
        ug_midi_spy* out = add_spy(rig, selector);
        patch_select_editor editor(rig, *selector);
        rig.at(100, [&] { editor.choose_patch(c.chosen); });
        rig.run(200);
        EXPECT_EQ(selector->current_program(), c.taken ? c.chosen : 3);
        EXPECT_EQ(out->midi.size(), c.taken ? 1U : 0U);
    }
}

} // namespace
} // namespace kv::keyboard_modules_test
