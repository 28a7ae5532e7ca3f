/*
 * Turns stored patterns into a stream of MIDI words, one tick at a time. Ticks come from
 * tick_callback, which reposts itself on the sample clock, or from clock messages in handle_event;
 * both lead to tick, which runs the two players and calls bar_change when the bar is over.
 * bar_change has fill_bar copy a pattern from the snapshot into one of two bars, so one player can
 * finish the old bar while the other starts the new one. open has to run first, as it reserves the
 * bars and picks the first.
 */
#include "modules/control/step_sequencer.h"

#include "modules/control/midi_values.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {
constexpr int32_t empty_bar_ticks = 6;
constexpr int32_t beat_ticks = 48;
constexpr int32_t beat_on_ticks = 12;

int32_t key_of(int32_t midi) noexcept {
    return (midi >> 8) & 0x7F;
}
// Replaces bits 8 to 14 only, so status and velocity stay as they are. The clamp keeps a large
// shift from spilling into other bits: key 120 moved up by 12 becomes 127, not 132.
int32_t with_key(int32_t midi, int32_t key) noexcept {
    return (midi & ~0x7F00) | (std::clamp(key, 0, 127) << 8);
}
} // namespace

ug_step_sequencer::ug_step_sequencer() {
    // The member starts zeroed, and 0 would mean a note sounding with no shift. The mark 9999 lies
    // outside the possible shifts, which run from -60 to 67.
    hanging_.fill(not_sounding);
}

void ug_step_sequencer::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_channel, &midi_in_.channel, "Channel", DR_IN, DT_ENUM, "-1", midi_channel_list,
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE, "MIDI Channel", nullptr);
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "0", "", 0,
              "Used to Sync tempo to an external MIDI clock source.", nullptr);
    list_plug(plugs, plug_ignore_pc, &ignore_program_change, "Ignore Program Change", DR_PARAMETER, DT_BOOL,
              "0", "", 0, "Prevents this responding to patch changes from 'Patch Select' module", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", 0,
              "Connect this to a Synth.  Also outputs MIDI time sync info.", nullptr);
    list_plug(plugs, plug_sync, &clock_sync_, "Clock Sync", DR_PARAMETER, DT_ENUM, "0", "Internal,MIDI In", 0,
              "Synchronise Timing to MIDI Input, or Self-Generate Timing", nullptr);
}

void ug_step_sequencer::publish(std::unique_ptr<const sequencer_snapshot> snapshot) {
    snapshots_.publish(std::move(snapshot));
    // Set after the snapshot is in place; in the other order the engine could use up the mark
    // while still reading the old patterns.
    reload_.store(true);
}

// At 24 ticks a quarter, bpm x 24 / 60 ticks pass each second. 120 bpm gives 48, so at 48000 Hz a
// tick lasts 1000 samples.
double ug_step_sequencer::samples_per_tick() const noexcept {
    return static_cast<double>(sample_rate()) / (bpm_.load() * 0.4);
}

void ug_step_sequencer::open() {
    ug_control::open();
    for (bar& b : bars_) {
        b.events.clear();
        b.events.reserve(bar_capacity);
        b.length_ticks = 0;
        // Differs from the -1 of an empty bar and from real pattern numbers, so bar_change does
        // not take an unfilled bar for one it can reuse.
        b.pattern = -99;
    }
    players_ = {};
    current_bar_ = &bars_[0];
    current_player_ = &players_[0];
    hanging_.fill(not_sounding);
    song_position_.store(0);
    beat_level_.store(0);
    song_ended_ = false;
    running_ = false;
    tick_fraction_ = 0.0;
    bar_change();
    if (clock_sync_ == 0) {
        post_callback_event(clock, &ug_step_sequencer::tick_callback);
        send(midi_start);
    }
}

void ug_step_sequencer::send(int32_t midi) noexcept {
    UPlug::transmit_midi(midi_out_, clock, midi);
}

void ug_step_sequencer::tick_callback() noexcept {
    tick();
    if (clock_sync_ != 0) return;
    {
        snapshot_read read(snapshots_);
        if (const sequencer_snapshot* s = read.get()) {
            double bpm = s->bpm;
            if (!(bpm >= 1.0)) bpm = 1.0; // NaN too
            bpm_.store(std::min(bpm, 300.0));
        }
    }
    const double x = samples_per_tick() + tick_fraction_;
    // Carries the part of a sample that the cast below drops, so the tempo does not drift. With
    // 918.75 samples a tick, the steps are 918, 919, 919 and 919, exactly 3675 for four ticks.
    tick_fraction_ = x - std::floor(x);
    post_callback_event(clock + std::max<sample_time>(1, static_cast<sample_time>(x)),
                        &ug_step_sequencer::tick_callback);
}

void ug_step_sequencer::tick() noexcept {
    send(midi_clock);
    run_player(players_[1]);
    run_player(players_[0]);
    const int32_t beat = tick_counter_ % beat_ticks;
    if (beat == 0 || beat == beat_on_ticks) {
        beat_level_.store(beat == 0 ? 100 : 0, std::memory_order_relaxed);
        request_gui_refresh();
    }
    if (++tick_counter_ >= current_bar_->length_ticks) bar_change();
}

// Plays everything due in this tick. After an event the count restarts at 0 and the loop goes on,
// so a following delta of 0 sounds in the same tick, while a delta of 6 is counted at once and
// falls due six ticks later. A zero word ends the turn, holding even a following delta of 0 until
// the next tick.
void ug_step_sequencer::run_player(player& p) noexcept {
    while (!p.finished()) {
        const sequencer_event& e = p.playing->events[p.next];
        if (e.delta > p.count) {
            ++p.count;
            return;
        }
        ++p.next;
        p.count = 0;
        if (e.midi == 0) return;
        play(e.midi);
    }
}

