/*
 * Compares two synths by playing the same test note on each and turning the answers into frames of
 * band levels. The programmer finds the trigger in open, captures the original once as the
 * reference, then captures the clone, again and again in Program mode. Processing only fills a
 * ring of samples; timed callbacks analyse it, and the last frame leads to capture_done, which
 * publishes the result and chooses the next step. Results reach the editor through slots exchanged
 * by one atomic index, so neither thread waits for the other.
 */
#include "modules/sound/genprog.h"

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/voice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>

namespace kv {

namespace {
constexpr float quiet_level = 1e-6f;
constexpr float lowest_band_hz = 40.0f;

// 0 at -80 dB (16 x amplitude = 0.0001), 1 at 0 dB.
float band_value(float power) noexcept {
    // The floor keeps log10 finite. An amplitude of 1/16 gives 40 x 0.025 = 1; only the lower side
    // is clamped, so 0.5 gives about 1.23.
    const float amplitude = std::max(std::sqrt(power), 1e-11f);
    return std::max(0.0f, (10.0f * std::log10(16.0f * amplitude) + 40.0f) * 0.025f);
}
} // namespace

// --- trigger -------------------------------------------------------------------------------------

ug_genprog_trigger::ug_genprog_trigger() {
    // The trigger has nothing to process: it acts only when play_note is called and when its
    // note_off callback falls due.
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_genprog_trigger::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_midi_out_original, &original_out_, "MIDI Out(Original)", DR_OUT, DT_MIDI, "", "", 0,
              "", nullptr);
    list_plug(plugs, plug_midi_out_clone, &clone_out_, "MIDI Out(Clone)", DR_OUT, DT_MIDI, "", "", 0, "",
              nullptr);
}

sample_time ug_genprog_trigger::play_note(sample_time time, int32_t which, int32_t note, int32_t velocity,
                                          int32_t duration) noexcept {
    // The note and output are kept for note_off. There is room for one note only, so a second call
    // before the first has ended would change where that note-off goes.
    note_ = note & 0x7F;
    output_ = which;
    const midi_output& out = which == to_original ? original_out_ : clone_out_;
    // Status, note and velocity are packed from the low byte up: note 60 at velocity 100 becomes
    // 0x643C90.
    UPlug::transmit_midi(out, time, 0x90 | note_ << 8 | (velocity & 0x7F) << 16);
    post_callback_event(time + duration, &ug_genprog_trigger::note_off);
    return time;
}

void ug_genprog_trigger::note_off() noexcept {
    const midi_output& out = output_ == to_original ? original_out_ : clone_out_;
    UPlug::transmit_midi(out, clock, 0x80 | note_ << 8 | 0x41 << 16);
}

// --- programmer ----------------------------------------------------------------------------------

ug_genprog::ug_genprog() {
    flags |= UGF_NO_POLYPHONY;
    set_sub_process(&ug_base::sub_process_idle);
    for (int32_t a = 0; a < frame_size; ++a) {
        const float s = std::sin(static_cast<float>(a) * 0.0030679617f);
        window_[static_cast<size_t>(a)] = s * s;
    }
    // A value of -1 marks a bin that belongs to no band, which analyse_frame skips.
    band_map_.fill(-1);
}

void ug_genprog::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_original, nullptr, "Original", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "",
              &original_in_);
    list_plug(plugs, plug_clone, nullptr, "Clone", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "",
              &clone_in_);
    list_plug(plugs, plug_mode, &mode_, "Mode", DR_PARAMETER, DT_ENUM, "0", "Program,Compare", 0, "",
              nullptr);
}

ug_genprog_trigger* ug_genprog::find_trigger() const noexcept {
    auto* voices = dynamic_cast<VoiceList*>(parent);
    if (!voices || voices->voice_count() == 0) return nullptr;
    ug_genprog_trigger* found = nullptr;
    // Only voice 0 is searched, and if it holds several triggers the last one is used.
    for (const auto& m : voices->voice_at(0).modules)
        if (auto* t = dynamic_cast<ug_genprog_trigger*>(m.get())) found = t;
    return found;
}

