/*
 * Turns MIDI notes into a trigger pulse and a velocity level for each drum. on_midi folds the key
 * to a canonical note, finds its record and gives the voice list that note with the drum's own
 * voice number. on_note_on and on_note_off find the record again and queue trigger edges to this
 * module, which handle_event turns into levels and process writes to the output buffers. The
 * records in drums_ are the state these steps share. assign_drum_voices has to run before open,
 * whose note table admits only drums that already have a voice number.
 */
#include "modules/control/drum_trigger.h"

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/voice.h"
#include "modules/control/midi_values.h"

#include <algorithm>

namespace kv {

namespace {
// A drum's trigger edge {record, level 0 or 1}, queued to the module itself.
constexpr int32_t drum_edge_event = 14;

using drum_plugs = ug_drum_trigger;
// The position in this table is the record number, which also indexes k_canonical and drums_, so
// the three must keep the same order.
constexpr std::array<int32_t, ug_drum_trigger::drum_count> k_trigger_plugs = {
    drum_plugs::plug_kick_trig,     drum_plugs::plug_snare_trig, drum_plugs::plug_hi_hat_trig,
    drum_plugs::plug_cow_bell_trig, drum_plugs::plug_tom1_trig,  drum_plugs::plug_tom2_trig,
    drum_plugs::plug_tom3_trig,     drum_plugs::plug_clap_trig,  drum_plugs::plug_crash_trig,
    drum_plugs::plug_tamb_trig,     drum_plugs::plug_ride_trig,  drum_plugs::plug_user1_trig,
    drum_plugs::plug_user2_trig,    drum_plugs::plug_user3_trig, drum_plugs::plug_user4_trig};
// The last four entries are not drum notes but the positions 0 to 3 in user_notes_, which
// canonical_note returns when a key matches a user note.
constexpr std::array<int32_t, ug_drum_trigger::drum_count> k_canonical = {35, 38, 42, 56, 45, 47, 50, 39,
                                                                          49, 54, 51, 0,  1,  2,  3};
} // namespace

ug_drum_trigger::ug_drum_trigger() {
    // One instance serves every drum voice.
    flags &= ~UGF_POLYPHONIC;
    // -1 means that no drum answers the note, so record_of finds nothing until open fills the
    // table.
    note_table_.fill(-1);
}

int32_t ug_drum_trigger::trigger_plug(int32_t record) noexcept {
    return k_trigger_plugs[static_cast<size_t>(record)];
}

void ug_drum_trigger::list_plugs(InterfaceObjectArray& plugs) {
    const char* hh_help =
        "Three different MIDI notes can trigger a hi-hat, but each one will vary the 'Hi Hat "
        "Decay' output, which you can connect to an envelope generator";
    const char* note_help = "Set this to the MIDI note number of the percussion you want to use";
    // As the note source's plugs, but the MIDI input has no default.
    list_plug(plugs, plug_midi_in, &midi_in, "MIDI In", DR_IN, DT_MIDI, "", "", 0, "", nullptr);
    list_plug(plugs, plug_channel, &midi_in.channel, "Channel", DR_IN, DT_ENUM, "-1", midi_channel_list,
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE, "MIDI Channel", nullptr);
    list_plug(plugs, plug_open_hh, nullptr, "Open HH Decay", DR_IN, DT_FSAMPLE, "5", "", IO_AUDIO_INPUT,
              hh_help, nullptr);
    list_plug(plugs, plug_pedal_hh, nullptr, "Pedal HH Decay", DR_IN, DT_FSAMPLE, "3.5", "", IO_AUDIO_INPUT,
              "", nullptr);
    list_plug(plugs, plug_close_hh, nullptr, "Close HH Decay", DR_IN, DT_FSAMPLE, "2.5", "", IO_AUDIO_INPUT,
              "", nullptr);
    const auto out = [&plugs](int32_t index, const char* name) {
        list_plug(plugs, index, nullptr, name, DR_OUT, DT_FSAMPLE, "0", "", 0, "", nullptr);
    };
    // A drum's trigger output and its velocity output after it.
    const auto drum = [&out](int32_t trigger, const char* name) {
        out(trigger, name);
        // open and assign_drum_voices reach the velocity output as trigger plus one, so the two
        // plugs must stay adjacent.
        out(trigger + 1, "Vel");
    };
    const auto user_note = [&plugs](int32_t index, int16_t* value, const char* name, const char* def,
                                    const char* help) {
        list_plug(plugs, index, value, name, DR_PARAMETER, DT_ENUM, def, "range 0,127", 0, help, nullptr);
    };
    drum(plug_kick_trig, "Kick Trig");
    drum(plug_snare_trig, "Snare Trig");
    drum(plug_hi_hat_trig, "Hi Hat Trig");
    out(plug_hh_decay, "Hi Hat Decay");
    drum(plug_cow_bell_trig, "Cow Bell Trig");
    drum(plug_tom1_trig, "Tom1 Trig");
    drum(plug_tom2_trig, "Tom2 Trig");
    drum(plug_tom3_trig, "Tom3 Trig");
    drum(plug_clap_trig, "Clap Trig");
    drum(plug_crash_trig, "Crash Trig");
    drum(plug_tamb_trig, "Tamb Trig");
    drum(plug_ride_trig, "Ride Trig");
    drum(plug_user1_trig, "User1 Trig");
    drum(plug_user2_trig, "User2 Trig");
    user_note(plug_user1_note, &user_notes_[0], "User1 Note #", "62", note_help);
    user_note(plug_user2_note, &user_notes_[1], "User2 Note #", "64", "");
    user_note(plug_user3_note, &user_notes_[2], "User3 Note #", "70", note_help);
    user_note(plug_user4_note, &user_notes_[3], "User4 Note #", "37", "");
    drum(plug_user3_trig, "User3 Trig");
    drum(plug_user4_trig, "User4 Trig");
}

// Numbers the wired drums from 1 in record order and marks the modules they feed. With only kick,
// cow bell and ride wired they get 1, 2 and 3; unwired drums use up no number.
void ug_drum_trigger::assign_drum_voices() {
    int32_t counter = 1;
    for (int32_t r = 0; r < drum_count; ++r) {
        const int32_t first = trigger_plug(r);
        // The hi-hat group holds its decay output.
        const int32_t last = first == plug_hi_hat_trig ? plug_hh_decay : first + 1;
        bool connected = false;
        for (int32_t p = first; p <= last && p < static_cast<int32_t>(plugs.size()); ++p) {
            for (connector* c : plugs[static_cast<size_t>(p)]->connectors) {
                connected = true;
                // A wire to a module with another parent still counts as a connection, but that
                // module is not marked with the voice.
                if (c->input->owner->parent == parent) c->input->owner->propagate_voice_downstream(counter);
            }
        }
        if (connected) drums_[static_cast<size_t>(r)].voice_number = counter++;
    }
}

// User notes are tried first, so a user note set to 38 takes that key away from the snare; if two
// user notes are equal, the lower one wins. Otherwise alternative keys fold into one, such as 36
// into 35 for the kick, and a key outside the table gives -1.
int32_t ug_drum_trigger::canonical_note(int32_t key) const noexcept {
    for (int32_t u = 0; u < 4; ++u)
        if (user_notes_[static_cast<size_t>(u)] == key) return u;
    switch (key) {
    case 36:
        return 35;
    case 40:
        return 38;
    case 41:
    case 43:
        return 45;
    case 44:
    case 46:
        return 42;
    case 48:
        return 47;
    case 57:
        return 49;
    default:
        return key >= 0 && key < note_table_size ? key : -1;
    }
}

int32_t ug_drum_trigger::record_of(int32_t c) const noexcept {
    // Also catches the -1 that canonical_note returns.
    if (c < 0 || c >= note_table_size) return -1;
    return note_table_[static_cast<size_t>(c)];
}

void ug_drum_trigger::open() {
    ug_notesource::open();
    for (int32_t r = 0; r < drum_count; ++r) {
        drum_record& d = drums_[static_cast<size_t>(r)];
        d.canonical = k_canonical[static_cast<size_t>(r)];
        const int32_t p = trigger_plug(r);
        if (p + 1 >= static_cast<int32_t>(plugs.size())) continue;
        d.trigger = plugs[static_cast<size_t>(p)]->get_sample_buffer();
        d.velocity.init(value_ramp::mode_linear, 4);
        d.velocity.attach(plugs[static_cast<size_t>(p) + 1].get());
    }
    note_table_.fill(-1);
    for (int32_t r = drum_count - 1; r >= 0; --r) {
        const drum_record& d = drums_[static_cast<size_t>(r)];
        // Drums without a voice number stay out of the table, so on_midi drops their notes.
        if (d.voice_number > 0) note_table_[static_cast<size_t>(d.canonical)] = r;
    }
    decay_block_ = plugs.size() > plug_hh_decay ? plugs[plug_hh_decay]->get_sample_buffer() : nullptr;
    const auto rate = static_cast<int32_t>(sample_rate());
    // The pulse is 20 ms in samples: at a rate of 44100 this gives 882.
    pulse_length_ = rate * 20 / 1000;
}

void ug_drum_trigger::resume() noexcept {
    ug_base::resume();
    for (drum_record& d : drums_) d.velocity.restart_static_fill();
}

void ug_drum_trigger::on_midi(sample_time time, int32_t message) noexcept {
    const int32_t status = message & 0xF0;
    const int32_t channel = message & 0x0F;
    // The status byte is lowest, then key, then velocity. 0x642490 is a note-on for channel 0, key
    // 36, velocity 100; unless 36 is a user note it becomes canonical 35, record 0, the kick.
    const int32_t key = (message >> 8) & 0xFF;
    const int32_t velocity = (message >> 16) & 0xFF;
    if ((status != 0x80 && status != 0x90) || !valid_data(key) || !valid_data(velocity) || !voice_list())
        return;
    const int32_t c = canonical_note(key);
    const int32_t r = record_of(c);
    if (r < 0) return;
    const drum_record& d = drums_[static_cast<size_t>(r)];

    // By MIDI convention a note-on with velocity 0 is a note-off. It is sent with the same
    // canonical note as the note-on, so the two match.
    if (status == 0x80 || velocity == 0) {
        voice_list()->note_off(time, channel, c, velocity);
        return;
    }
    if (d.voice_number < 0) return;
    float decay = hihat_decay_;
    const auto present = [this](int32_t plug) {
        return plugs[static_cast<size_t>(plug)]->get_current_sample();
    };
    // Tests the original key, because canonical_note has folded 44 and 46 into 42. Other keys
    // leave the decay as it was.
    if (key == 42)
        decay = present(plug_close_hh);
    else if (key == 44)
        decay = present(plug_pedal_hh);
    else if (key == 46)
        decay = present(plug_open_hh);
    const bool decay_changed = decay != hihat_decay_;
    if (decay_changed) {
        hihat_decay_ = decay;
        // A full block of samples is to be written, so that the whole buffer ends up holding the
        // new decay.
        decay_fill_count_ = block_size();
        use_process();
    }
    // The last argument asks for the voice number that assign_drum_voices gave to the modules
    // behind this drum.
    voice_list()->allocate_voice(time, channel, c, velocity, d.voice_number);
    if (decay_changed) plugs[plug_hh_decay]->transmit_state(clock, ST_STATIC);
}

// Expects the canonical key, since record_of does no folding. The trigger drops to 0 at once and
// rises 3 samples later, so a drum struck again while its trigger is high still shows a fresh
// edge.
void ug_drum_trigger::on_note_on(int32_t channel, int32_t key, int32_t velocity) noexcept {
    voice_channel = static_cast<int16_t>(channel);
    voice_key = static_cast<int16_t>(key);
    use_process();
    const int32_t r = record_of(key);
    if (r < 0) return;
    drum_record& d = drums_[static_cast<size_t>(r)];
    d.level = 0.0f;
    plugs[static_cast<size_t>(trigger_plug(r))]->transmit_state(clock, ST_STATIC);
    d.velocity.set_target_now(clock, static_cast<float>(velocity) * inv_127);
    d.velocity.static_fill_count = block_size();
    // The pulse is timed from the note-on, not from the edge queued 3 samples later.
    d.rise_time = clock;
    add_event(make_event(clock + 3, drum_edge_event, r, 1), true);
}

void ug_drum_trigger::on_note_off(int32_t, int32_t key, int32_t) noexcept {
    const int32_t r = record_of(key);
    if (r < 0) return;
    const drum_record& d = drums_[static_cast<size_t>(r)];
    // A short note still gets its full pulse. With a pulse of 882 and a note-on at 1000, a
    // note-off at 1100 queues the fall for 1882, while one at 5000 queues it for 5003.
    const sample_time at = std::max(clock + 3, d.rise_time + pulse_length_);
    add_event(make_event(at, drum_edge_event, r, 0), true);
}

void ug_drum_trigger::apply_edge(int32_t record, float level) noexcept {
    drum_record& d = drums_[static_cast<size_t>(record)];
    d.level = level;
    // process skips a drum whose velocity is finished and has nothing left to fill. Restarting
    // this count makes it write the new trigger level too, although the velocity has not changed.
    d.velocity.static_fill_count = block_size();
    plugs[static_cast<size_t>(trigger_plug(record))]->transmit_state(clock, ST_STATIC);
}

void ug_drum_trigger::handle_event(ug_event* e) noexcept {
    if (e->kind != drum_edge_event) {
        ug_notesource::handle_event(e);
        return;
    }
    // Field a holds the record and b the level. With a pulse of 882, a fall queued for 1882 is
    // ignored if the drum was struck again at 1500, because only 382 samples have passed; the
    // later note-off queues its own fall.
    use_process();
    const auto r = static_cast<int32_t>(e->a);
    if (r < 0 || r >= drum_count) return;
    // A fall waits out the pulse; a note-on since the fall was scheduled cancels it.
    if (e->b != 0 || clock - drums_[static_cast<size_t>(r)].rise_time >= pulse_length_)
        apply_edge(r, e->b != 0 ? 1.0f : 0.0f);
}

void ug_drum_trigger::process(int32_t start, int32_t count) noexcept {
    bool may_sleep = true;
    for (int32_t r = drum_count - 1; r >= 0; --r) {
        drum_record& d = drums_[static_cast<size_t>(r)];
        // A settled drum is left alone, as its buffers already hold constant values.
        if (d.velocity.finished && d.velocity.static_fill_count <= 0) continue;
        d.velocity.process(start, count, may_sleep);
        if (d.trigger) std::fill_n(d.trigger + start, count, d.level);
    }
    if (decay_fill_count_ > 0 && decay_block_) {
        std::fill_n(decay_block_ + start, count, hihat_decay_);
        // Counts down over partial calls: in a block of 96, calls of 32 and 64 samples bring it to
        // 0.
        decay_fill_count_ -= count;
        may_sleep = false;
    }
    // Goes idle once nothing is left to write; the use_process calls in the note and edge handlers
    // bring processing back.
    if (may_sleep) set_sub_process(&ug_base::sub_process_idle);
}

} // namespace kv
