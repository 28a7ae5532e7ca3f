/*
 * Carries MIDI from the input thread into the engine, between modules, and out to the device
 * manager. Live messages enter a ring through queue_midi, and process_block sends the due ones on
 * as events, as far as the event pool has room. Modules built on the device base get those events
 * through handle_event, which passes each message to their on_midi. A message is packed in one
 * integer: status in the low byte, then the first and second data bytes.
 */
#include "modules/control/midi_device.h"

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "modules/control/midi_values.h"

#include <algorithm>

namespace kv {

namespace {
constexpr int32_t active_sensing = 0xFE;
constexpr const char* midi_in_lost_text =
    "MIDI input came faster than the engine could take it: some messages were lost.";
} // namespace

UIoManager* io_manager_of(const ug_base& module) noexcept {
    // Also null when the engine's manager is of another type, so callers test the result before
    // use.
    return module.master ? dynamic_cast<UIoManager*>(module.master->get_io_manager()) : nullptr;
}

// --- device base ---------------------------------------------------------------------------------

void ug_midi_device::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_channel, &midi_in_.channel, "Channel", DR_IN, DT_ENUM, "-1", midi_channel_list,
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE, "MIDI Channel", nullptr);
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "0", "", 0, "", nullptr);
}

void ug_midi_device::open() {
    // The module starts idle, so a derived class that produces a signal has to set its own
    // sub-process after this call, as ug_midi_controllers does when a message arrives.
    set_sub_process(&ug_base::sub_process_idle);
    ug_base::open();
}

void ug_midi_device::handle_event(ug_event* e) noexcept {
    if (e->kind == UET_MIDI) {
        on_midi(e->time, static_cast<int32_t>(e->a));
        return;
    }
    ug_base::handle_event(e);
}

void ug_midi_device::on_midi(sample_time, int32_t) noexcept {}

// --- live input ----------------------------------------------------------------------------------

void ug_midi_in::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_midi_data, &midi_out_, "MIDI Data", DR_OUT, DT_MIDI, "", "", 0, "", nullptr);
}

void ug_midi_in::open() {
    last_sent_ = 0;
    loss_told_ = false;
    ug_base::open();
    // Comes last, because from here on the manager may call queue_midi from its own thread.
    // queued_ and taken_ are not reset above: their difference must go on matching what the ring
    // holds.
    if (UIoManager* io = io_manager_of(*this)) io->register_midi_in(this);
}

void ug_midi_in::queue_midi(const midi_event& e) noexcept {
    // With 2047 messages held, the room for a note-on is 4095 - 2048 - 2047 = 0 and it is refused,
    // while a note-off still has 2048 places. Note-offs skip this test and are lost only when the
    // ring itself is full.
    if (room_for(e.midi) <= 0 && !is_note_off(e.midi)) {
        refused_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Only this thread counts drops, so an unchanged count means the message is in.
    const int64_t lost = ring_.dropped();
    ring_.push(e);
    if (ring_.dropped() == lost) queued_.fetch_add(1, std::memory_order_relaxed);
}

void ug_midi_in::process_block(int32_t n) noexcept {
    const sample_time end = clock + n;
    // Each message becomes an event on every connection. While the pool is too low to take them
    // (it grows on request), the rest wait in the ring for the next block, a little late rather
    // than lost.
    ug_event_pool& pool = master->event_pool();
    // At least 1, so that an output without connections does not make the division below divide by
    // zero.
    const int32_t per_message =
        std::max<int32_t>(midi_out_.plug ? static_cast<int32_t>(midi_out_.plug->connectors.size()) : 0, 1);
    // A pool of 4096 events and two connections allow 4096 / (8 * 2) = 256 messages a block. The
    // minimum of 1 keeps a very small pool from stopping the flow altogether.
    int32_t budget = std::max(pool.capacity() / (pool_events_per_message * per_message), 1);
    while (!ring_.empty() && ring_.peek().time < end && budget-- > 0) {
        // Keeps an eighth of the pool free for other events: with 4096 events and two connections,
        // sending pauses below 514 free.
        if (pool.capacity() - pool.in_use() < pool.capacity() / 8 + per_message) break;
        const midi_event e = ring_.pop();
        // Counted after the pop, with release order to match the acquire in room_for, so the input
        // thread sees a place as free only once it is. Active sensing is counted too, since it
        // also held a place.
        taken_.fetch_add(1, std::memory_order_release);
        if ((e.midi & 0xFF) == active_sensing) continue;
        // Late messages go out now, and never ahead of one that came before them.
        last_sent_ = std::max({e.time, clock, last_sent_});
        // In a block starting at 1000, a message stamped 990 goes out at 1000; one stamped 1005
        // that follows one sent at 1010 goes out at 1010.
        UPlug::transmit_midi(midi_out_, last_sent_, e.midi);
    }
    // Told from here because queue_midi, on the input thread, only counts its losses.
    if (!loss_told_ && dropped() > 0) {
        loss_told_ = true;
        message_box(midi_in_lost_text);
    }
    ug_base::process_block(n);
}

// --- live output ---------------------------------------------------------------------------------

void ug_midi_out::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "0", "", 0, "", nullptr);
}