void ug_genprog::build_band_map() noexcept {
    const double rate = sample_rate();
    // The span is in octaves from 40 Hz to half the rate. At 40960 Hz it is 9, and bins are 40 Hz
    // apart: bin 1 falls in band 0, and bin 2, an octave higher, a ninth of the way up the bands.
    const double span = std::log2(rate / 2.0 / lowest_band_hz);
    for (size_t j = 0; j < band_map_.size(); ++j) {
        // Written first, so that each early exit below leaves the bin unmapped, even if an earlier
        // open had mapped it.
        band_map_[j] = -1;
        const double f = static_cast<double>(j) * rate / frame_size;
        // Below 80 Hz a rate leaves no span to spread the bands over.
        if (f <= 0.5 || !(span > 0.0)) continue;
        const double b = std::trunc(band_count * std::log2(f / lowest_band_hz) / span);
        // trunc rounds toward zero, so a bin just below 40 Hz, at say -0.5, still counts as band
        // 0.
        if (b < 0.0) continue;
        // Every bin lies below half the rate, so b < 256; the clamp only guards the frame's end.
        band_map_[j] = static_cast<int32_t>(std::min(b, static_cast<double>(band_count - 1)));
    }
}

void ug_genprog::open() {
    ug_base::open();
    trigger_ = find_trigger();
    // start_capture uses trigger_ without a check, so open must not go on without one.
    if (!trigger_) {
        message_box("You need a 'GenProg Trigger unit' to trigger the two synths");
        if (master) master->request_stop();
        set_sub_process(&ug_base::sub_process_idle);
        return;
    }
    build_band_map();
    first_pass_ = true;
    silence_count_ = silence_needed;
    start_capture(false, clock);
}

void ug_genprog::handle_internal_event(int32_t code, int32_t value) noexcept {
    if (code != 3) {
        ug_base::handle_internal_event(code, value);
        return;
    }
    // The full quiet time starts again with each new candidate, so the tail of the previous sound
    // does not run into the next capture.
    silence_count_ = silence_needed;
    waiting_ = false;
}

void ug_genprog::start_capture(bool clone, sample_time time) noexcept {
    waiting_ = false;
    // Clearing the ring makes a frame that is analysed before it has filled read silence, not the
    // previous capture.
    ring_.fill(0.0f);
    write_ = 0;
    capturing_clone_ = clone;
    frame_ = 0;
    trigger_->play_note(time, clone ? ug_genprog_trigger::to_clone : ug_genprog_trigger::to_original,
                        test_note, test_velocity, test_duration);
    // Kept as an absolute time and advanced by hop for each frame, so the spacing does not depend
    // on when the callback does its work.
    next_analysis_ = time + hop;
    post_callback_event(next_analysis_, &ug_genprog::analyse_frame);
    set_sub_process(&ug_genprog::sub_process_capture);
}

void ug_genprog::sub_process_capture(int32_t pos, int32_t count) noexcept {
    const float* in = capturing_clone_ ? clone_in_ : original_in_;
    if (!in) return;
    for (int32_t i = 0; i < count; ++i) {
        ring_[static_cast<size_t>(write_)] = in[pos + i];
        // The mask wraps the index only if frame_size is a power of two: after 1023 comes 0.
        write_ = (write_ + 1) & (frame_size - 1);
    }
}

// Runs on the clone's input until the editor has put a candidate in place and the clone has then
// been quiet for silence_needed samples; the capture starts with the sample after that.
void ug_genprog::sub_process_wait(int32_t pos, int32_t count) noexcept {
    const float* in = clone_in_;
    for (int32_t i = 0; i < count; ++i) {
        if (silence_count_ > 0) --silence_count_;
        // One sample above the level restarts the whole count; a missing input counts as quiet.
        if (in && std::fabs(in[pos + i]) > quiet_level) silence_count_ = silence_needed;
        if (waiting_ || silence_count_ > 0) continue;
        // The new processing routine does not see the rest of this piece, so it is passed on by
        // hand: if the quiet ends at i = 9 of 64, the note starts at clock + 10 and 54 samples go
        // into the ring.
        start_capture(true, clock + i + 1);
        sub_process_capture(pos + i + 1, count - i - 1);
        return;
    }
}

