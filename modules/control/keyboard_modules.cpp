/*
 * Turns key presses, voltages and program choices into MIDI messages packed in one integer: status
 * in the low byte, first data byte from bit 8, second from bit 16. Key presses are queued on
 * notification and sent from the processing routine. A gate voltage is scanned sample by sample
 * while it streams and checked once when it settles. A program choice, from the editor or from
 * MIDI, passes one filter that drops repeats before anything is sent. The modules share no state,
 * only the rule that maps a channel setting to an outgoing channel.
 */
#include "modules/control/keyboard_modules.h"

#include "common/interface_object.h"
#include "engine/engine_interfaces.h"
#include "engine/signal_utils.h"
#include "engine/voice.h"

#include <cmath>

namespace kv {

namespace {
// Stored values count from 0, so the entry shown as 1 is stored as 0 and can be added straight to
// a status byte; only "All" is negative.
constexpr const char* channel_list_all = "All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";

// A channel plug's value as the channel of an outgoing message: "All" (negative) sends on
// channel 1, and a stored value past 16 on channel 16.
int32_t out_channel(int32_t value) noexcept {
    return value < 0 ? 0 : (value > 15 ? 15 : value);
}
} // namespace

// --- keyboard ------------------------------------------------------------------------------------

ug_midi_keyboard::ug_midi_keyboard() {
    set_sub_process(&ug_midi_keyboard::sub_process_send);
}

void ug_midi_keyboard::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_channel, &channel_, "Channel", DR_IN, DT_ENUM, "0",
              "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE,
              "MIDI Channel", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", 0, "", nullptr);
}

// The queue is a ring: the free place lies pending_count_ past pending_first_, wrapped at the
// capacity, so first 250 with 10 waiting writes to index 4. A full queue ignores the new word and
// keeps those already waiting.
void ug_midi_keyboard::push(int32_t word) noexcept {
    if (pending_count_ >= pending_capacity) return;
    pending_[static_cast<size_t>((pending_first_ + pending_count_) % pending_capacity)] = word;
    ++pending_count_;
}

void ug_midi_keyboard::handle_internal_event(int32_t code, int32_t value) noexcept {
    if (code != 3 && code != 4) {
        ug_base::handle_internal_event(code, value);
        return;
    }
    rearm();
    set_sub_process(&ug_midi_keyboard::sub_process_send);
    const int32_t c = out_channel(channel_);
    // The key is cut to seven bits and moved to the first data byte. Key 60 pressed on channel 1
    // becomes 0x5A3C90: status 0x90, note 0x3C, fixed velocity 90. A release carries velocity 64.
    const int32_t key = (value & 0x7F) << 8;
    push(code == 3 ? 0x90 + c + key + 90 * 65536 : 0x80 + c + key + 64 * 65536);
}

// Empties the queue in arrival order, so a press and release that land in the same block stay in
// sequence. With nothing left to send the module may be suspended; the next key event rearms it.
void ug_midi_keyboard::sub_process_send(int32_t, int32_t) noexcept {
    while (pending_count_ > 0) {
        const int32_t word = pending_[static_cast<size_t>(pending_first_)];
        pending_first_ = (pending_first_ + 1) % pending_capacity;
        --pending_count_;
        UPlug::transmit_midi(midi_out_, clock, word);
    }
    suspend_if_idle();
}

// --- trigger to MIDI -----------------------------------------------------------------------------

ug_cv_midi::ug_cv_midi() {
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_cv_midi::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_gate, nullptr, "Gate", DR_IN, DT_FSAMPLE, "0", "", IO_AUDIO_INPUT,
              "Triggers the Note on message", &gate_);
    list_plug(plugs, plug_pitch, nullptr, "Pitch", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "Sets the note pitch", &pitch_);
    list_plug(plugs, plug_velocity, nullptr, "Velocity", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              "Sets the note velocity", &velocity_);
    list_plug(plugs, plug_channel, &channel_, "Channel", DR_IN, DT_ENUM, "0", channel_list_all,
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE, "MIDI Channel", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", 0, "", nullptr);
    list_plug(plugs, plug_freq_scale, &freq_scale_, "Freq Scale", DR_PARAMETER, DT_ENUM, "0",
              "1 Volt/Octave, 1 Volt/kHz ", 0,
              "Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
}

void ug_cv_midi::open() {
    ug_base::open();
}

void ug_cv_midi::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    rearm();
    // Pitch and velocity changes therefore rearm the module but leave its processing routine as it
    // is.
    if (c->input != plugs[plug_gate].get()) return; // pitch and velocity are read when the gate crosses
    if (state == ST_RUN) {
        set_sub_process(&ug_cv_midi::sub_process_scan);
    } else {
        // A settled gate holds one value, so a single check at the current block position catches
        // an edge that came with the change, and no scan is needed afterwards.
        gate_check(get_block_position());
        set_sub_process(&ug_base::sub_process_idle);
    }
}

