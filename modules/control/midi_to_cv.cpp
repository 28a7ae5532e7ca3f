/*
 * Plays keys as pitch, gate, velocity and aftertouch signals, in two halves of one class. On the
 * primary, on_midi records held keys, picks by priority which one sounds, allocates a voice and
 * posts the glide's start and target to that voice's note source. On the voice side start_glide
 * and on_note_on set rates and ramp targets, and process turns them into samples. The primary runs
 * its own copy of the glide, so the next note can start from the pitch reached so far. Handlers
 * that start movement call use_process, because process goes idle once everything has settled.
 */
#include "modules/control/midi_to_cv.h"

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/voice.h"
#include "modules/control/midi_values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace kv {

namespace {
// One semitone in sample units: an octave is 1 V, or 0.1, and 0.1 / 12 is 1 / 120.
constexpr float semitone = 1.0f / 120.0f;

// Event arguments are integers, so a glide's pitches travel as the bits of a float and come back
// unchanged through word_float.
intptr_t float_word(float x) noexcept {
    return static_cast<intptr_t>(std::bit_cast<uint32_t>(x));
}
float word_float(intptr_t w) noexcept {
    return std::bit_cast<float>(static_cast<uint32_t>(w));
}
// Samples until a glide at rate reaches target from current, rounded, never negative.
int32_t samples_to_go(float target, float current, float rate) noexcept {
    // The caller must rule out a rate of 0. A quotient of 10.4 gives 10 and 10.6 gives 11; it is
    // negative when current has already passed the target.
    const double n = std::trunc(static_cast<double>((target - current) / rate) + 0.5);
    return n < 0.0 ? 0 : checked_float_to_int<int32_t>(n);
}
} // namespace

ug_midi_to_cv::ug_midi_to_cv() {
    history_.fill(-1);
    gate_.init(value_ramp::mode_jump, 4);
    velocity_.init(value_ramp::mode_cubic, 8);
    aftertouch_.init(value_ramp::mode_linear, 4);
}

// Key 81, an octave above 69, gives 0.5 + 12 / 120 = 0.6.
float ug_midi_to_cv::note_pitch(int32_t key) noexcept {
    return 0.5f + static_cast<float>(key - 69) * semitone;
}

float ug_midi_to_cv::glide_seconds(float portamento) noexcept {
    const double p = static_cast<double>(portamento);
    // Exponential: each further volt (0.1 in sample units) doubles the time, from about 2.5 ms at
    // 0 to about 2.5 s at 1.0. Over that range the result stays above 0, so the rate formulas can
    // divide by it.
    return static_cast<float>(std::exp2(((10.0 * p - 2.0) * 12000.0 * 0.1 - 8000.0) / 1200.0));
}

void ug_midi_to_cv::list_plugs(InterfaceObjectArray& plugs) {
    ug_notesource::list_plugs(plugs);
    list_plug(plugs, plug_bend_range, &bend_range_, "Bend Range", DR_IN, DT_ENUM, "12", "range 0,12", 0,
              "Maximum MIDI bender range in semitones", nullptr);
    list_plug(plugs, plug_gate, nullptr, "Gate", DR_OUT, DT_FSAMPLE, "0", "", 0,
              "Use this to control an envelope (ADSR)", nullptr);
    list_plug(plugs, plug_pitch, nullptr, "Pitch", DR_OUT, DT_FSAMPLE, "0", "", 0,
              "Use this to control an Oscillator or Filter Pitch", &pitch_block_);
    list_plug(plugs, plug_velocity, nullptr, "Velocity", DR_OUT, DT_FSAMPLE, "0", "", 0,
              "Provides MIDI velocity level (How fast you hit the key)", nullptr);
    list_plug(plugs, plug_aftertouch, nullptr, "Aftertouch", DR_OUT, DT_FSAMPLE, "0", "", 0,
              "Provides MIDI Aftertouch level", nullptr);
    list_plug(plugs, plug_mono, &mono, "Mono Mode", DR_IN, DT_ENUM, "0", "On=1,Off=0", IO_IGNORE_PATCH_CHANGE,
              "Limit sound to one voice. Enables the Retrigger option", nullptr);
    list_plug(plugs, plug_retrigger, &retrigger, "Retrigger", DR_IN, DT_ENUM, "1", "On=1,Off=0",
              IO_IGNORE_PATCH_CHANGE,
              "Retrigger Envelopes when playing legato (you hit a note before releasing previous). "
              "Used with Mono Mode.",
              nullptr);
    list_plug(plugs, plug_portamento, nullptr, "Portamento Time", DR_IN, DT_FSAMPLE, "0", "",
              IO_IGNORE_PATCH_CHANGE | IO_NO_POLYPHONY,
              "Time for pitch to slide to a new note (When you play legato)", &portamento_);
    list_plug(plugs, plug_priority, &mono_note_priority, "Mono Note Priority", DR_IN, DT_ENUM, "3",
              "Off,Low,High,Last", IO_IGNORE_PATCH_CHANGE, "", nullptr);
}