void ug_midi_out::open() {
    io_ = io_manager_of(*this);
    if (io_) io_->set_midi_out_active();
    ug_base::open();
}

void ug_midi_out::handle_event(ug_event* e) noexcept {
    if (e->kind == UET_MIDI) {
        // Without a device manager the message is dropped, but the event still counts as handled
        // and does not reach the base.
        if (io_) io_->queue_midi_out(e->time, static_cast<int32_t>(e->a));
        return;
    }
    ug_base::handle_event(e);
}

// --- filter --------------------------------------------------------------------------------------

void ug_midi_filter::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "", "", 0, "MIDI Input Plug",
              nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", 0, "MIDI Output Plug",
              nullptr);
    list_plug(plugs, plug_channel_lo, &channel_lo_, "Channel Lo", DR_IN, DT_ENUM, "1", "range 1,16",
              IO_AUDIO_INPUT, "MIDI Channel Low", nullptr);
    list_plug(plugs, plug_channel_hi, &channel_hi_, "Channel Hi", DR_IN, DT_ENUM, "16", "range 1,16",
              IO_AUDIO_INPUT, "MIDI Channel Hi", nullptr);
    list_plug(plugs, plug_note_lo, &note_lo_, "Note Lo", DR_IN, DT_ENUM, "0", "range 0,127", IO_AUDIO_INPUT,
              "Note Low", nullptr);
    list_plug(plugs, plug_note_hi, &note_hi_, "Note Hi", DR_IN, DT_ENUM, "127", "range 0,127", IO_AUDIO_INPUT,
              "Note Hi", nullptr);
    list_plug(plugs, plug_velocity_lo, &velocity_lo_, "Velocity Lo", DR_IN, DT_ENUM, "0", "range 0,127",
              IO_AUDIO_INPUT, "Velocity Low", nullptr);
    list_plug(plugs, plug_velocity_hi, &velocity_hi_, "Velocity Hi", DR_IN, DT_ENUM, "127", "range 0,127",
              IO_AUDIO_INPUT, "Velocity Hi", nullptr);
}

bool ug_midi_filter::passes(int32_t midi, int32_t channel_lo, int32_t channel_hi, int32_t note_lo,
                            int32_t note_hi, int32_t velocity_lo, int32_t velocity_hi) noexcept {
    const int32_t status = midi & 0xFF;
    // System messages carry no channel in their low four bits, so they pass before the channel
    // test.
    if (status >= 0xF0) return true;
    const int32_t channel = midi & 0x0F;
    // Limits count from 1 and the message's channel from 0: limits of 10 and 10 pass only the
    // value 9.
    if (channel < channel_lo - 1 || channel > channel_hi - 1) return false;
    const int32_t type = status & 0xF0;
    const int32_t key = (midi >> 8) & 0xFF;
    const int32_t velocity = (midi >> 16) & 0xFF;
    const bool key_in = note_lo <= key && key <= note_hi;
    // Note-offs, including note-ons with velocity 0, ignore the velocity limits. With a lower
    // limit of 20, the note-off of a note let through would otherwise be stopped and the note
    // would hang.
    if (type == 0x80 || (type == 0x90 && velocity == 0)) return key_in;
    if (type == 0x90) return key_in && velocity_lo <= velocity && velocity <= velocity_hi;
    // Everything else, such as controllers, pitch wheel and key pressure, is filtered by channel
    // alone.
    return true;
}

void ug_midi_filter::on_midi(sample_time time, int32_t midi) noexcept {
    if (passes(midi, channel_lo_, channel_hi_, note_lo_, note_hi_, velocity_lo_, velocity_hi_))
        UPlug::transmit_midi(midi_out_, time, midi);
}

// --- factories -----------------------------------------------------------------------------------

} // namespace kv
