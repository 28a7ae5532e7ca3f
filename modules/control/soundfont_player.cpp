#include "modules/control/soundfont_player.h"

#include "common/interface_object.h"
#include "engine/signal_utils.h"
#include "engine/voice.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {
constexpr const char* bank_help =
    "Provides external choice of bank. NOTE: Changing bank via external control "
    "only works while audio engine is running";
constexpr const char* patch_help = "Provides external choice of patch. NOTE: Changing patch via external "
                                   "control only works while audio engine is running";
// The release a stolen voice fades out with, in the stored scale: 2^(-23/3) s, about 4.9 ms.
constexpr float steal_release = -1.0f;
// Longer segments than this (about a month at 384 kHz) are held at it.
constexpr double longest_segment = 1e12;
} // namespace

// --- choices ---------------------------------------------------------------------------------------

soundfont_player_choices::soundfont_player_choices() noexcept {
    for (size_t c = 0; c < 16; ++c) {
        banks_[c].store(c == 9 ? 128 : 0);
        programs_[c].store(0);
        enabled_[c].store(true);
    }
}

void soundfont_player_choices::choose(int channel, int bank, int program) noexcept {
    banks_[slot(channel)].store(static_cast<uint8_t>(bank));
    programs_[slot(channel)].store(static_cast<uint8_t>(program));
}

void soundfont_player_choices::set_enabled(int channel, bool on) noexcept {
    enabled_[slot(channel)].store(on);
}

void soundfont_player_choices::apply(CSoundFont& bank) const noexcept {
    for (int c = 0; c < 16; ++c) {
        bank.SetBank(c, this->bank(c));
        bank.SetProgram(c, static_cast<int8_t>(program(c)));
        bank.set_enabled(c, enabled(c));
    }
}

// --- player ----------------------------------------------------------------------------------------

float ug_sample_player2::stored_time(int timecents) noexcept {
    return static_cast<float>((timecents + 8000) * 10) / 12000.0f;
}

float ug_sample_player2::sustain_attenuation(int centibels) noexcept {
    // Below 0 cB would amplify; 1000 cB (100 dB down) is already taken as silence.
    return static_cast<float>(std::clamp(centibels, 0, silent_centibels));
}

ug_sample_player2::ug_sample_player2()
    : share_(std::make_shared<soundfont_bank_share>()),
      choices_(std::make_shared<soundfont_player_choices>()) {
    set_sub_process(&ug_sample_player2::silence);
}

ug_sample_player2::~ug_sample_player2() {
    if (bank_) bank_->release();
}

std::unique_ptr<ug_base> ug_sample_player2::clone() {
    std::unique_ptr<ug_base> copy = ug_notesource::clone();
    if (auto* player = dynamic_cast<ug_sample_player2*>(copy.get())) {
        player->share_ = share_;
        player->choices_ = choices_;
    }
    return copy;
}

void ug_sample_player2::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_midi, &midi_in, "MIDI In", DR_IN, DT_MIDI, "0", "", 0, "", nullptr);
    list_plug(plugs, plug_left, nullptr, "Left Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", &left_);
    list_plug(plugs, plug_right, nullptr, "Right Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", &right_);
    list_plug(plugs, plug_bank, &bank_value_, "Bank", DR_IN, DT_ENUM, "0", "1,2,3", 0, bank_help, nullptr);
    list_plug(plugs, plug_patch, &patch_value_, "Patch", DR_IN, DT_ENUM, "0", "1,2,3", 0, patch_help,
              nullptr);
}

bool ug_sample_player2::load_bank(const std::string& path) {
    share_->load(path);
    return share_->load_error().empty();
}

void ug_sample_player2::offer_bank(CSoundFont* bank) {
    share_->offer(bank);
}

void ug_sample_player2::start_with_choices(const std::array<soundfont_choice, 16>& channels,
                                           int current_channel) noexcept {
    for (const soundfont_choice& c : channels) {
        choices_->choose(c.channel, c.bank, c.program);
        choices_->set_enabled(c.channel, c.enabled);
    }
    choices_->set_current_channel(current_channel);
}

void ug_sample_player2::open() {
    ug_notesource::open();
    pitch_bend_ = primary().pitch_bend_;
    applied_bank_ = bank_value_;
    applied_patch_ = patch_value_;
    state_ = env_idle;
    gain_ = 0.0f;
    gain_step_ = 0.0f;
    gain_factor_ = 1.0f;
    segment_end_ = never_time;
    set_sinc_table(shared_sinc_interpolation_table().data.get());
    pick_up_bank();
    clear();
    use(&ug_sample_player2::silence);
}

