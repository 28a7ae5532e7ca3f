// The genetic programmer's listeners: the test note the trigger plays, the order of captures in
// both modes, waiting for the clone to fall silent, and the band values of a capture, checked
// against numpy. A stand-in editor takes each capture on "refr", scores it and asks for the next.

#include "modules/sound/genprog.h"

#include "engine/engine_interfaces.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "modules/sound/sound_registration.h"
#include "platform/framework/audio_thread.h"
#include "protocol/message_stream.h"
#include "support/temp_dir.h"
#include "tools/host_harness.h"
#include "tools/module_rig.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::genprog_test {
namespace {

using heard_midi = std::vector<std::pair<sample_time, int32_t>>;
using kind = ug_genprog::capture_kind;
using generator = std::function<float(sample_time)>;

constexpr int32_t note_on = 0x90 | 38 << 8 | 100 << 16;
constexpr int32_t note_off = 0x80 | 38 << 8 | 65 << 16;
constexpr sample_time capture_length = sample_time{ug_genprog::frame_count} * ug_genprog::hop; // 51200

// Records the MIDI words it receives, with their times.
class ug_midi_spy : public ug_base {
  public:
    ug_midi_spy() { set_sub_process(&ug_base::sub_process_idle); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_midi_spy>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(&in, "MIDI In", DR_IN, DT_MIDI, "", "", IO_NO_POLYPHONY, "", nullptr);
    }
    void handle_event(ug_event* e) noexcept override {
        const platform::audio_thread_exemption recording;
        if (e->kind == UET_MIDI) midi.emplace_back(e->time, static_cast<int32_t>(e->a));
        ug_base::handle_event(e);
    }
    midi_input in;
    heard_midi midi;
};

// The editor side as the engine sees it: on "refr" it copies the engine's capture, scores a
// clone's against the reference and, in Program mode, asks for the next test at once.
class genprog_editor final : public editor_twin {
  public:
    genprog_editor(test::module_rig& rig, ug_genprog& engine, bool program_mode)
        : rig_(rig), engine_(engine), program_mode_(program_mode) {
        engine_.set_editor_module(this);
    }
    int32_t get_handle() const noexcept override { return engine_.handle; }
    const std::string& get_title() const noexcept override { return title_; }
    std::atomic<bool>& refresh_pending() noexcept override { return pending_; }

    // Handles the refreshes the engine queued for this editor.
    void pump() {
        for (const auto& [handle, id] : rig_.host().take_messages())
            if (handle == engine_.handle && id == msg_refr) refresh();
    }

    std::vector<float> current = std::vector<float>(ug_genprog::value_count);
    std::vector<float> reference = std::vector<float>(ug_genprog::value_count);
    std::vector<kind> kinds;
    std::vector<double> scores;
    std::vector<sample_time> asked_at; // when code 3 went to the engine

  private:
    void refresh() {
        pending_.store(false);
        const kind k = engine_.take_capture(std::span<float, ug_genprog::value_count>(current),
                                            std::span<float, ug_genprog::value_count>(reference));
        if (k == kind::none) return;
        kinds.push_back(k);
        if (k != kind::clone) return;
        double sum = 0.0;
        for (size_t i = 0; i < current.size(); ++i) sum += std::fabs(current[i] - reference[i]);
        scores.push_back(-sum * 0.0000390625);
        if (!program_mode_) return;
        asked_at.push_back(rig_.now());
        rig_.notify(&engine_, 3, 0);
    }

    test::module_rig& rig_;
    ug_genprog& engine_;
    bool program_mode_;
    std::string title_ = "GenProg";
    std::atomic<bool> pending_{false};
};

float sine(double hz, float amplitude, sample_time t, double rate = 44100.0) {
    return amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(t) / rate));
}

// A programmer, its trigger with a spy on each output, and two signal sources standing in for
// the synths. The editor is pumped every 512 samples, as a GUI would be between repaints.
struct genprog_patch {
    genprog_patch(bool with_trigger, int mode, generator original_signal, generator clone_signal) {
        gp = dynamic_cast<ug_genprog*>(rig.add("GenProg"));
        EXPECT_NE(gp, nullptr);
        rig.set(gp, "Mode", std::to_string(mode));
        if (with_trigger) {
            ug_base* trigger = rig.add("GenProg Trigger");
            to_original = add_spy(trigger, "MIDI Out(Original)");
            to_clone = add_spy(trigger, "MIDI Out(Clone)");
        }
        rig.source(gp, "Original")->stream(std::move(original_signal));
        rig.source(gp, "Clone")->stream(std::move(clone_signal));
        editor = std::make_unique<genprog_editor>(rig, *gp, mode == 0);
    }

