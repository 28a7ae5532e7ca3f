/*
 * Turns gate, pitch and velocity signals into playback of one SoundFont sample at a time, and
 * passes loaded banks from the GUI thread to the engine. A bank is published through an atomic
 * pointer, taken with its own reference, and dropped by the GUI side once nobody else holds it. On
 * the engine side a note picks a zone, derives its tuning, then chooses the routine that fills the
 * output blocks. That choice depends on whether a note plays, whether it is stereo, and whether
 * gate and pitch are moving, so it is made again whenever one of these changes.
 */
#include "modules/sound/soundfont_osc.h"

#include "common/interface_object.h"
#include "engine/signal_utils.h"

#include <algorithm>
#include <cmath>

namespace kv {

// --- banks -----------------------------------------------------------------------------------------

soundfont_bank_share::~soundfont_bank_share() {
    for (CSoundFont* b : loaded_) b->release();
}

// Offers the new bank in place of the old one. An empty path or a failed load offers null, so the
// previous bank is withdrawn in those cases too.
void soundfont_bank_share::load(const std::string& path, const std::function<void(CSoundFont&)>& prepare) {
    CSoundFont* bank = nullptr;
    error_.clear();
    if (!path.empty()) {
        bank = new CSoundFont();
        // The count starts at zero. This reference is the one loaded_ keeps on success, and the
        // one whose release destroys the bank on failure.
        bank->add_ref();
        if (bank->Load(path) != 0) {
            error_ = path + ": " + bank->load_error();
            bank->release();
            bank = nullptr;
        } else {
            // Set up before it is offered: an engine copy may take it at once.
            if (prepare) prepare(*bank);
            loaded_.push_back(bank);
        }
    }
    offered_.store(bank, std::memory_order_seq_cst);
    collect();
}

// The share's reference is taken before the pointer is published, so an engine that takes and
// drops the bank at once cannot be its last holder.
void soundfont_bank_share::offer(CSoundFont* bank) {
    error_.clear();
    if (bank) {
        bank->add_ref();
        loaded_.push_back(bank);
    }
    offered_.store(bank, std::memory_order_seq_cst);
    collect();
}

CSoundFont* soundfont_bank_share::take() noexcept {
    // The counter goes up before offered_ is read and down only after the reference is added. With
    // sequentially consistent order, a collect that reads zero after storing a new offer knows
    // that the old bank's count already includes every take that found it.
    taking_.fetch_add(1, std::memory_order_seq_cst);
    CSoundFont* bank = offered_.load(std::memory_order_seq_cst);
    if (bank) bank->add_ref();
    taking_.fetch_sub(1, std::memory_order_seq_cst);
    return bank;
}

void soundfont_bank_share::collect() {
    // A take that began before the new offer may still be adding its reference to the old bank;
    // it is counted in taking_. A take that begins later can only find the new bank.
    if (taking_.load(std::memory_order_seq_cst) != 0) return;
    const CSoundFont* offered = offered_.load(std::memory_order_seq_cst);
    // A count of 1 is the share's own reference. Banks still in use stay in the list and are
    // looked at again at the next load or offer, or released by the destructor.
    std::erase_if(loaded_, [offered](CSoundFont* b) {
        if (b == offered || b->reference_count() != 1) return false;
        b->release();
        return true;
    });
}

// --- oscillator ------------------------------------------------------------------------------------

namespace {} // namespace

ug_osc_sf::ug_osc_sf() : share_(std::make_shared<soundfont_bank_share>()) {
    set_sub_process(&ug_osc_sf::silence);
}

ug_osc_sf::~ug_osc_sf() {
    // This body runs before share_ is destroyed, so the share still holds its reference when this
    // one goes.
    if (bank_) bank_->release();
}

// The constructor gives each instance a share of its own. Replacing the copy's share lets one load
// or offer reach all voices.
std::unique_ptr<ug_base> ug_osc_sf::clone() {
    std::unique_ptr<ug_base> copy = ug_base::clone();
    if (auto* osc = dynamic_cast<ug_osc_sf*>(copy.get())) osc->share_ = share_;
    return copy;
}

// The numbers must match the plug enum, which is also used to index plugs. Signal plugs pass the
// address of a buffer pointer, the others the address of a value member.
void ug_osc_sf::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_file, &file_name_, "Unused", DR_PARAMETER, DT_TEXT, "", "sf2",
              IO_IGNORE_PATCH_CHANGE | IO_FILENAME | IO_MINIMISED,
              "A Soundfont-2 (*.sf2) file. (Use a 'Audio In' module for wave files, *.wav)", nullptr);
    list_plug(plugs, plug_bank, &bank_value_, "Bank", DR_IN, DT_ENUM, "0", "1,2,3", 0,
              "Provides external choice of bank. NOTE: Changing bank via external control only works "
              "while audio engine is running",
              nullptr);
    list_plug(plugs, plug_patch, &patch_value_, "Patch", DR_IN, DT_ENUM, "0", "1,2,3", 0,
              "Provides external choice of patch. NOTE: Changing patch via external control only works "
              "while audio engine is running",
              nullptr);
    list_plug(plugs, plug_gate, nullptr, "Gate", DR_IN, DT_FSAMPLE, "0", "", IO_AUDIO_INPUT,
              "Triggers the sample when greater then 0 V ", &gate_);
    list_plug(plugs, plug_pitch, nullptr, "Pitch", DR_IN, DT_FSAMPLE, "5", "100, 0, 10, 0", IO_AUDIO_INPUT,
              "1 Volt per Octave, 5V = Middle A", &pitch_);
    list_plug(plugs, plug_velocity, nullptr, "Velocity", DR_IN, DT_FSAMPLE, "8", "100, 0, 10, 0",
              IO_AUDIO_INPUT, "Chooses between velocity-split samples in soundfont file (if any)",
              &velocity_);
    list_plug(plugs, plug_left, nullptr, "Left (mono)", DR_OUT, DT_FSAMPLE, "", "", 0, "", &left_);
    list_plug(plugs, plug_right, nullptr, "Right", DR_OUT, DT_FSAMPLE, "", "", 0, "", &right_);
    list_plug(plugs, plug_ignore_program_change, &ignore_program_change_, "Ignore Program Change",
              DR_PARAMETER, DT_BOOL, "1", "", 0,
              "Prevents this control responding to patch changes from 'Patch Select' module", nullptr);
}