void ug_genprog::analyse_frame() noexcept {
    for (size_t k = 0; k < frame_size; ++k) {
        // write_ points at the oldest sample, so reading from there gives time order: with write_
        // at 3, k = 0 reads entry 3 and k = 1023 reads entry 2.
        real_[k] = ring_[(static_cast<size_t>(write_) + k) & (frame_size - 1)] * window_[k];
        imag_[k] = 0.0;
    }
    fft_.transform(real_, imag_);

    constexpr double scale = 1.0 / (static_cast<double>(frame_size) * frame_size); // (1/1024)^2
    const auto offset = static_cast<ptrdiff_t>(frame_) * band_count;
    // Frames lie one after another in the slot that the engine holds, which the editor does not
    // read until publish gives it away.
    float* v = slots_[static_cast<size_t>(engine_slot_)].capture.data() + offset;
    std::fill_n(v, band_count, 0.0f);
    int32_t current = -1;
    for (size_t j = 0; j < band_map_.size(); ++j) {
        const int32_t b = band_map_[j];
        if (b < 0) continue;
        const auto p = static_cast<float>((real_[j] * real_[j] + imag_[j] * imag_[j]) * scale);
        // This relies on band numbers that do not fall as j rises. Going from band 0 to band 4, a
        // bin gives a quarter of its power to each of bands 1 to 4; later bins of band 4 are added
        // to it.
        if (b > current) {
            // A bin that skips bands shares its power evenly among them.
            const float share = p / static_cast<float>(b - current);
            for (int32_t k = current + 1; k <= b; ++k) v[k] = share;
            current = b;
        } else {
            v[current] += p;
        }
    }
    for (int32_t k = 0; k < band_count; ++k) v[k] = band_value(v[k]);

    if (++frame_ < frame_count) {
        next_analysis_ += hop;
        post_callback_event(next_analysis_, &ug_genprog::analyse_frame);
        return;
    }
    capture_done();
}

void ug_genprog::capture_done() noexcept {
    if (first_pass_) {
        const published& done = slots_[static_cast<size_t>(engine_slot_)];
        // Copied before publish, which gives this slot away.
        reference_ = done.capture;
        publish(capture_kind::original);
        first_pass_ = false;
        // next_analysis_ was not advanced after the last frame, so the clone's note starts at the
        // time of this very callback.
        start_capture(true, next_analysis_);
        return;
    }
    publish(capture_kind::clone);
    if (mode_ == 1) {
        // One comparison is all that Compare mode makes: nothing more is captured, even if the
        // engine goes on for a while before it stops.
        if (master) master->request_stop();
        set_sub_process(&ug_base::sub_process_idle);
        return;
    }
    // Holds the next capture back until internal event 3 arrives.
    waiting_ = true;
    set_sub_process(&ug_genprog::sub_process_wait);
}

void ug_genprog::publish(capture_kind kind) noexcept {
    published& done = slots_[static_cast<size_t>(engine_slot_)];
    done.reference = reference_;
    done.kind = kind;
    // Puts the finished slot in the middle, marked fresh, and takes back the one that lay there.
    // With engine, middle and editor at 0, 1 and 2, the engine goes on writing in 1. A result not
    // yet taken is thereby replaced by the newer one. The mask needs fresh to be a power of two
    // above the slot numbers.
    engine_slot_ = middle_.exchange(engine_slot_ | fresh, std::memory_order_acq_rel) & (fresh - 1);
    request_gui_refresh();
}

ug_genprog::capture_kind ug_genprog::take_capture(std::span<float, value_count> capture,
                                                  std::span<float, value_count> reference) noexcept {
    if ((middle_.load(std::memory_order_acquire) & fresh) == 0) return capture_kind::none;
    // Only this call removes the mark, so the slot is still fresh even if the engine publishes
    // between the load and the exchange. The old slot goes back unmarked, and a second call
    // returns none until the next publish.
    editor_slot_ = middle_.exchange(editor_slot_, std::memory_order_acq_rel) & (fresh - 1);
    const published& got = slots_[static_cast<size_t>(editor_slot_)];
    std::copy(got.capture.begin(), got.capture.end(), capture.begin());
    std::copy(got.reference.begin(), got.reference.end(), reference.begin());
    return got.kind;
}

} // namespace kv