void ug_midi_to_cv::open() {
    ug_notesource::open();
    velocity_.attach(plugs[plug_velocity].get());
    aftertouch_.attach(plugs[plug_aftertouch].get());
    gate_.attach(plugs[plug_gate].get());
}

void ug_midi_to_cv::resume() noexcept {
    ug_base::resume();
    gate_.restart_static_fill();
    velocity_.restart_static_fill();
    aftertouch_.restart_static_fill();
}

float ug_midi_to_cv::portamento_at(sample_time time) const noexcept {
    if (!portamento_) return 0.0f;
    // The note's own time, not this module's clock: a word decoded outside this module's turn
    // (its clock a block or more behind, or at the end of its last block) would index past the
    // block. A time outside the present block reads the nearest sample the block holds.
    const sample_time start = master ? master->block_start : time;
    // With a block of 96 samples starting at 1000, time 990 reads sample 0 and time 1200 reads
    // sample 95.
    const sample_time at = std::clamp<sample_time>(time - start, 0, block_size() - 1);
    return portamento_[at];
}

void ug_midi_to_cv::report_pitch(state_type state, sample_time time) noexcept {
    plugs[plug_pitch]->transmit_state(time, state);
}

void ug_midi_to_cv::handle_event(ug_event* e) noexcept {
    if (e->kind == UET_GLIDE_START) {
        start_glide(word_float(e->a), word_float(e->b));
        return;
    }
    ug_notesource::handle_event(e);
}

void ug_midi_to_cv::on_plug_state_change(sample_time time, connector* c, state_type state) noexcept {
    if (is_primary() && c->input == plugs[plug_mono].get()) {
        if (mono != 0) {
            on_mono_switched_on(time);
            return;
        }
    }
    ug_notesource::on_plug_state_change(time, c, state);
}

// --- primary: keys -------------------------------------------------------------------------------

int32_t ug_midi_to_cv::lowest_held() const noexcept {
    for (int32_t k = 0; k < 128; ++k)
        if (held_[static_cast<size_t>(k)]) return k;
    return -1;
}

int32_t ug_midi_to_cv::highest_held() const noexcept {
    for (int32_t k = 127; k >= 0; --k)
        if (held_[static_cast<size_t>(k)]) return k;
    return -1;
}

void ug_midi_to_cv::on_midi(sample_time time, int32_t message) noexcept {
    const int32_t status = message & 0xF0;
    if (status >= 0xF0) return;
    const int32_t channel = message & 0x0F;
    const int32_t key = (message >> 8) & 0xFF;
    const int32_t velocity = (message >> 16) & 0xFF;
    if (status != 0x80 && status != 0x90) {
        ug_notesource::on_midi(time, message);
        return;
    }
    if (!valid_data(key) || !valid_data(velocity) || !voice_list()) return;
    if (status == 0x90 && velocity > 0)
        note_on_primary(time, channel, key, velocity);
    else
        note_off_primary(time, channel, key, velocity);
}