void ug_osc_sf::on_input_text(UPlug& input, const std::string& text) {
    // An empty name leaves the bank an editor offered.
    if (input.index == plug_file && !text.empty()) share_->load(text);
}

void ug_osc_sf::open() {
    ug_base::open();
    // Without a table the interpolation falls back to the single sample at the read position.
    set_sinc_table(shared_sinc_interpolation_table().data.get());
    pick_up_bank();
    clear();
    choose_routines();
}

// The bank and program selection is stored in the bank itself, so voices holding the same bank
// share it.
void ug_osc_sf::pick_up_bank() noexcept {
    // The GUI side still holds every bank it offered, so this never destroys one.
    if (bank_) bank_->release();
    bank_ = share_->take();
    if (!bank_) return;
    // Index 9 is MIDI channel 10, the percussion channel, and SoundFont banks keep drum kits in
    // bank 128. The oscillator's own notes use channel 0.
    bank_->SetBank(9, 128);
    // Without an editor of its own the module's plugs carry the selection.
    bank_->SetBank(0, bank_value_);
    bank_->SetProgram(0, patch_value_);
}

void ug_osc_sf::set_rom_flag(int32_t on) noexcept {
    if (!primary() || rom_flag_ == on) return;
    rom_flag_ = on;
    request_gui_refresh();
}

// The exponent is in octaves, and rate_ratio_ then corrects for the engine's rate. increment_for
// turns a ratio that is not positive into 0 and caps a large one.
uint32_t ug_osc_sf::step_for(float p) const noexcept {
    return increment_for(std::exp2((static_cast<double>(p) - pitch_base_) * pitch_scale_) * rate_ratio_);
}

