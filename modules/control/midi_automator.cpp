/*
 * Translates between MIDI controller messages and normalised parameter values, in both directions.
 * Incoming messages are joined into 14-bit values, scaled to 0 to 1 and handed first to the
 * container and then to the patch manager. Outgoing values are scaled back and split into a coarse
 * and, where the controller has one, a fine message. Incoming data entry depends on order: the
 * parameter number selected last decides which parameter a value belongs to. Both directions use
 * the same full-scale value and the same kind numbers: 2 for a controller, 3 for an RPN, 4 for an
 * NRPN.
 */
#include "modules/control/midi_automator.h"

#include "common/interface_object.h"
#include "engine/dsp_patch_manager.h"
#include "engine/scheduler.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kv {

namespace {
constexpr const char* automator_channel_list = "All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
constexpr const char* channel_hint = "MIDI Channel selection";
// This is 127 * 128, the value of a coarse 127 with a fine part of 0, so a sender that uses only
// coarse messages still reaches exactly full scale.
constexpr int32_t max_value = 16256;
constexpr float one_over_max = 6.151574780233204e-05f;
// Data-entry parameters kept per run: more distinct numbers than this reuse the last slot.
constexpr size_t max_data_entries = 256;

ug_container* container_of(const ug_base& m) noexcept {
    return dynamic_cast<ug_container*>(m.parent);
}

// Each of these two replaces one seven-bit half and keeps the other, so the halves may arrive in
// either order: high 1 and low 8 make 136.
void set_high(uint16_t& number, int32_t v) noexcept {
    number = static_cast<uint16_t>((v << 7) | (number & 0x7F));
}
void set_low(uint16_t& number, int32_t v) noexcept {
    number = static_cast<uint16_t>((number & 0x3F80) | v);
}
} // namespace

// --- automator -----------------------------------------------------------------------------------

ug_midi_automator::ug_midi_automator() {
    flags |= UGF_RUNS_EARLY;
}

void ug_midi_automator::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_channel, &midi_in_.channel, "Channel", DR_IN, DT_ENUM, "-1", automator_channel_list,
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE, channel_hint, nullptr);
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "0", "", 0,
              "Use this to automate the controls from a MIDI sequence", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", 0,
              "Sends MIDI controller messages when control is changed", nullptr);
    list_plug(plugs, plug_hidden_output, &hidden_out_, "Hidden Output", DR_OUT, DT_MIDI, "0", "",
              IO_MINIMISED, "Allows routing setup to position this ug correctly in sortorder", nullptr);
    list_plug(plugs, plug_send_all_on_patch_change, &send_all_, "Send All On Patch Change", DR_PARAMETER,
              DT_BOOL, "0", "", 0,
              "Sends all MIDI Controllers when patch changes, usefull when using KV as a front-end for "
              "imbedded VSTs",
              nullptr);
}

void ug_midi_automator::open() {
    ug_midi_device::open();
    container_ = container_of(*this);
    // Reserving the full capacity here means data_entry_slot never has to allocate while MIDI is
    // being handled.
    data_entries_.reserve(max_data_entries);
    if (send_all_) post_callback_event(clock + block_size(), &ug_midi_automator::send_all_callback);
}

void ug_midi_automator::handle_event(ug_event* e) noexcept {
    if (e->kind == UET_PROG_CHANGE) {
        // The sending is put off by one block, not done inside the event. The event ends here and
        // is not passed to the base class.
        if (send_all_) post_callback_event(clock + block_size(), &ug_midi_automator::send_all_callback);
        return;
    }
    ug_midi_device::handle_event(e);
}

int32_t ug_midi_automator::data_entry(uint32_t key) const noexcept {
    for (const auto& [k, v] : data_entries_)
        if (k == key) return v;
    // Stored values are never negative, so -1 can only mean that no value was kept for this key.
    return -1;
}

// Finds the value kept for a parameter or makes one starting at 0. When the table is full the last
// slot is taken over and its former value lost. Use the reference before the next call, which may
// give that slot to another key.
int32_t& ug_midi_automator::data_entry_slot(uint32_t key) noexcept {
    for (auto& [k, v] : data_entries_)
        if (k == key) return v;
    if (data_entries_.size() < max_data_entries)
        data_entries_.emplace_back(key, 0); // within the capacity reserved at open
    else
        data_entries_.back() = {key, 0};
    return data_entries_.back().second;
}