void ug_cv_midi::sub_process_scan(int32_t pos, int32_t count) noexcept {
    const sample_time start = clock;
    for (int32_t i = 0; i < count; ++i) {
        const bool high = gate_[pos + i] > 0.0f;
        if (high == gate_state_) continue;
        // Moving the clock to the sample of the crossing gives the message its exact time: a
        // crossing 20 samples into the run is stamped start + 20. The offset is taken from the
        // saved start, so several crossings in one run do not add up.
        clock = start + i;
        gate_check(pos + i);
    }
}

// Sends one message per change of gate state and remembers the new state, so repeated calls at an
// unchanged level send nothing. Exactly 0 V counts as low.
void ug_cv_midi::gate_check(int32_t pos) noexcept {
    if (!gate_ || !pitch_ || !velocity_) return;
    const bool high = gate_[pos] > 0.0f;
    if (high == gate_state_) return;
    gate_state_ = high;
    const int32_t c = out_channel(channel_);
    if (!high) {
        // The release names the note stored at the gate's rise, not the present pitch, which may
        // have moved while the note was held.
        UPlug::transmit_midi(midi_out_, clock, 0x80 + c + (last_note_ << 8) + (64 << 16));
        return;
    }
    // The lower bound is 1 because a MIDI note-on with velocity 0 means note-off.
    const int32_t v = checked_float_to_int<int32_t>(static_cast<double>(velocity_[pos]) * 127.0, 1, 127);
    const double p = static_cast<double>(pitch_[pos]) * 10.0;
    double n = 0.0;
    if (freq_scale_ == 1) {
        const double ln2 = static_cast<double>(static_cast<float>(std::log(2.0)));
        // Volts are read as kHz and measured in semitones from 440 Hz, which is note 69: 1 V is
        // 1000 Hz, about 14.2 semitones up, so 83.2 truncates to note 83.
        n = std::trunc(12.0 * (std::log(1000.0 * p) - std::log(440.0)) / ln2 + 69.0);
    } else {
        // 5 V is note 69 and each volt is twelve notes; the extra half makes the truncation round
        // to the nearest note.
        n = std::trunc((p - 5.0) * 12.0 + 69.5);
    }
    last_note_ = checked_float_to_int<int32_t>(n, 0, 127);
    UPlug::transmit_midi(midi_out_, clock, 0x90 + c + (last_note_ << 8) + (v << 16));
}

// --- patch select --------------------------------------------------------------------------------

ug_patch_sel::ug_patch_sel() {
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_patch_sel::list_plugs(InterfaceObjectArray& plugs) {
    // The device's own plugs come first because plug_midi_out is numbered from the last of them.
    ug_midi_device::list_plugs(plugs);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", 0,
              "Transmits MIDI Program change messages", nullptr);
}

void ug_patch_sel::open() {
    ug_midi_device::open();
    voices_ = dynamic_cast<VoiceList*>(parent);
}

void ug_patch_sel::handle_internal_event(int32_t code, int32_t value) noexcept {
    if (code == notify_program)
        take_program(value);
    else
        ug_base::handle_internal_event(code, value);
}

void ug_patch_sel::on_midi(sample_time, int32_t message) noexcept {
    const int32_t program = (message >> 8) & 0xFF;
    // A refresh is requested only on this path, and only if the program really changed.
    if ((message & 0xF0) == 0xC0 && take_program(program)) request_gui_refresh();
}

bool ug_patch_sel::take_program(int32_t program) noexcept {
    if (program < 0 || program > 127 || program == current_program_.load(std::memory_order_relaxed))
        return false;
    // The store comes before send_program, which reads the program back from the atomic.
    current_program_.store(static_cast<int16_t>(program), std::memory_order_relaxed);
    send_program();
    return true;
}

void ug_patch_sel::send_program() noexcept {
    // Until the module is open a chosen program is only remembered, not sent.
    if ((flags & UGF_OPEN) == 0) return;
    const int32_t program = current_program_.load(std::memory_order_relaxed);
    if (program < 0 || program > 127) return; // no such patch
    UPlug::transmit_midi(midi_out_, clock, 0xC0 + out_channel(midi_in_.channel) + (program << 8));
    if (voices_ != nullptr) voices_->send_prog_change(program_domain, program);
}

} // namespace kv