// Pitch is rounded to the nearest key: 0.5 (5 V) gives floor(69.5) = 69, and 0.6 gives 81.
// Velocity 0.8 (8 V) scales to 101.6 before conversion. Without a bank nothing changes.
void ug_osc_sf::start_note(float p, float v) noexcept {
    if (!bank_) return;
    rearm();
    // Must be read before select_zone, which ends the current note even when it finds no new one.
    // The outputs then still need their stop message.
    const bool was_playing = playing();
    const int key =
        checked_float_to_int<int>(std::floor((static_cast<double>(p) - 0.5) * 120.0 + 69.5), 0, 127);
    const int velocity = checked_float_to_int<int>(static_cast<double>(v) * 127.0, 0, 127);
    const pick found = select_zone(*bank_, 0, key, velocity);
    if (found != pick::sample) {
        if (found == pick::rom) set_rom_flag(1);
        choose_routines();
        if (was_playing) {
            plugs[plug_left]->transmit_state(clock, ST_STOP);
            plugs[plug_right]->transmit_state(clock, ST_STOP);
        }
        return;
    }
    set_rom_flag(0);
    // Scale tuning is in cents per key. The usual 100 gives 10 octaves per 1.0 of signal, which is
    // 1 V per octave; 0 makes the speed independent of pitch.
    pitch_scale_ = zone().GetGenerator(sf_gen::scale_tuning) * 0.1;
    // The signal value at which the sample plays at its recorded pitch. Key 81 with root key 69
    // and no tuning gives 0.1 + 0.5 - 0.1 = 0.5, so at p = 0.6 and scale 100 the exponent is 1 and
    // the speed doubles.
    pitch_base_ = (key - 69) / 120.0 + 0.5 - (tuning_cents() * 0.01 + (key - root_key())) / 120.0;
    // A 22050 Hz sample in a 44100 Hz engine gives 0.5, half a source sample per output sample.
    rate_ratio_ = ug_soundfont_user::sample_rate() / static_cast<double>(ug_base::sample_rate());
    start(step_for(p));
    choose_routines();
    plugs[plug_left]->transmit_state(clock, ST_RUN);
    plugs[plug_right]->transmit_state(clock, ST_RUN);
}

void ug_osc_sf::stop_note() noexcept {
    if (playing()) {
        plugs[plug_left]->transmit_state(clock, ST_STOP);
        plugs[plug_right]->transmit_state(clock, ST_STOP);
    }
    clear();
    choose_routines();
}

// generator_ renders the sound, while the sub process is what the engine runs. They differ only
// while the gate is moving, when gate_scan calls generator_ piece by piece.
void ug_osc_sf::choose_routines() noexcept {
    if (!playing()) {
        generator_ = &ug_osc_sf::silence;
    } else if (plugs[plug_pitch]->state == ST_RUN) {
        generator_ = stereo() ? &ug_osc_sf::generate<true, true> : &ug_osc_sf::generate<false, true>;
    } else {
        // A steady pitch needs its increment computed only once, which spares the generator an
        // exp2 per sample.
        set_increment(step_for(plugs[plug_pitch]->get_current_sample()));
        generator_ = stereo() ? &ug_osc_sf::generate<true, false> : &ug_osc_sf::generate<false, false>;
    }
    if (plugs[plug_gate]->state == ST_RUN) {
        set_sub_process(&ug_osc_sf::gate_scan);
        return;
    }
    set_sub_process(generator_);
    // Static fill is only for a silent module with a steady gate; a moving gate must still be
    // scanned for the next note.
    if (!playing()) switch_to_static_fill();
}

void ug_osc_sf::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    // Taken before the switch, so a bank or patch change restarts a sounding note from the new
    // selection but does not start one from silence.
    const bool restart = playing();
    switch (c->input->index) {
    case plug_file:
        // The new file was loaded before the engine heard of it.
        stop_note();
        // The note is stopped first because its sample pointer leads into the old bank, which the
        // GUI side may destroy once this reference is gone.
        pick_up_bank();
        break;
    case plug_gate:
        // A gate that has settled is read once here. While it runs, gate_scan finds its edges.
        if (state != ST_RUN) {
            gate_state_ = plugs[plug_gate]->get_current_sample() > 0.0f;
            if (gate_state_)
                start_note(plugs[plug_pitch]->get_current_sample(),
                           plugs[plug_velocity]->get_current_sample());
        }
        choose_routines();
        break;
    case plug_pitch:
        choose_routines();
        break;
    case plug_bank:
        set_rom_flag(0);
        if (bank_) bank_->SetBank(0, bank_value_);
        request_gui_refresh();
        if (restart)
            start_note(plugs[plug_pitch]->get_current_sample(), plugs[plug_velocity]->get_current_sample());
        break;
    case plug_patch:
        on_program_change(0, patch_value_);
        if (restart)
            start_note(plugs[plug_pitch]->get_current_sample(), plugs[plug_velocity]->get_current_sample());
        break;
    default:
        break;
    }
}

