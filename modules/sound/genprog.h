#pragma once
// The listening half of the genetic patch programmer. "GenProg Trigger" plays one test note to
// either of two synths through its two MIDI outputs; "GenProg" records each synth's answer as a
// spectrogram of 100 frames of 256 log-spaced bands: first the original's, which becomes the
// reference, then the clone's, and in "Program" mode the clone's again each time the editor has
// put a new candidate in place and the clone has fallen silent. The search itself belongs to the
// editor.
//
// Threads: the spectrograms live in the engine twin. A finished capture is handed over
// through three slots: the engine fills the slot it holds and swaps it with the middle one, the
// editor (GUI thread, on "refr") swaps the middle one out and copies it. Neither side waits for
// the other, and neither touches a slot the other holds, so the editor may be slow or miss a
// refresh without the engine ever writing under it. While the engine runs nothing is allocated
// and nothing sleeps: the clone falling silent is found by watching its input.

#include "engine/ug_base.h"
#include "modules/sound/radix2_fft.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace kv {

class ug_genprog_trigger final : public ug_module<ug_genprog_trigger> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_midi_out_original = 0, plug_midi_out_clone };
    static constexpr int32_t to_original = 1; // any other value plays to the clone
    static constexpr int32_t to_clone = 2;

    ug_genprog_trigger();
    void list_plugs(InterfaceObjectArray& plugs) override;

    // Sends the note-on at `time` to one side and its note-off (velocity 65) `duration` samples
    // later on the same output; returns `time`. The caller passes its own time: the trigger has
    // no processing of its own and sleeps between notes, so its clock lags.
    sample_time play_note(sample_time time, int32_t which, int32_t note, int32_t velocity,
                          int32_t duration) noexcept;

  private:
    void note_off() noexcept;

    midi_output original_out_;
    midi_output clone_out_;
    int32_t note_ = 0;
    int32_t output_ = 0;
};

class ug_genprog final : public ug_module<ug_genprog> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_original = 0, plug_clone, plug_mode };
    static constexpr int32_t frame_size = 1024;
    static constexpr int32_t frame_count = 100;
    static constexpr int32_t band_count = 256;
    static constexpr int32_t value_count = frame_count * band_count;
    static constexpr int32_t hop = frame_size / 2;
    // What the test note is and how long it is held.
    static constexpr int32_t test_note = 38;
    static constexpr int32_t test_velocity = 100;
    static constexpr int32_t test_duration = 10000;
    // Samples of silence on the clone before its next capture starts.
    static constexpr int32_t silence_needed = 100;

    enum class capture_kind : int32_t { none = 0, original = 1, clone = 2 };

    ug_genprog();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    // Code 3: the editor has put the next candidate in place.
    void handle_internal_event(int32_t code, int32_t value) noexcept override;

    // GUI thread, on "refr": copies the newest finished capture and the reference it is to be
    // compared with (frame after frame, 256 band values each, 0 for -80 dB up to 1 for 0 dB)
    // and says whose capture it was; none, copying nothing, when nothing new has finished.
    capture_kind take_capture(std::span<float, value_count> capture,
                              std::span<float, value_count> reference) noexcept;

    // The band of each transform bin at the current rate, -1 for none (tests).
    std::span<const int32_t, frame_size / 2> band_map() const noexcept { return band_map_; }

  private:
    struct published {
        std::array<float, value_count> capture{};
        std::array<float, value_count> reference{};
        capture_kind kind = capture_kind::none;
    };
    static constexpr int32_t fresh = 4; // in middle_: the middle slot holds an untaken capture

    ug_genprog_trigger* find_trigger() const noexcept;
    void build_band_map() noexcept;
    void start_capture(bool clone, sample_time time) noexcept;
    void sub_process_capture(int32_t pos, int32_t count) noexcept;
    void sub_process_wait(int32_t pos, int32_t count) noexcept;
    void analyse_frame() noexcept;
    void capture_done() noexcept;
    void publish(capture_kind kind) noexcept;

    // Plugs.
    float* original_in_ = nullptr;
    float* clone_in_ = nullptr;
    int16_t mode_ = 0; // 0 Program, 1 Compare

    ug_genprog_trigger* trigger_ = nullptr; // not owned; a module of the same container
    bool capturing_clone_ = false;
    bool first_pass_ = true;
    bool waiting_ = false;
    int32_t silence_count_ = silence_needed;
    int32_t frame_ = 0;
    sample_time next_analysis_ = 0;

    std::array<float, frame_size> ring_{};
    int32_t write_ = 0;
    std::array<float, frame_size> window_{};
    radix2_fft<frame_size> fft_;
    std::array<double, frame_size> real_{};
    std::array<double, frame_size> imag_{};
    std::array<int32_t, frame_size / 2> band_map_{};

    // The original's capture, kept for every later comparison (engine thread only).
    std::array<float, value_count> reference_{};
    std::array<published, 3> slots_{};
    int32_t engine_slot_ = 0;        // engine thread only; its capture is being written
    std::atomic<int32_t> middle_{1}; // the slot between the two sides, | fresh when untaken
    int32_t editor_slot_ = 2;        // GUI thread only
};

} // namespace kv