void ug_sample_player2::pick_up_bank() noexcept {
    // The GUI side still holds every bank it offered, so letting go never destroys one here.
    if (bank_) bank_->release();
    bank_ = share_->take();
    if (!bank_) return;
    choices_->apply(*bank_);
    bank_->SetBank(9, 128);
}

void ug_sample_player2::set_rom_flag(int32_t on) noexcept {
    ug_sample_player2& p = primary();
    if (p.rom_flag_ == on) return;
    p.rom_flag_ = on;
    request_gui_refresh();
}

void ug_sample_player2::use(routine r) noexcept {
    set_sub_process(r);
    if (r == &ug_sample_player2::silence) static_fill_count = block_size();
    rearm();
}

// --- notes -----------------------------------------------------------------------------------------

uint32_t ug_sample_player2::note_increment() const noexcept {
    const int32_t channel = get_voice_channel() & 15;
    const float range = channels() ? channels()[channel].bend_range : 2.0f;
    const double semitones =
        static_cast<double>(pitch_bend_) * range +
        (get_voice_key() - root_key()) * zone().GetGenerator(sf_gen::scale_tuning) * 0.01 +
        tuning_cents() * 0.01;
    return increment_for(std::exp2(semitones / 12.0) * ug_soundfont_user::sample_rate() /
                         static_cast<double>(ug_base::sample_rate()));
}

void ug_sample_player2::on_note_on(int32_t channel, int32_t key, int32_t velocity) noexcept {
    ug_notesource::on_note_on(channel, key, velocity);
    rearm();
    const bool was_sounding = playing();
    pitch_bend_ = channels() ? channels()[channel & 15].bend : 0.0f;
    const pick found = bank_ ? select_zone(*bank_, channel & 15, key, velocity) : pick::none;
    if (found != pick::sample) {
        if (found == pick::rom) set_rom_flag(1);
        state_ = env_idle;
        gain_ = 0.0f;
        gain_step_ = 0.0f;
        gain_factor_ = 1.0f;
        segment_end_ = never_time;
        clear();
        // A voice taken from a sounding note falls silent through the stop routine.
        use(was_sounding ? &ug_sample_player2::stop_outputs : &ug_sample_player2::silence);
        return;
    }
    set_rom_flag(0);
    use(stereo() ? &ug_sample_player2::play<true> : &ug_sample_player2::play<false>);
    const Qzone& z = zone();
    attack_ = stored_time(z.GetGenerator(sf_gen::attack_vol_env));
    decay_ = stored_time(z.GetGenerator(sf_gen::decay_vol_env));
    sustain_ = sustain_attenuation(z.GetGenerator(sf_gen::sustain_vol_env));
    release_ = stored_time(z.GetGenerator(sf_gen::release_vol_env));
    plugs[plug_left]->transmit_state(clock, ST_RUN);
    plugs[plug_right]->transmit_state(clock, ST_RUN);
    start(note_increment());
    state_ = env_idle;
    advance(clock);
}

void ug_sample_player2::on_note_off(int32_t, int32_t, int32_t) noexcept {
    rearm();
    if (state_ == env_attack || state_ == env_decay || state_ == env_sustain) {
        state_ = env_sustain;
        advance(clock);
    }
}

void ug_sample_player2::on_voice_steal(int32_t channel, int32_t key, int32_t velocity) noexcept {
    rearm();
    if (state_ != env_idle) {
        // A fade of its own, not the zone's release: the new note follows at once, so the old
        // one must be gone in the same short time whatever its level.
        state_ = env_release;
        segment_end_ = never_time;
        start_segment(0.0f, steal_release, clock);
        on_note_off(channel, key, velocity);
    }
}

void ug_sample_player2::on_pitch_bend(float bend) noexcept {
    if (!playing()) return;
    pitch_bend_ = bend;
    set_increment(note_increment());
}

// --- envelope --------------------------------------------------------------------------------------

namespace {
// Samples a segment of the stored time lasts at the rate, at least one.
double segment_samples(float stored, double rate) noexcept {
    const double d = std::exp2((static_cast<double>(stored) * 1200.0 - 8000.0) / 1200.0) * rate;
    return d > 1.0 ? std::min(d, longest_segment) : 1.0;
}

double attenuation_of(float gain) noexcept {
    return gain > 0.0f ? -200.0 * std::log10(static_cast<double>(gain)) : 1e9;
}
} // namespace