void ug_osc_sf::on_program_change(int32_t channel, int32_t program) noexcept {
    set_rom_flag(0);
    if (bank_) bank_->SetProgram(channel, program);
    request_gui_refresh();
}

void ug_osc_sf::handle_internal_event(int32_t code, int32_t value) noexcept {
    if (code == soundfont_choice::notification) {
        // Bank 2, program 5, enabled arrives as 32 + 20480 + 524288 = 544800. A sounding note
        // plays on from its copied zone; the choice takes effect at the next note.
        const soundfont_choice c = soundfont_choice::from_word(value);
        set_rom_flag(0);
        if (bank_) {
            bank_->SetBank(0, c.bank);
            bank_->SetProgram(0, c.program);
        }
        request_gui_refresh();
    } else if (code == 9) {
        stop_note();
        pick_up_bank();
    } else {
        ug_base::handle_internal_event(code, value);
    }
}

// Splits the block at gate edges. If the gate rises at sample 20 of 64, the old routine fills 20
// samples, the note starts with the clock at start + 20, and the new routine fills the other 44.
void ug_osc_sf::gate_scan(int32_t pos, int32_t count) noexcept {
    const sample_time start = clock;
    const int32_t end = pos + count;
    int32_t i = pos;
    while (i < end) {
        int32_t j = i;
        while (j < end && (gate_[j] > 0.0f) == gate_state_) ++j;
        clock = start + (i - pos);
        // generator_ is read afresh for each piece because start_note or the end of a sample may
        // have replaced it. The piece is empty when the edge falls on its first sample.
        if (j > i) (this->*generator_)(i, j - i);
        if (j < end) {
            clock = start + (j - pos);
            gate_state_ = !gate_state_;
            if (gate_state_) start_note(pitch_[j], velocity_[j]);
        }
        i = j;
    }
    // The clock was moved only to time the messages, so the caller gets its block start back.
    clock = start;
}

void ug_osc_sf::silence(int32_t pos, int32_t count) noexcept {
    std::fill(left_ + pos, left_ + pos + count, 0.0f);
    std::fill(right_ + pos, right_ + pos + count, 0.0f);
}

template <bool Stereo, bool Sweep>
void ug_osc_sf::generate(int32_t pos, int32_t count) noexcept {
    const int32_t end = pos + count;
    for (int32_t i = pos; i < end; ++i) {
        if constexpr (Sweep) set_increment(step_for(pitch_[i]));
        // The gate level is constant within one call, since gate_scan cuts at every edge; it
        // decides whether a loop-while-held sample keeps looping.
        if (!step(gate_state_)) {
            sample_ended(pos, i, end);
            return;
        }
        if constexpr (Stereo) {
            const stereo_frame f = stereo_value();
            right_[i] = f.right;
            left_[i] = f.left;
        } else {
            const float r = value();
            right_[i] = r;
            left_[i] = r;
        }
    }
}

// Expects clock to be the time of pos. With pos 0, i 10 and end 64, the stop is stamped 10 samples
// later and the last 54 samples are zeroed, so no old buffer content is heard.
void ug_osc_sf::sample_ended(int32_t pos, int32_t i, int32_t end) noexcept {
    const sample_time start = clock;
    clock = start + (i - pos);
    plugs[plug_left]->transmit_state(clock, ST_STOP);
    plugs[plug_right]->transmit_state(clock, ST_STOP);
    clear();
    silence(i, end - i);
    choose_routines();
    clock = start;
}

} // namespace kv
