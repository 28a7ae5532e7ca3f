/*
 * Turns a container's MIDI into voice allocation and per-voice events. The primary instance alone
 * decodes MIDI words in on_midi, asks the voice list to allocate or release voices, and keeps the
 * pedal and parameter-number state. Bend and pressure go back out as queued events to the
 * instances whose voice plays that channel, where handle_event turns them into hook calls. Bend
 * and bend range live in one table that the primary's open creates and its clones borrow, so the
 * primary has to open first.
 */
#include "modules/control/note_source.h"

#include "common/interface_object.h"
#include "engine/engine_interfaces.h"
#include "engine/voice.h"
#include "modules/control/midi_values.h"

namespace kv {

ug_notesource::ug_notesource() {
    flags |= UGF_POLYPHONIC | UGF_STAYS_WITH_VOICE | UGF_RUNS_EARLY;
    use_process();
}

ug_notesource::~ug_notesource() = default;

std::unique_ptr<ug_base> ug_notesource::clone() {
    std::unique_ptr<ug_base> copy = ug_base::clone();
    // A copy made from a clone still points at voice 0's instance, so primary links never form a
    // chain.
    static_cast<ug_notesource&>(*copy).primary_ = primary_instance();
    return copy;
}

void ug_notesource::clone_wiring(ug_base* prototype, CUGLookupList& lookup) {
    ug_base::clone_wiring(prototype, lookup);
    plugs[plug_midi_in]->disconnect_all();
}

void ug_notesource::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_midi_in, &midi_in, "MIDI In", DR_IN, DT_MIDI, "0", "", 0, "", nullptr);
    list_plug(plugs, plug_channel, &midi_in.channel, "Channel", DR_IN, DT_ENUM, "-1", midi_channel_list,
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE, "MIDI Channel", nullptr);
}

void ug_notesource::open() {
    if (!is_primary()) {
        // Right behind the primary, which has queued this block's voice events by then.
        sort_order = primary_->sort_order - 1;
        channel_table_ = primary_->channel_table_;
    }
    voices_ = dynamic_cast<VoiceList*>(parent);
    ug_base::open();
    if (is_primary()) {
        own_table_ = std::make_unique<channel_record[]>(channel_count);
        channel_table_ = own_table_.get();
    }
}

void ug_notesource::close() {
    if (is_primary()) {
        own_table_.reset();
        channel_table_ = nullptr;
    }
    ug_base::close();
}

void ug_notesource::add_envelope(ug_base* envelope) {
    if (envelope) envelopes_.push_back(envelope);
}

void ug_notesource::process(int32_t, int32_t) noexcept {}

void ug_notesource::on_note_on(int32_t channel, int32_t key, int32_t) noexcept {
    voice_channel = static_cast<int16_t>(channel);
    voice_key = static_cast<int16_t>(key);
}

void ug_notesource::post_midi_event(sample_time time, int32_t midi, UPlug* input) noexcept {
    if (is_primary()) ug_base::post_midi_event(time, midi, input);
}

void ug_notesource::handle_event(ug_event* e) noexcept {
    // Channels arrive sign-extended, keys and velocities as unsigned 16-bit values: a note-off
    // sent to every voice names key 65535.
    const auto channel = static_cast<int16_t>(e->a);
    const auto b16 = static_cast<uint16_t>(e->b);
    const auto key = static_cast<uint16_t>(e->value);
    switch (e->kind) {
    case UET_SUSPEND:
        if (auto* v = reinterpret_cast<Voice*>(e->b)) v->suspend_modules();
        break;
    case UET_MIDI:
        on_midi(e->time, static_cast<int32_t>(e->a));
        break;
    case UET_NOTE_ON:
        on_note_on(channel, key, b16);
        break;
    case UET_NOTE_OFF:
        on_note_off(channel, key, 0);
        break;
    case UET_NOTE_RETRIGGER:
        on_voice_steal(channel, key, 64);
        break;
    case UET_PITCH_BEND:
        // The event carries the bend centred on zero: 4096 reaches the hook as 0.5 and -8192 as
        // -1.
        on_pitch_bend(static_cast<float>(static_cast<int32_t>(e->a)) / 8192.0f);
        break;
    case UET_CHANNEL_PRESSURE:
        on_channel_pressure(static_cast<float>(static_cast<int32_t>(e->a)) * inv_127);
        break;
    default:
        ug_base::handle_event(e);
        break;
    }
}

void ug_notesource::on_plug_state_change(sample_time time, connector* c, state_type state) noexcept {
    // last_channel starts at -1, the plug's default, so starting up on all channels releases
    // nothing. On a real change the sounding notes are released, since their note-offs may no
    // longer arrive on the new channel.
    if (is_primary() && c->input == plugs[channel_plug].get() && midi_in.channel != last_channel) {
        all_voices_off(time);
        reset();
        last_channel = midi_in.channel;
    }
    ug_base::on_plug_state_change(time, c, state);
}