    ug_midi_spy* add_spy(ug_base* trigger, const std::string& output) {
        auto owned = std::make_unique<ug_midi_spy>();
        ug_midi_spy* spy = owned.get();
        spy->midi.reserve(64);
        test::make_plugs(*spy, rig.master());
        rig.container().add_module(std::move(owned));
        rig.connect(trigger, output, spy, "MIDI In");
        return spy;
    }

    // A busy editor (pump false) answers no refresh meanwhile.
    void run(int64_t samples, bool pump = true) {
        while (samples > 0) {
            const int64_t n = std::min<int64_t>(samples, 512);
            rig.run(n);
            samples -= n;
            if (pump) editor->pump();
        }
    }

    test::module_rig rig{44100.0f, 64};
    ug_genprog* gp = nullptr;
    ug_midi_spy* to_original = nullptr;
    ug_midi_spy* to_clone = nullptr;
    std::unique_ptr<genprog_editor> editor;
};

generator tone() {
    return [](sample_time t) { return sine(440.0, 0.3f, t); };
}

TEST(GenProgTest, BothModulesHaveTheirCatalogueRecordsAndPlugs) {
    ModuleFactory catalogue;
    register_sound_modules(catalogue);
    struct plug_case {
        const char* name;
        int32_t direction, datatype, flags;
        const char* default_text;
        const char* list;
    };
    struct record_case {
        const char* id;
        const char* legacy_id;
        int32_t name_string_id;
        const char* description;
        const std::type_info& engine_class;
        std::vector<plug_case> plugs;
    };
    const record_case cases[] = {
        {"GenProg",
         "BI78",
         478,
         "",
         typeid(ug_genprog),
         {{"Original", DR_IN, DT_FSAMPLE, 0x200, "0", ""},
          {"Clone", DR_IN, DT_FSAMPLE, 0x200, "0", ""},
          {"Mode", DR_PARAMETER, DT_ENUM, 0, "0", "Program,Compare"}}},
        {"GenProg Trigger",
         "BI79",
         479,
         "Genetic Programmer",
         typeid(ug_genprog_trigger),
         {{"MIDI Out(Original)", DR_OUT, DT_MIDI, 0, "", ""},
          {"MIDI Out(Clone)", DR_OUT, DT_MIDI, 0, "", ""}}},
    };
    for (const record_case& c : cases) {
        SCOPED_TRACE(c.id);
        Module_Info* r = catalogue.FindModule(c.id);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(catalogue.FindModule(c.legacy_id), r);
        EXPECT_EQ(r->GetFlags(), 0x1100);
        EXPECT_EQ(r->GetNameStringId(), c.name_string_id);
        EXPECT_EQ(r->GetGroupStringId(), 32829); // "Debug"
        EXPECT_EQ(r->GetDescription(), c.description);
        ASSERT_EQ(r->GetPlugs().size(), c.plugs.size());
        for (size_t i = 0; i < c.plugs.size(); ++i) {
            const InterfaceObject& p = r->GetPlugs()[i];
            EXPECT_EQ(p.get_name(), c.plugs[i].name);
            EXPECT_EQ(p.get_direction(), c.plugs[i].direction) << p.get_name();
            EXPECT_EQ(p.get_datatype(), c.plugs[i].datatype) << p.get_name();
            EXPECT_EQ(p.get_flags(), c.plugs[i].flags) << p.get_name();
            EXPECT_EQ(p.get_default(), c.plugs[i].default_text) << p.get_name();
            EXPECT_EQ(p.get_metadata(), c.plugs[i].list) << p.get_name();
        }
        const std::unique_ptr<engine_module> made = r->CreateDspObject();
        ASSERT_NE(made, nullptr);
        const engine_module& object = *made;
        EXPECT_EQ(typeid(object), c.engine_class);
    }
    // Neither polyphony nor voice marks pass through the programmer.
    EXPECT_EQ(std::make_unique<ug_genprog>()->flags & UGF_NO_POLYPHONY, UGF_NO_POLYPHONY);
}