void ug_midi_to_cv::note_on_primary(sample_time time, int32_t channel, int32_t key,
                                    int32_t velocity) noexcept {
    const auto k = static_cast<size_t>(key);
    held_[k] = 1;
    velocities_[k] = static_cast<uint8_t>(velocity);
    key_channels_[k] = static_cast<uint8_t>(channel);
    history_index_ = (history_index_ + 1) % 16;
    history_[static_cast<size_t>(history_index_)] = static_cast<int16_t>(key);

    // held_ already includes this key, so the strict comparisons look for another key that
    // outranks it. With low priority and 60 held, a new 64 finds 60 < 64 and returns before a
    // voice is touched.
    if (mono != 0 && mono_note_priority > 0) {
        // The note stays recorded and may sound once the keys that outrank it are released.
        if (mono_note_priority == priority_low && lowest_held() < key) return;
        if (mono_note_priority == priority_high && highest_held() > key) return;
    }

    const float target = note_pitch(key);
    // A current_key_ of -1 means no key is sounding, and the pitch jumps; otherwise the note is
    // legato and may glide.
    const float portamento = current_key_ == -1 ? 0.0f : portamento_at(time);
    if (portamento == 0.0f) {
        last_glide_current_ = target;
        last_glide_rate_ = 0.0f;
    } else {
        // The glide starts from wherever the running copy has got to, so a note struck in
        // mid-glide causes no pitch jump. The rate is the change per sample.
        last_glide_rate_ = (target - last_glide_current_) / (glide_seconds(portamento) * sample_rate());
        rearm();
        use_process();
    }
    last_glide_target_ = target;
    current_key_ = key;

    const int32_t chosen = voice_list()->allocate_voice(time, channel, key, velocity, mono != 0 ? 0 : -1);
    ug_base* source = voice_list()->voice_at(chosen).note_source;
    if (source)
        source->add_event(
            source->make_event(time, UET_GLIDE_START, float_word(last_glide_current_), float_word(target)),
            true);
}

// Goes through on_midi, so the key is recorded as the newest again. Channel value 2, key 60 and
// velocity 100 pack to 0x643C92.
void ug_midi_to_cv::replay_note_on(sample_time time, int32_t channel, int32_t key) noexcept {
    const int32_t v = velocities_[static_cast<size_t>(key)];
    on_midi(time, 0x90 | (channel & 0x0F) | (key << 8) | (v << 16));
}

void ug_midi_to_cv::note_off_primary(sample_time time, int32_t channel, int32_t key,
                                     int32_t velocity) noexcept {
    if (current_key_ == key) current_key_ = -1;
    held_[static_cast<size_t>(key)] = 0;

    int32_t take_over = -1;
    if (mono != 0 && mono_note_priority > 0) {
        // The released key gives way to another only if it lies below those left. With 60 and 64
        // held, releasing 60 hands over to 64, while releasing 64 leaves take_over at -1.
        if (mono_note_priority == priority_low) {
            const int32_t l = lowest_held();
            if (l >= 0 && l > key) take_over = l;
        } else if (mono_note_priority == priority_high) {
            const int32_t h = highest_held();
            if (h >= 0 && h < key) take_over = h;
        } else if (mono_note_priority == priority_last && history_index_ >= 0 &&
                   history_[static_cast<size_t>(history_index_)] == key) {
            // Back through the history to the newest key still held; every entry passed is
            // used up. The ring has 16 entries, so the walk ends at an entry it cleared itself.
            for (;;) {
                // Adding 15 modulo 16 steps back by one. After 60, 64 and 67 in entries 0 to 2,
                // releasing 67 steps to entry 1, clears it and finds 64 held; the index then moves
                // to 0, and the replay writes 64 into entry 1 again.
                history_index_ = (history_index_ + 15) % 16;
                const int16_t e = history_[static_cast<size_t>(history_index_)];
                history_[static_cast<size_t>(history_index_)] = -1;
                if (e < 0) break;
                if (held_[static_cast<size_t>(e)]) {
                    take_over = e;
                    break;
                }
            }
            // The replayed note-on steps forward onto the entry just read.
            if (take_over >= 0) history_index_ = (history_index_ + 15) % 16;
        }
    }
    if (take_over >= 0) {
        // The released key's voice is reused; the replay counts as legato.
        current_key_ = key;
        replay_note_on(time, channel, take_over);
        return;
    }
    if (sustain[static_cast<size_t>(channel)])
        voice_list()->mark_sustained(channel, key);
    else
        voice_list()->note_off(time, channel, key, velocity);
}