void ug_step_sequencer::play(int32_t midi) noexcept {
    if ((midi & 0xF0) == 0xF0) {
        send(midi);
        return;
    }
    midi = (midi & ~0x0F) | out_channel();
    const int32_t kind = midi & 0xF0;
    const int32_t key = key_of(midi);
    const bool note_on = kind == 0x90 && ((midi >> 16) & 0x7F) != 0;
    if (note_on) {
        // Stored under the untransposed key, so the note-off finds the shift its note-on used. Key
        // 60 played at +4 sounds as 64 and is released as 64, even if the transposition has become
        // +7 by then.
        hanging_[key] = transpose_;
        midi = with_key(midi, key + transpose_);
    } else if (kind == 0x80 || kind == 0x90) {
        // A note-off for a note that is not sounding is moved like the notes played now, not
        // by the "not sounding" mark.
        const int32_t shift = hanging_[key] == not_sounding ? transpose_ : hanging_[key];
        midi = with_key(midi, key + shift);
        hanging_[key] = not_sounding;
    }
    send(midi);
}

void ug_step_sequencer::silence_hanging_notes() noexcept {
    for (int32_t n = 0; n < 128; ++n) {
        if (hanging_[n] == not_sounding) continue;
        send(0x80 | out_channel() | (std::clamp(n + hanging_[n], 0, 127) << 8));
        hanging_[n] = not_sounding;
    }
}

void ug_step_sequencer::fill_bar(bar& b, int32_t pattern) noexcept {
    b.events.clear();
    // A negative or unknown pattern keeps this short, silent length, so the next bar change, and
    // with it a newly published pattern, is only 6 ticks away.
    b.length_ticks = empty_bar_ticks;
    b.pattern = pattern;
    if (pattern < 0) return;
    snapshot_read read(snapshots_);
    const sequencer_snapshot* s = read.get();
    if (s == nullptr || static_cast<size_t>(pattern) >= s->patterns.size()) return;
    const sequencer_pattern& source = s->patterns[static_cast<size_t>(pattern)];
    const size_t n = std::min(source.events.size(), static_cast<size_t>(bar_capacity));
    for (size_t i = 0; i < n; ++i) {
        sequencer_event e = source.events[i];
        e.delta = std::max(e.delta, 0);
        b.events.push_back(e); // within the capacity made in open
    }
    b.length_ticks = std::max(source.length_ticks, 1);
}

void ug_step_sequencer::bar_change() noexcept {
    tick_counter_ = 0;
    // Taken before the snapshot is read: a publish that lands in between leaves the mark set for
    // the next bar change.
    const bool reload = reload_.exchange(false);
    int32_t pattern = -1;
    {
        snapshot_read read(snapshots_);
        const sequencer_snapshot* s = read.get();
        if (s != nullptr) {
            pattern = s->current_pattern;
            if (s->song_mode && !song_ended_) {
                const int32_t position = song_position_.load(std::memory_order_relaxed) + 1;
                song_position_.store(position, std::memory_order_relaxed);
                // The range test comes first, as it guards the array index. Once the song has
                // ended, the position stays put and empty bars follow until open clears the flag.
                if (position >= sequencer_snapshot::song_length ||
                    s->song[static_cast<size_t>(position)] < 0) {
                    song_ended_ = true;
                    pattern = -1;
                } else {
                    pattern = s->song[static_cast<size_t>(position)];
                }
            }
        }
    }

    player* p = players_[0].finished() ? &players_[0] : &players_[1];
    // A pattern that goes on unchanged keeps its bar, and one still held by the other bar is
    // reused without a copy. A reload forces a copy, because an edited pattern keeps its number.
    if (current_bar_->pattern != pattern || reload) {
        current_bar_ = current_bar_ == &bars_[0] ? &bars_[1] : &bars_[0];
        if (current_bar_->pattern != pattern || reload) {
            // The other player may still be on the bar about to be refilled: its rest is dropped.
            for (player& q : players_)
                if (q.playing == current_bar_) q = {};
            fill_bar(*current_bar_, pattern);
        }
    }
    current_player_ = p;
    *p = {current_bar_, 0, 0};
    request_gui_refresh();
}

void ug_step_sequencer::handle_event(ug_event* e) noexcept {
    if (e->kind != UET_MIDI) {
        ug_control::handle_event(e);
        return;
    }
    const auto midi = static_cast<int32_t>(e->a);
    const int32_t status = midi & 0xFF;
    if (status >= 0xF0) {
        if (clock_sync_ != 1) return;
        switch (status) {
        case midi_clock:
            if (running_) tick();
            break;
        case midi_start:
            running_ = true;
            // Restarting the player skips the note-offs still ahead of it, so sounding notes are
            // released first.
            silence_hanging_notes();
            *current_player_ = {current_bar_, 0, 0};
            tick_counter_ = 0;
            send(midi_start);
            break;
        case midi_continue:
            running_ = true;
            send(midi_continue);
            break;
        case midi_stop:
            running_ = false;
            send(midi_stop);
            silence_hanging_notes();
            break;
        default:
            break;
        }
        return;
    }
    // Key 60 is the neutral one: 64 moves later notes up by 4, 55 down by 5. Notes already
    // sounding keep the shift held in hanging_.
    if ((status & 0xF0) == 0x90) transpose_ = key_of(midi) - 60;
}

} // namespace kv