TEST(GenProgTest, WithoutATriggerItSaysSoAsksToStopAndCapturesNothing) {
    genprog_patch p(false, 0, tone(), tone());
    p.rig.run(3 * capture_length);
    const std::vector<std::string> boxes = test::take_message_boxes(p.rig.host().queue);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("GenProg : You need a 'GenProg Trigger unit' to trigger the two synths"),
              std::string::npos)
        << boxes[0];
    EXPECT_TRUE(p.rig.master().stop_requested.load());
    EXPECT_FALSE(p.editor->refresh_pending().load());
    EXPECT_EQ(p.gp->take_capture(std::span<float, ug_genprog::value_count>(p.editor->current),
                                 std::span<float, ug_genprog::value_count>(p.editor->reference)),
              kind::none);
}

TEST(GenProgTest, TheTriggerPlaysTheTestNoteToEachSideInTurn) {
    genprog_patch p(true, 0, tone(), tone());
    p.run(2 * capture_length + 10000);
    // The original's note at the start, the clone's as soon as the original's capture is done.
    EXPECT_EQ(p.to_original->midi, (heard_midi{{0, note_on}, {10000, note_off}}));
    EXPECT_EQ(p.to_clone->midi, (heard_midi{{capture_length, note_on}, {capture_length + 10000, note_off}}));
    EXPECT_EQ(note_on, 0x642690);
    EXPECT_EQ(note_off, 0x412680);
}

TEST(GenProgTest, CompareModeCapturesTheOriginalAndTheCloneOnceThenAsksToStop) {
    // The clone falls silent during its capture, so anything waiting for silence would capture it
    // again.
    genprog_patch p(true, 1, tone(), [](sample_time t) { return t < 60000 ? sine(440.0, 0.3f, t) : 0.0f; });
    p.run(2 * capture_length - 512);
    EXPECT_FALSE(p.rig.master().stop_requested.load());
    EXPECT_EQ(p.editor->kinds, (std::vector<kind>{kind::original}));
    p.run(4 * capture_length);
    EXPECT_TRUE(p.rig.master().stop_requested.load());
    EXPECT_EQ(p.editor->kinds, (std::vector<kind>{kind::original, kind::clone}));
    EXPECT_EQ(p.to_original->midi.size(), 2u);
    EXPECT_EQ(p.to_clone->midi.size(), 2u);
}

TEST(GenProgTest, TheNextCloneCaptureWaitsForTheEditorAndForSilence) {
    struct test_case {
        const char* name;
        sample_time silent_from;   // the clone's input falls silent here; -1: never
        bool sounds_like_original; // during its first capture
    };
    const test_case cases[] = {
        {"silent before the editor answers", 60000, false},
        {"silent after the editor answers", 150000, true},
        {"never silent", -1, true},
    };
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.name);
        genprog_patch p(true, 0, tone(), [c](sample_time t) {
            return c.silent_from < 0 || t < c.silent_from ? sine(440.0, 0.3f, t) : 0.0f;
        });
        p.run(2 * capture_length + 512);
        ASSERT_EQ(p.editor->kinds, (std::vector<kind>{kind::original, kind::clone}));
        ASSERT_EQ(p.editor->asked_at.size(), 1u);
        ASSERT_EQ(p.editor->scores.size(), 1u);
        if (c.sounds_like_original)
            EXPECT_GT(p.editor->scores[0], -0.01);
        else
            EXPECT_LT(p.editor->scores[0], -0.05);
        p.run(200000);
        if (c.silent_from < 0) {
            EXPECT_EQ(p.to_clone->midi.size(), 2u) << "a clone that never falls silent is not captured again";
            EXPECT_EQ(p.editor->kinds.size(), 2u);
            continue;
        }
        // 100 silent samples after both the answer and the clone's last sound.
        const sample_time quiet = std::max(c.silent_from, p.editor->asked_at[0]);
        ASSERT_GE(p.to_clone->midi.size(), 3u);
        EXPECT_EQ(p.to_clone->midi[2], (std::pair<sample_time, int32_t>{quiet + 100, note_on}));
        EXPECT_EQ(p.to_original->midi.size(), 2u);
    }
}

