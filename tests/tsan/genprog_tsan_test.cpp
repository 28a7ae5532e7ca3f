// The genetic programmer's captures under two real threads: the engine thread records the
// original's answer and then, in Program mode, the clone's each time it has fallen silent after
// the editor asked for the next test, while the GUI thread takes each capture on "refr", copies
// it, puts the next candidate in place and answers with code 3. Each candidate sounds at a
// frequency of its own, so every frame of a copy shows whose capture it belongs to: a copy made
// while the engine wrote into it would mix frames of two captures. ThreadSanitizer must find no
// race.

#include "modules/sound/genprog.h"

#include "engine/engine_interfaces.h"
#include "protocol/message_stream.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::genprog_tsan_test {
namespace {

using kind = ug_genprog::capture_kind;
constexpr int32_t span = 256;
constexpr int rounds = 60;
// Transform bins the candidates sound at, one band apart at least; the original sounds at its own.
constexpr int32_t original_bin = 110;
constexpr std::array<int32_t, 8> candidate_bins = {60, 75, 95, 130, 150, 190, 240, 300};

// A synth standing in for the original or the clone: each note-on plays a sine centred on a
// transform bin for a whole capture (and a little more, as the note may reach it a block late),
// then it falls silent. Notification 1 sets the bin of the next note: the candidate.
class ug_bin_tone : public ug_base {
  public:
    static constexpr int64_t length = int64_t{ug_genprog::frame_count} * ug_genprog::hop + 512;

    explicit ug_bin_tone(int32_t bin) : bin_(bin) { set_sub_process(&ug_bin_tone::sub_process_tone); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_bin_tone>(bin_); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(&in_, "MIDI In", DR_IN, DT_MIDI, "", "", IO_NO_POLYPHONY, "", nullptr);
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", &out_);
    }
    void open() override {
        ug_base::open();
        plugs[1]->transmit_state(clock, ST_RUN);
    }
    void handle_event(ug_event* e) noexcept override {
        const auto m = static_cast<int32_t>(e->a);
        if (e->kind == UET_MIDI && (m & 0xF0) == 0x90 && ((m >> 16) & 0x7F) != 0) {
            sounding_bin_ = bin_;
            left_ = length;
            n_ = 0;
        }
        ug_base::handle_event(e);
    }
    void handle_internal_event(int32_t code, int32_t value) noexcept override {
        if (code == 1)
            bin_ = value;
        else
            ug_base::handle_internal_event(code, value);
    }

  private:
    void sub_process_tone(int32_t pos, int32_t count) noexcept {
        const double w = 2.0 * std::numbers::pi * sounding_bin_ / ug_genprog::frame_size;
        for (int32_t i = 0; i < count; ++i) {
            out_[pos + i] =
                left_ > 0 ? 0.5f * static_cast<float>(std::sin(w * static_cast<double>(n_++))) : 0.0f;
            if (left_ > 0) --left_;
        }
    }

    midi_input in_;
    float* out_ = nullptr;
    int32_t bin_;
    int32_t sounding_bin_ = 0;
    int64_t left_ = 0;
    int64_t n_ = 0;
};

// The GUI side of the programmer: takes each capture on "refr" and, after a clone's, puts the
// next candidate in place and asks for its test with code 3, both through the editor queue.
class genprog_editor final : public editor_twin {
  public:
    explicit genprog_editor(ug_genprog& engine) : engine_(engine) { engine_.set_editor_module(this); }
    int32_t get_handle() const noexcept override { return engine_.handle; }
    const std::string& get_title() const noexcept override { return title_; }
    std::atomic<bool>& refresh_pending() noexcept override { return pending_; }

  private:
    ug_genprog& engine_;
    std::string title_ = "GenProg";
    std::atomic<bool> pending_{false};
};

// The band a bin's power lands in must hold the largest value of every frame.
int frames_not_peaking_at(const std::vector<float>& values, int32_t band) {
    int wrong = 0;
    for (int32_t f = 0; f < ug_genprog::frame_count; ++f) {
        const auto* frame = values.data() + static_cast<ptrdiff_t>(f) * ug_genprog::band_count;
        const float top = *std::max_element(frame, frame + ug_genprog::band_count);
        wrong += !(top > 0.0f && frame[band] == top);
    }
    return wrong;
}

TEST(GenProgThreads, TheEditorCopiesEachCaptureWhileTheEngineRecordsTheNext) {
    test::module_rig rig(44100.0f, 64);
    auto* gp = dynamic_cast<ug_genprog*>(rig.add("GenProg"));
    ASSERT_NE(gp, nullptr);
    rig.set(gp, "Mode", "0");
    ug_base* trigger = rig.add("GenProg Trigger");
    ASSERT_NE(trigger, nullptr);
    const auto add_tone = [&](int32_t bin, const char* side, int32_t handle) {
        auto owned = std::make_unique<ug_bin_tone>(bin);
        ug_bin_tone* tone = owned.get();
        test::make_plugs(*tone, rig.master());
        rig.master().register_target(tone, handle);
        rig.container().add_module(std::move(owned));
        rig.connect(trigger, std::string("MIDI Out(") + side + ")", tone, "MIDI In");
        rig.connect(tone, "Out", gp, side);
        return tone;
    };
    add_tone(original_bin, "Original", 90001);
    ug_bin_tone* clone = add_tone(candidate_bins[0], "Clone", 90002);
    genprog_editor editor(*gp);
    rig.start();
    const auto band_of = [gp](int32_t bin) { return gp->band_map()[static_cast<size_t>(bin)]; };
    for (size_t i = 1; i < candidate_bins.size(); ++i)
        ASSERT_GT(band_of(candidate_bins[i]), band_of(candidate_bins[i - 1]));

    std::atomic<bool> done{false};
    std::thread engine([&] {
        while (!done.load()) rig.run(span);
    });

    std::vector<float> capture(ug_genprog::value_count);
    std::vector<float> reference(ug_genprog::value_count);
    int asked = 0; // candidates after the first
    int clones = 0, originals = 0, torn = 0, torn_references = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (clones < rounds && std::chrono::steady_clock::now() < deadline) {
        bool refresh = false;
        for (const auto& [handle, id] : rig.host().take_messages())
            refresh |= handle == gp->handle && id == msg_refr;
        if (!refresh) {
            std::this_thread::yield();
            continue;
        }
        // Now and then a busy editor: the engine goes on meanwhile.
        if (clones % 5 == 4) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        editor.refresh_pending().store(false);
        const kind k = gp->take_capture(std::span<float, ug_genprog::value_count>(capture),
                                        std::span<float, ug_genprog::value_count>(reference));
        if (k == kind::none) continue;
        torn_references += frames_not_peaking_at(reference, band_of(original_bin));
        if (k == kind::original) {
            ++originals;
            torn += frames_not_peaking_at(capture, band_of(original_bin));
            continue;
        }
        torn += frames_not_peaking_at(
            capture, band_of(candidate_bins[static_cast<size_t>(asked) % candidate_bins.size()]));
        ++clones;
        ++asked;
        rig.master().send_notify(clone, 1,
                                 candidate_bins[static_cast<size_t>(asked) % candidate_bins.size()]);
        rig.master().send_notify(gp, 3, 0);
    }
    done = true;
    engine.join();
    EXPECT_EQ(clones, rounds) << "the captures stopped coming";
    EXPECT_LE(originals, 1);
    EXPECT_EQ(torn, 0) << "frames of a copy that belong to another capture";
    EXPECT_EQ(torn_references, 0);
}

} // namespace
} // namespace kv::genprog_tsan_test