void ug_sample_player2::start_segment(float target, float stored, sample_time now) noexcept {
    const double d = segment_samples(stored, static_cast<double>(ug_base::sample_rate()));
    gain_factor_ = 1.0f;
    gain_step_ = static_cast<float>((static_cast<double>(target) - gain_) / d);
    segment_end_ = now + static_cast<sample_time>(d);
}

void ug_sample_player2::start_fall(double to_centibels, float stored, sample_time now) noexcept {
    // The stored time is what a fall through the whole 1000 cB takes; the level falls evenly in
    // decibels, so a shorter fall takes its share of that time.
    const double per_sample =
        silent_centibels / segment_samples(stored, static_cast<double>(ug_base::sample_rate()));
    double d = (to_centibels - attenuation_of(gain_)) / per_sample;
    if (!(d > 1.0)) d = 1.0;
    d = std::min(d, longest_segment);
    gain_step_ = 0.0f;
    gain_factor_ = static_cast<float>(std::pow(10.0, -per_sample / 200.0));
    segment_end_ = now + static_cast<sample_time>(d);
}

void ug_sample_player2::advance(sample_time now) noexcept {
    segment_end_ = never_time;
    switch (state_) {
    case env_idle:
        state_ = env_attack;
        gain_ = 0.0f;
        start_segment(1.0f, attack_, now);
        break;
    case env_attack:
        state_ = env_decay;
        start_fall(sustain_, decay_, now);
        break;
    case env_decay:
        state_ = env_sustain;
        gain_ = static_cast<float>(std::pow(10.0, -static_cast<double>(sustain_) / 200.0));
        gain_step_ = 0.0f;
        gain_factor_ = 1.0f;
        if (sustain_ >= static_cast<float>(silent_centibels)) end_voice();
        break;
    case env_sustain:
        state_ = env_release;
        start_fall(silent_centibels, release_, now);
        break;
    case env_release:
        state_ = env_idle;
        gain_ = 0.0f;
        gain_step_ = 0.0f;
        gain_factor_ = 1.0f;
        end_voice();
        break;
    }
}

void ug_sample_player2::end_voice() noexcept {
    state_ = env_idle;
    gain_ = 0.0f;
    gain_step_ = 0.0f;
    gain_factor_ = 1.0f;
    segment_end_ = never_time;
    use(&ug_sample_player2::stop_outputs);
    // The voice is free for new notes.
    if (voice_list()) voice_list()->clear_voice_key(this);
    clear();
}

// --- routines --------------------------------------------------------------------------------------