TEST(GenProgTest, AnEditorThatMissedARefreshGetsTheNewestCaptureWithItsReference) {
    genprog_patch p(true, 0, tone(), [](sample_time) { return 0.0f; });
    p.run(2 * capture_length + 512, false);
    EXPECT_TRUE(p.editor->kinds.empty());
    p.editor->pump();
    ASSERT_EQ(p.editor->kinds, (std::vector<kind>{kind::clone}));
    // The silent clone's bands all read 0; the reference is the original's tone.
    EXPECT_TRUE(
        std::all_of(p.editor->current.begin(), p.editor->current.end(), [](float v) { return v == 0.0f; }));
    EXPECT_GT(*std::max_element(p.editor->reference.begin(), p.editor->reference.end()), 0.5f);
    // The answer lets the next test start as usual.
    p.run(capture_length + 1024);
    EXPECT_EQ(p.editor->kinds, (std::vector<kind>{kind::clone, kind::clone}));
}

// The band a bin falls in, and the bins before it: the bins are linear, the bands logarithmic, so
// at low frequencies one bin covers many bands and shares its power among them.
TEST(GenProgTest, BandsNoBinMapsToShareTheNextBinsPower) {
    constexpr double rate = 44100.0;
    constexpr float amplitude = 0.5f;
    genprog_patch p(
        true, 0, [](sample_time t) { return sine(2.0 * rate / 1024.0, amplitude, t); }, tone());
    p.run(capture_length + 512);
    ASSERT_FALSE(p.editor->kinds.empty());

    const auto map = p.gp->band_map();
    EXPECT_EQ(map[0], -1);
    EXPECT_EQ(map[1], 2);  // 43 Hz: bands 0..2
    EXPECT_EQ(map[2], 31); // 86 Hz: bands 3..31
    EXPECT_EQ(map[511], 255);
    // A sine centred on bin 2 through this window leaves a quarter of its amplitude in bin 2 and
    // an eighth in bins 1 and 3, nothing elsewhere.
    const auto value = [](double power) {
        const double a = std::max(std::sqrt(power), 1e-11);
        return std::max(0.0, (10.0 * std::log10(16.0 * a) + 40.0) * 0.025);
    };
    const double quarter = amplitude / 4.0;
    const double eighth = amplitude / 8.0;
    const float* frame = p.editor->current.data() + ptrdiff_t{10} * ug_genprog::band_count;
    int32_t previous = -1;
    for (int32_t bin = 1; bin <= 3; ++bin) {
        const int32_t band = map[static_cast<size_t>(bin)];
        const double power = (bin == 2 ? quarter * quarter : eighth * eighth) / (band - previous);
        for (int32_t b = previous + 1; b <= band; ++b)
            EXPECT_NEAR(frame[b], value(power), 1e-4) << "bin " << bin << " band " << b;
        previous = band;
    }
}

TEST(GenProgTest, BandValuesOfACapturedToneMatchNumpy) {
    const generator signal = [](sample_time t) {
        return sine(1000.0, 0.3f, t) + sine(5123.0, 0.02f, t) + sine(97.0, 0.1f, t);
    };
    genprog_patch p(true, 0, signal, tone());
    p.run(capture_length + 512);
    ASSERT_FALSE(p.editor->kinds.empty());
    EXPECT_EQ(p.editor->kinds[0], kind::original);
    EXPECT_EQ(p.editor->current, p.editor->reference); // the original's capture is the reference

    // Frame n is the window of 1024 samples that ends (n + 1) hops after the note.
    test::TempDir dir;
    for (const int frame : {0, 7, 99}) {
        SCOPED_TRACE(frame);
        std::vector<float> samples;
        const sample_time end = sample_time{frame + 1} * ug_genprog::hop;
        for (sample_time t = end - 1024; t < end; ++t) samples.push_back(t < 0 ? 0.0f : signal(t));
        test::write_floats(dir / "frame.raw", samples);
        const test::judge_result ref =
            test::run_python("genprog_reference.py", (dir / "frame.raw") + " 44100");
        ASSERT_EQ(ref.exit_code, 0) << ref.output;
        std::istringstream lines(ref.output);
        std::vector<double> want;
        for (double d = 0; lines >> d;) want.push_back(d);
        ASSERT_EQ(want.size(), 256u);
        const float* got = p.editor->current.data() + ptrdiff_t{frame} * ug_genprog::band_count;
        for (size_t b = 0; b < want.size(); ++b) EXPECT_NEAR(got[b], want[b], 2.5e-4) << "band " << b;
    }
}

} // namespace
} // namespace kv::genprog_test