void ug_notesource::all_voices_off(sample_time time) noexcept {
    if (voices_) voices_->note_off(time, 0, -1, 64);
}

void ug_notesource::queue_to_instances(sample_time time, int32_t kind, int32_t channel,
                                       int32_t value) noexcept {
    for_each_instance([&](ug_notesource& n) {
        // Nothing here clears voice_channel at note-off, so a voice still fading out follows bend
        // and pressure. A voice that has not played yet holds -1 and matches no channel.
        if (n.voice_channel == channel) n.add_event(n.make_event(time, kind, value), true);
    });
}

void ug_notesource::on_midi(sample_time time, int32_t message) noexcept {
    // For example, 0x643C90 splits into status 0x90, channel 0, key 60 and velocity 100.
    const int32_t status = message & 0xF0;
    const int32_t channel = message & 0x0F;
    const int32_t data1 = (message >> 8) & 0xFF;
    const int32_t data2 = (message >> 16) & 0xFF;
    // A data byte with its top bit set is the next message's status: the message was cut short.
    if (status < 0x80 || status >= 0xF0 || !valid_data(data1) || !valid_data(data2) || !voices_ ||
        !channel_table_)
        return;
    channel_record& record = channel_table_[channel];

    switch (status) {
    case 0x90:
        if (data2 > 0) {
            voices_->allocate_voice(time, channel, data1, data2, mono != 0 ? 0 : -1);
            break;
        }
        [[fallthrough]];
    case 0x80:
        // A note-on with velocity 0 also lands here. With the pedal down the voice is only marked,
        // and its release waits for release_sustained at pedal-up.
        if (sustain[static_cast<size_t>(channel)])
            voices_->mark_sustained(channel, data1);
        else
            voices_->note_off(time, channel, data1, data2);
        break;
    case 0xB0:
        switch (data1) {
        case 0:
            on_bank_select(channel, channel == 9 && data2 == 0 ? 128 : data2);
            break;
        case 6:
            if (rpn_number != 0) break;
            // Data entry sets the bend range in steps of 1/128 semitone while parameter 0 is
            // selected, which is also the initial state. A coarse value of 12 gives 1536 / 128 =
            // 12 semitones; a fine value of 64 then gives 1600 / 128 = 12.5. The masks let each
            // half change without losing the other.
            rpn_data = static_cast<uint16_t>((rpn_data & 0x7F) + data2 * 128);
            record.bend_range = static_cast<float>(rpn_data) / 128.0f;
            break;
        case 38:
            if (rpn_number != 0) break;
            rpn_data = static_cast<uint16_t>((rpn_data & 0x3F80) + data2);
            record.bend_range = static_cast<float>(rpn_data) / 128.0f;
            break;
        case 64:
        case 69:
            // Both controllers share one flag per channel, so lifting either pedal ends the hold
            // of both. A repeated pedal-up finds the flag clear and does nothing.
            if (data2 >= 64) {
                sustain[static_cast<size_t>(channel)] = true;
            } else if (sustain[static_cast<size_t>(channel)]) {
                sustain[static_cast<size_t>(channel)] = false;
                voices_->release_sustained(time, channel);
            }
            break;
        case 98:
        case 99:
            // With 0xFFFF selected, data entry is ignored. Both 100 and 101 must arrive to get
            // back to parameter 0: controller 100 with value 0 alone leaves 0x3F80.
            rpn_number = 0xFFFF;
            break;
        case 100:
            rpn_number = static_cast<uint16_t>((rpn_number & 0x3F80) + data2);
            break;
        case 101:
            rpn_number = static_cast<uint16_t>((rpn_number & 0x7F) + data2 * 128);
            break;
        case 120:
        case 123:
            // Key -1 stands for every key. The sustain flag is neither consulted nor cleared.
            voices_->note_off(time, channel, -1, 64);
            break;
        default:
            break;
        }
        break;
    case 0xC0:
        for_each_instance([&](ug_notesource& n) { n.on_program_change(channel, data1); });
        break;
    case 0xD0:
        queue_to_instances(time, UET_CHANNEL_PRESSURE, channel, data1);
        break;
    case 0xE0: {
        // The two 7-bit halves form 0 to 16383, centred on 8192: data bytes 0 and 64 give 0, 127
        // and 127 give 8191. The table keeps the bend for voices that start later, as they get no
        // event for it.
        const int32_t value = data1 + data2 * 128 - 8192;
        record.bend = static_cast<float>(value) / 8192.0f;
        queue_to_instances(time, UET_PITCH_BEND, channel, value);
        break;
    }
    default: // polyphonic key pressure
        break;
    }
}

} // namespace kv