void ug_sample_player2::silence(int32_t pos, int32_t count) noexcept {
    std::fill_n(left_ + pos, count, 0.0f);
    std::fill_n(right_ + pos, count, 0.0f);
    // Once both buffers hold a whole block of zeros nothing changes until the next note.
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

void ug_sample_player2::stop_outputs(int32_t pos, int32_t count) noexcept {
    std::fill_n(left_ + pos, count, 0.0f);
    std::fill_n(right_ + pos, count, 0.0f);
    plugs[plug_left]->transmit_state(clock + count, ST_STOP);
    plugs[plug_right]->transmit_state(clock + count, ST_STOP);
    use(&ug_sample_player2::silence);
}

template <bool Stereo>
void ug_sample_player2::play(int32_t pos, int32_t count) noexcept {
    const int32_t end = pos + count;
    int32_t i = pos;
    while (i < end) {
        const sample_time now = clock + (i - pos);
        int32_t piece = end - i;
        if (segment_end_ - now < piece)
            piece = static_cast<int32_t>(std::max<sample_time>(segment_end_ - now, 0));
        if constexpr (Stereo) {
            if (!play_pairs(i, i + piece, end)) return;
        } else {
            for (const int32_t stop = i + piece; i < stop; ++i) {
                if (!step(key_held())) {
                    sample_ended(i, end);
                    return;
                }
                gain_ = gain_ * gain_factor_ + gain_step_;
                const float r = value() * gain_;
                right_[i] = r;
                left_[i] = r;
            }
        }
        if (clock + (i - pos) < segment_end_) continue;
        advance(clock + (i - pos));
        if (!playing()) {
            // The envelope ended the voice: the stop routine takes the rest of the span.
            const sample_time start = clock;
            clock = start + (i - pos);
            if (i < end) stop_outputs(i, end - i);
            clock = start;
            return;
        }
    }
}

// Both sides of two frames in one pass over the table: the same bits as a frame at a time. The
// cursor takes the second frame's step before the first frame is read, which reads only where
// the first step left it; a sample that ends on the second step keeps its first frame.
bool ug_sample_player2::play_pairs(int32_t& i, int32_t stop, int32_t end) noexcept {
    while (i < stop) {
        if (!step(key_held())) return sample_ended(i, end);
        const cursor first = here();
        stereo_frame f[2];
        bool pair = false;
        bool ends = false;
        if (i + 1 < stop) {
            pair = step(key_held());
            ends = !pair;
        }
        if (pair)
            stereo_values(first, here(), f);
        else
            f[0] = stereo_value_at(first);
        for (int32_t k = 0; k < (pair ? 2 : 1); ++k, ++i) {
            gain_ = gain_ * gain_factor_ + gain_step_;
            right_[i] = f[k].right * gain_;
            left_[i] = f[k].left * gain_;
        }
        if (ends) return sample_ended(i, end);
    }
    return true;
}

// The sample ended at i: the rest is silence and the outputs stop in the next span.
bool ug_sample_player2::sample_ended(int32_t i, int32_t end) noexcept {
    std::fill(left_ + i, left_ + end, 0.0f);
    std::fill(right_ + i, right_ + end, 0.0f);
    end_voice();
    return false;
}

// --- selection and notifications -------------------------------------------------------------------

void ug_sample_player2::on_plug_state_change(sample_time time, connector* c, state_type state) noexcept {
    const UPlug* in = c->input;
    if (in == plugs[plug_bank].get() || in == plugs[plug_patch].get()) {
        if (!is_primary()) return;
        // Only a new value chooses: the value a plug holds when the engine starts may have been
        // set for another channel than the editor now shows, and would overwrite its choice.
        const int channel = choices_->current_channel();
        if (in == plugs[plug_bank].get()) {
            if (bank_value_ == applied_bank_) return;
            applied_bank_ = bank_value_;
            on_bank_select(channel, bank_value_);
        } else {
            if (patch_value_ == applied_patch_) return;
            applied_patch_ = patch_value_;
            on_program_change(channel, patch_value_);
        }
        return;
    }
    ug_notesource::on_plug_state_change(time, c, state);
}

void ug_sample_player2::on_program_change(int32_t channel, int32_t program) noexcept {
    set_rom_flag(0);
    if (bank_) bank_->SetProgram(channel, program);
    request_gui_refresh();
}

void ug_sample_player2::on_bank_select(int32_t channel, int32_t bank) noexcept {
    set_rom_flag(0);
    if (bank_) bank_->SetBank(channel, bank);
    request_gui_refresh();
}

void ug_sample_player2::reset() noexcept {
    request_gui_refresh();
}

void ug_sample_player2::on_midi(sample_time time, int32_t message) noexcept {
    if (!bank_ || !bank_->enabled(message & 0x0F)) return;
    ug_notesource::on_midi(time, message);
}

void ug_sample_player2::handle_internal_event(int32_t code, int32_t value) noexcept {
    if (code == soundfont_choice::notification) {
        // Voice clones share the choices; each applies the switch to the bank it holds.
        const soundfont_choice c = soundfont_choice::from_word(value);
        choices_->choose(c.channel, c.bank, c.program);
        choices_->set_enabled(c.channel, c.enabled);
        if (bank_) bank_->set_enabled(c.channel, c.enabled);
    } else if (code == notify_current_channel) {
        choices_->set_current_channel(value);
    } else if (code == 1) {
        // Code 1 also carries the new values of unwired inputs.
        ug_notesource::handle_internal_event(code, value);
        if (!bank_) return;
        for (int c = 0; c < 16; ++c) {
            bank_->SetBank(c, choices_->bank(c));
            bank_->SetProgram(c, static_cast<int8_t>(choices_->program(c)));
        }
        request_gui_refresh();
    } else if (code == 9) {
        end_voice();
        pick_up_bank();
    } else {
        ug_notesource::handle_internal_event(code, value);
    }
}

// --- the older player ------------------------------------------------------------------------------

void ug_sample_player::list_plugs(InterfaceObjectArray& plugs) {
    ug_notesource::list_plugs(plugs);
    list_plug(plugs, plug_file_name, &file_name_, "File Name", DR_IN, DT_TEXT, "SoundFont", "sf2",
              IO_FILENAME, "A Soundfont-2 (*.sf2) file. (Use a 'Audio In' module for wave files, *.wav)",
              nullptr);
    list_plug(plugs, plug_left_out, nullptr, "Left Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    list_plug(plugs, plug_right_out, nullptr, "Right Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
}

} // namespace kv