void ug_midi_automator::on_midi(sample_time time, int32_t midi) noexcept {
    if ((midi & 0xF0) != 0xB0) return;
    const int32_t c = (midi >> 8) & 0x7F;
    const int32_t v = (midi >> 16) & 0x7F;
    int32_t value = 0;
    switch (c) {
    case 99:
        set_high(nrpn_, v);
        // Choosing a number of one sort clears the other, so at most one is selected at a time and
        // data entry has a single target. Selection messages are not dispatched as controllers.
        rpn_ = no_number;
        return;
    case 98:
        set_low(nrpn_, v);
        rpn_ = no_number;
        return;
    case 101:
        set_high(rpn_, v);
        nrpn_ = no_number;
        return;
    case 100:
        set_low(rpn_, v);
        nrpn_ = no_number;
        return;
    default:
        break;
    }
    if (c >= 64) {
        // These controllers have no fine partner; the seven bits become the upper half, so 127
        // gives 16256 and normalises to 1.
        value = v * 128;
    } else if ((c & 31) == 6) {
        // RPN keys are moved up by 0x4000, beyond the 14-bit NRPN range, so RPN 5 and NRPN 5 keep
        // separate values. Data entry with no number selected has a key of its own.
        const uint32_t key = nrpn_ != no_number  ? nrpn_
                             : rpn_ != no_number ? static_cast<uint32_t>(rpn_) + 0x4000
                                                 : no_number;
        int32_t& stored = data_entry_slot(key);
        stored = c == 6 ? (v << 7) | (stored & 0x7F) : (stored & 0x3F80) | v;
        value = stored;
    } else {
        // A coarse controller and its partner 32 higher share one slot: 7 and 39 both use slot 7.
        // Coarse 64 followed by fine 32 gives 8192 + 32 = 8224, and each of the two messages is
        // dispatched with the value so far.
        int16_t& stored = values_[static_cast<size_t>(c & 31)];
        stored = static_cast<int16_t>(c < 32 ? (v << 7) | (stored & 0x7F) : (stored & 0x3F80) | v);
        value = stored;
    }
    // A fine part on top of coarse 127 would pass full scale, so the value is capped to keep the
    // result within 1.
    const float normalised = static_cast<float>(std::min(value, max_value)) * one_over_max;
    if (container_ != nullptr) container_->dispatch_controller(time, c, rpn_, nrpn_, normalised);
    int32_t packed = pack_controller(2, c);
    // Only coarse data entry is reported under its parameter number; fine data entry, 38, goes to
    // the patch manager as a plain controller.
    if (c == 6) {
        if (rpn_ != no_number)
            packed = pack_controller(3, rpn_);
        else if (nrpn_ != no_number)
            packed = pack_controller(4, nrpn_);
    }
    if (dsp_patch_manager* manager = get_patch_manager())
        manager->on_midi_controller(time, packed, normalised);
}

void ug_midi_automator::send_all_callback() noexcept {
    if (container_ != nullptr) container_->send_all_automation(clock);
}

// --- automation output ---------------------------------------------------------------------------

ug_midi_automator_out::ug_midi_automator_out() {
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_midi_automator_out::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_channel, &channel_, "Channel", DR_IN, DT_ENUM, "0", automator_channel_list,
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE, channel_hint, nullptr);
    list_plug(plugs, plug_hidden_input, &hidden_in_, "Hidden Input", DR_IN, DT_MIDI, "0", "", 0, "", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", 0, "", nullptr);
    list_plug(plugs, plug_hidden_output, &hidden_out_, "Hidden Output", DR_OUT, DT_MIDI, "0", "",
              IO_MINIMISED, "", nullptr);
}

void ug_midi_automator_out::open() {
    // A time left over from an earlier run would make send_controller drop messages until the
    // clock had passed it.
    last_send_ = 0;
    ug_base::open();
}

sample_time ug_midi_automator_out::now() const noexcept {
    // A sleeping module's clock stops where it fell asleep; the engine's goes on.
    return master ? std::max(clock, master->clock) : clock;
}

// Unpacks the kind from the top byte of the code and the number from its low bits: 0x02000007 is
// controller 7. Unknown kinds send nothing. Values that come from a patch change pass only if an
// attached automator has its send-all option on.
void ug_midi_automator_out::send_control_value(float x, int32_t code, bool patch_change) noexcept {
    if (patch_change && !(automator_ && automator_->send_all_on_patch_change())) return;
    int32_t controller = 0;
    int32_t number = 0;
    switch ((static_cast<uint32_t>(code) >> 24) & 0xFF) {
    case 2:
        controller = code & 0xFF;
        break;
    case 3:
        controller = 101;
        number = code & 0x3FFF;
        break;
    case 4:
        controller = 99;
        number = code & 0x3FFF;
        break;
    default:
        return;
    }
    rearm();
    // The float travels as its bit pattern because send_controller takes an integer; it is turned
    // back there unchanged.
    send_controller(now(), controller, number, std::bit_cast<int32_t>(x));
}

void ug_midi_automator_out::send_controller(sample_time time, int32_t controller, int32_t parameter_number,
                                            int32_t value_bits) noexcept {
    // Checked before rearming, so a module without a connected output is not woken for nothing.
    if (controller < 0 || (controller & 0x8000) != 0 || !midi_out_.plug || !midi_out_.plug->is_connected() ||
        (flags & UGF_OPEN) == 0)
        return;
    rearm();
    if (time < last_send_ || time < now()) return; // never out of order, never into the past
    last_send_ = time;
    // A parameter number goes out first and its value follows as data entry. NRPN 136 at 0.5 sends
    // 99 = 1, 98 = 8, then 8128 as 6 = 63 and 38 = 64.
    if (controller == 99 || controller == 101) {
        send_cc(time, controller, parameter_number);
        controller = 6;
    }
    const float value = std::bit_cast<float>(value_bits);
    // Adding a half before the floor rounds to the nearest step; 1.0 gives 16256.
    send_cc(time, controller, static_cast<int32_t>(std::floor(value * static_cast<float>(max_value) + 0.5f)));
    midi_out_.plug->transmit_state(now(), ST_STATIC);
}

void ug_midi_automator_out::send_cc(sample_time time, int32_t controller, int32_t value) noexcept {
    // With no automator, or one set to "All", messages go out on channel 1.
    const int32_t channel = automator_ && automator_->channel() >= 0 ? automator_->channel() : 0;
    const int32_t status = 0xB0 | channel;
    // The upper seven bits go first and the lower seven follow on the partner controller, if there
    // is one. Controller 64 has none, so it sends its upper half alone, matching how on_midi reads
    // it.
    UPlug::transmit_midi(midi_out_, time, status | (controller << 8) | (((value >> 7) & 0x7F) << 16));
    int32_t partner = -1;
    if (controller >= 0 && controller <= 31) partner = controller + 32;
    if (controller == 99) partner = 98;
    if (controller == 101) partner = 100;
    if (partner >= 0) UPlug::transmit_midi(midi_out_, time, status | (partner << 8) | ((value & 0x7F) << 16));
}

} // namespace kv