void ug_midi_to_cv::on_mono_switched_on(sample_time time) noexcept {
    int32_t key = -1;
    switch (mono_note_priority) {
    case priority_low:
        key = lowest_held();
        break;
    case priority_high:
        key = highest_held();
        break;
    case priority_off:
    case priority_last:
        // Takes the newest entry and does not search further back, so a newest key already
        // released leaves nothing to replay.
        if (history_index_ >= 0) {
            const int16_t e = history_[static_cast<size_t>(history_index_)];
            if (e >= 0 && held_[static_cast<size_t>(e)]) key = e;
        }
        break;
    default:
        break;
    }
    // Comes before the replay, so that it cannot end the replayed note.
    if (voice_list()) voice_list()->note_off(time, 0, -1, 0);
    if (key >= 0) {
        current_key_ = key;
        replay_note_on(time, key_channels_[static_cast<size_t>(key)], key);
    }
}

// --- voice side ----------------------------------------------------------------------------------

void ug_midi_to_cv::on_note_on(int32_t channel, int32_t key, int32_t velocity) noexcept {
    ug_notesource::on_note_on(channel, key, velocity);
    rearm();
    use_process();
    const int32_t c = channel & 0x0F;
    const float bend = channels() ? channels()[c].bend : 0.0f;
    // A new note takes the channel's bend at once, without the ramp of on_pitch_bend. A bend of
    // 0.5 with a range of 12 is six semitones: 0.5 * 12 / 120 = 0.05.
    bend_current_ = bend_target_ = bend * static_cast<float>(bend_range_) / 120.0f;
    bend_rate_ = 0.0f;
    // Dropping the gate here lets apply_gate raise it again three samples later as a fresh edge. A
    // mono note without retrigger leaves the gate as it is.
    if (retrigger != 0 || mono == 0) gate_.set_target(clock, 0.0f, 0);
    const float v = static_cast<float>(velocity) * inv_127;
    if (mono == 0) {
        velocity_.set_target(clock, v, 0);
    } else {
        // Between 60 and 120 steps for levels from 0 to 1: going from 0.5 to 0.75 gives 1.25 * 60
        // = 75.
        const float steps = std::trunc((std::fabs(v - velocity_.current) + 1.0f) * 60.0f);
        velocity_.set_target(clock, v, static_cast<int32_t>(steps));
    }
    gate_level_ = 1.0f;
    post_callback_event(clock + 3, &ug_midi_to_cv::apply_gate);
}

// Reads gate_level_ when it runs, not when it was posted, so the latest note-on or note-off
// decides the level.
void ug_midi_to_cv::apply_gate() noexcept {
    gate_.set_target(clock, gate_level_, 0);
}

void ug_midi_to_cv::start_glide(float start, float target) noexcept {
    glide_target_ = target;
    glide_current_ = start;
    glide_rate_ = (target - start) / (glide_seconds(portamento_at(clock)) * sample_rate());
    report_pitch(glide_rate_ != 0.0f || bend_rate_ != 0.0f ? ST_RUN : ST_STATIC, clock);
    // process writes pitch just while static_fill_count is above 0, so a new pitch needs the fill
    // started again.
    restart_static_fill();
}

void ug_midi_to_cv::on_note_off(int32_t, int32_t, int32_t) noexcept {
    rearm();
    use_process();
    // Also makes an apply_gate still pending from a note-on set 0. The pitch is left alone and
    // keeps its value after the release.
    gate_level_ = 0.0f;
    gate_.set_target(clock, 0.0f, 0);
    post_callback_event(clock + 3, &ug_midi_to_cv::apply_gate);
}

void ug_midi_to_cv::on_voice_steal(int32_t channel, int32_t key, int32_t velocity) noexcept {
    on_note_off(channel, key, velocity);
    for (ug_base* envelope : envelopes())
        envelope->add_event(envelope->make_event(clock, UET_NOTE_RETRIGGER, channel, velocity, key), true);
}

void ug_midi_to_cv::on_channel_pressure(float pressure) noexcept {
    use_process();
    aftertouch_.set_target_now(clock, pressure);
}

void ug_midi_to_cv::on_pitch_bend(float bend) noexcept {
    rearm();
    const bool was_gliding = bend_rate_ != 0.0f;
    bend_target_ = static_cast<float>(bend_range_) * bend / 120.0f;
    // The bend arrives in 1/60 s: that is 800 samples at 48000 Hz, so going from 0 to 0.1 moves
    // 0.000125 a sample.
    bend_rate_ = (bend_target_ - bend_current_) / (sample_rate() * (1.0f / 60.0f));
    // A bend already moving has reported ST_RUN; a new target just changes its rate.
    if (!was_gliding && bend_rate_ != 0.0f) {
        use_process();
        restart_static_fill();
        report_pitch(ST_RUN, clock);
    }
}

void ug_midi_to_cv::process(int32_t start, int32_t count) noexcept {
    bool may_sleep = true;

    if (last_glide_rate_ != 0.0f) {
        const float h = (last_glide_target_ - last_glide_current_) / last_glide_rate_;
        // If the glide outlasts this piece the copy takes a full step; otherwise it lands exactly
        // on the target and stops. With 0.05 left at 0.0001 a sample, 500 samples remain, so a
        // count of 96 moves it by 0.0096.
        if (h > static_cast<float>(count)) {
            last_glide_current_ += static_cast<float>(count) * last_glide_rate_;
            may_sleep = false;
        } else {
            last_glide_current_ = last_glide_target_;
            last_glide_rate_ = 0.0f;
        }
    }

    if (static_fill_count > 0 && pitch_block_) {
        float* out = pitch_block_;
        if (glide_rate_ == 0.0f && bend_rate_ == 0.0f) {
            const float p = glide_current_ + bend_current_;
            for (int32_t i = start; i < start + count; ++i) out[i] = p;
            // Counted down just while the pitch stands still, so after a glide the settled value
            // is still written for the whole fill.
            static_fill_count -= count;
            if (static_fill_count > 0) may_sleep = false;
        } else {
            may_sleep = false;
            int32_t i = start;
            int32_t left = count;
            while (left > 0) {
                // Each pass runs to the nearest end of glide or bend. With 96 samples left, a
                // glide ending after 30 and a bend ending after 50 make pieces of 30, 20 and 46.
                int32_t n = left;
                bool glide_ends = false;
                bool bend_ends = false;
                if (glide_rate_ != 0.0f) {
                    const int32_t g = samples_to_go(glide_target_, glide_current_, glide_rate_);
                    if (g < n) {
                        n = g;
                        glide_ends = true;
                    }
                }
                if (bend_rate_ != 0.0f) {
                    const int32_t b = samples_to_go(bend_target_, bend_current_, bend_rate_);
                    if (b < n) {
                        n = b;
                        bend_ends = true;
                        // The bend ends strictly sooner, so the glide goes on. If both end
                        // together, the glide is settled first and the bend in a next piece of 0
                        // samples.
                        glide_ends = false;
                    }
                }
                for (int32_t k = 0; k < n; ++k) {
                    bend_current_ += bend_rate_;
                    glide_current_ += glide_rate_;
                    out[i + k] = glide_current_ + bend_current_;
                }
                i += n;
                left -= n;
                // Reported one sample after the first sample past the piece.
                const sample_time stop_at = master->block_start + i + 1;
                if (glide_ends) {
                    // Set outright, since adding the rate n times can leave a rounding error.
                    glide_current_ = glide_target_;
                    glide_rate_ = 0.0f;
                    // While the bend still runs the pitch is moving, so the stop is left for the
                    // bend to report.
                    if (bend_rate_ == 0.0f) report_pitch(ST_STOP, stop_at);
                }
                if (bend_ends) {
                    bend_current_ = bend_target_;
                    bend_rate_ = 0.0f;
                    if (glide_rate_ == 0.0f) report_pitch(ST_STOP, stop_at);
                }
                if (!glide_ends && !bend_ends) break; // n == left: the rest of the piece is done
            }
            // Settled part-way: the rest of the piece holds the reached pitch.
            const float p = glide_current_ + bend_current_;
            for (; left > 0; --left) out[i++] = p;
        }
    }

    gate_.process(start, count, may_sleep);
    velocity_.process(start, count, may_sleep);
    aftertouch_.process(start, count, may_sleep);

    if (may_sleep) set_sub_process(&ug_base::sub_process_idle);
}

} // namespace kv
