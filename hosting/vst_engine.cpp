/*
 * Runs a loaded VST 2 effect as an engine module, with audio, MIDI and parameters passed in and
 * out through buffers the module owns. Opening sizes the buffers, finds the plugs by type,
 * switches the effect on and files its parameters by MIDI controller. A block then goes straight
 * through or is regrouped into runs of fixed length; either way the queued MIDI due in that
 * stretch is handed over just before the audio call, and the guard rooms are looked at before
 * output is copied back. Parameter changes come from the editor's messages or from controller
 * events, and both end in the effect's own setter. The parameter table must be set before opening,
 * because the controller lists are sized from it.
 */
#include "hosting/vst_engine.h"

#include "common/interface_object.h"
#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "hosting/plugin_crash_marker.h"
#include "hosting/vst_wrapper.h"
#include "platform/framework/audio_thread.h"
#include "protocol/codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace kv {

namespace {

// The entry All carries -1; send_events reads a negative channel as "leave the channel in the
// status byte".
constexpr const char* k_vst_channel_list = "All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";

// Indexes into switches_, which open fills in the order it meets the boolean plugs, so they must
// follow the order in which list_plugs lists those plugs.
enum : int { switch_replacing_fix = 0, switch_alignment_fix = 1, switch_midi_automation = 2 };

// Each high number is its low number plus one; build_controller_lists relies on this when it
// reaches the low byte with c - 1.
constexpr int32_t k_controller_nrpn_low = 98;
constexpr int32_t k_controller_nrpn_high = 99;
constexpr int32_t k_controller_rpn_low = 100;
constexpr int32_t k_controller_rpn_high = 101;
constexpr int32_t k_controller_data_entry = 6;
constexpr int32_t k_controller_data_entry_fine = 38;

// The block is raw bytes in which the constructor placed a VstEvents, hence the launder when the
// typed pointer is taken again.
vst2::VstEvents* events_of(std::byte* block) noexcept {
    return std::launder(reinterpret_cast<vst2::VstEvents*>(block));
}

} // namespace

// The event block has room for midi_capacity pointers behind the header, more than the struct
// itself declares. The ring holds no more messages than that, so one send_events can empty a full
// ring into the block.
ug_vst_plugin::ug_vst_plugin()
    : event_block_(
          new std::byte[offsetof(vst2::VstEvents, events) + sizeof(vst2::VstEvent*) * midi_capacity]()) {
    new (event_block_.get()) vst2::VstEvents{};
    // The plug-in's state belongs to one instance: never cloned for voices.
    flags |= UGF_NO_POLYPHONY;
}

ug_vst_plugin::~ug_vst_plugin() = default;

// Replaces the whole table, so values given and controller positions held for an earlier plug-in
// are forgotten. The controller lists are not rebuilt here: they hold indexes into this table, and
// open files them anew.
void ug_vst_plugin::set_plugin(VST_Wrapper* wrapper, std::span<const hosted_parameter_setup> parameters) {
    wrapper_ = wrapper;
    parameters_.assign(parameters.size(), {});
    for (size_t i = 0; i < parameters.size(); ++i) {
        parameters_[i].present = parameters[i].present;
        parameters_[i].controller = parameters[i].controller;
        parameters_[i].nrpn = parameters[i].nrpn;
    }
}

// Not-a-number means "no value known": the index is outside the table, or no value has gone
// through set_plugin_parameter since the table was set.
float ug_vst_plugin::parameter_value(int32_t index) const noexcept {
    if (index < 0 || static_cast<size_t>(index) >= parameters_.size()) return std::nanf("");
    const parameter_record& p = parameters_[static_cast<size_t>(index)];
    return p.value_given ? p.value : std::nanf("");
}

void ug_vst_plugin::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "", "", 0, "MIDI Input Plug",
              nullptr);
    list_plug(plugs, plug_channel, &midi_in_.channel, "Channel", DR_IN, DT_ENUM, "-1", k_vst_channel_list,
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE, "MIDI Channel", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", 0, "MIDI Output Plug",
              nullptr);
    list_plug(plugs, plug_signal_in, nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "",
              IO_AUDIO_INPUT | IO_CUSTOMISABLE, "", nullptr);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "", "", IO_CUSTOMISABLE, "",
              nullptr);
    // The three boolean plugs are found again by their order alone; moving one, or putting another
    // boolean before them, changes what the switch indexes mean.
    list_plug(plugs, plug_replacing_fix, nullptr, "ProcessReplacing Fix", DR_PARAMETER, DT_BOOL, "0", "", 0,
              "Some Plugins malfunction in 'ProcessReplacing' mode. This works around the 'bug'", nullptr);
    list_plug(plugs, plug_alignment_fix, nullptr, "Data Alignment Fix", DR_PARAMETER, DT_BOOL, "0", "", 0,
              "Some Plugins expect audio aligned in memory. This fixes the problem (with some performance "
              "overhead)",
              nullptr);
    list_plug(plugs, plug_midi_automation, nullptr, "MIDI Automation", DR_PARAMETER, DT_BOOL, "0", "", 0,
              "Enables Automation of incoming MIDI to plugin's paramters", nullptr);
}

// Everything the block routines write into is sized here, so that processing itself only fills
// existing memory.
void ug_vst_plugin::open() {
    set_sub_process(&ug_vst_plugin::process);
    ug_base::open();

    audio_in_plugs_.clear();
    audio_out_plugs_.clear();
    switches_ = {};
    size_t found_switches = 0;
    // Audio plugs are gathered by type and direction, not by id, so several customised signal
    // plugs all count. Their order gives the channel: the first audio input feeds the plug-in's
    // input 0.
    for (const auto& p : plugs) {
        if (p->datatype == DT_FSAMPLE && p->direction == DR_IN) audio_in_plugs_.push_back(p.get());
        if (p->datatype == DT_FSAMPLE && p->direction == DR_OUT) audio_out_plugs_.push_back(p.get());
        if (p->datatype == DT_BOOL && found_switches < switches_.size())
            switches_[found_switches++] = p.get();
    }
    // Stands in for an input plug without a buffer and for a plug-in input without a plug. It is
    // read at the same offset as a real buffer, so it must last a whole block.
    silence_.assign(static_cast<size_t>(std::max(block_size(), aligned_frames)), 0.0f);
    in_buffers_.clear();
    for (UPlug* p : audio_in_plugs_) {
        float* buffer = p->get_sample_buffer();
        in_buffers_.push_back(buffer != nullptr ? buffer : silence_.data());
    }
    out_buffers_.clear();
    // An entry may be null here, unlike the inputs; each use of out_buffers_ tests for it.
    for (UPlug* p : audio_out_plugs_) out_buffers_.push_back(p->get_sample_buffer());

    // The plug-in is told of as many channels as it has; the module gives it at least as many
    // pointers, silent or scratch, so a plug-in never reads past the arrays.
    const int32_t plugin_inputs = wrapper_ != nullptr ? std::max(0, wrapper_->GetNumInputs()) : 0;
    const int32_t plugin_outputs = wrapper_ != nullptr ? std::max(0, wrapper_->GetNumOutputs()) : 0;
    // With one input plug and a plug-in of two inputs the array gets two pointers, the second
    // later fed from silence_; with three plugs and two inputs it gets three.
    plugin_in_.assign(std::max(in_buffers_.size(), static_cast<size_t>(plugin_inputs)), nullptr);
    plugin_out_.assign(std::max(out_buffers_.size(), static_cast<size_t>(plugin_outputs)), nullptr);
    // The plug-in reads and writes only buffers of its own, each with guard room behind it: what
    // it writes past their ends is seen after the call, before it reached the engine's memory.
    const auto block = static_cast<size_t>(block_size());
    // The direct buffers mirror one engine block, so a position in the block is the same offset in
    // both. The output side of the aligned pair must hold two runs of aligned_frames: samples
    // still to be passed on, then the new run.
    if (!direct_in_.make(plugin_in_.size(), block) || !direct_out_.make(plugin_out_.size(), block) ||
        !align_in_.make(plugin_in_.size(), align_buffer) ||
        !align_out_.make(plugin_out_.size(), align_buffer))
        throw std::bad_alloc();
    // The mute after an overrun lasts until the next open, which gives the plug-in another try.
    overran_ = false;
    fill_ = 0;
    read_ = 2 * aligned_frames;
    ring_read_ = 0;
    ring_count_ = 0;
    // 0xFFFF marks "no number selected"; a real 14-bit number ends at 0x3FFF, so the two cannot
    // meet.
    nrpn_ = 0xFFFF;
    rpn_ = 0xFFFF;
    controller_entries_.clear();
    // build_controller_lists also runs on later mapping changes and must then not allocate. Four
    // is the most lists one parameter enters: a parameter on 99 goes to 99, 98, 6 and 38.
    controller_entries_.reserve(parameters_.size() * 4);

    if (wrapper_ == nullptr || !wrapper_->IsLoaded()) return;
    const float rate = sample_rate();
    {
        // Switching it on is the engine's first call into it: watched as its processing is.
        const watched_plugin_call watched(master, wrapper_->GetPath().c_str());
        wrapper_->SetSampleRate(rate);
        wrapper_->SetBlockSize(block_size());
        wrapper_->Resume();
        // Some plug-ins only take the rate and block size once they run.
        wrapper_->SetSampleRate(rate);
        wrapper_->SetBlockSize(block_size());
    }
    for (UPlug* p : audio_out_plugs_) p->transmit_state(clock, ST_RUN);
    build_controller_lists();
}

// Undoes the Resume of open, and like it is watched, since it runs the plug-in's code.
void ug_vst_plugin::close() {
    if (wrapper_ != nullptr && wrapper_->IsLoaded()) {
        const watched_plugin_call watched(master, wrapper_->GetPath().c_str());
        wrapper_->Suspend();
    }
    ug_base::close();
}

// A switch whose plug was not found, or that has no storage, counts as off.
bool ug_vst_plugin::switch_on(int which) const noexcept {
    const UPlug* p = switches_[static_cast<size_t>(which)];
    return p != nullptr && p->storage != nullptr && p->value_bool();
}

// --- processing ----------------------------------------------------------------------------------

void ug_vst_plugin::process(int32_t pos, int32_t count) noexcept {
    // Without an effect, or once it is muted, the stretch must still be written, or the output
    // buffers would keep old samples.
    if (wrapper_ == nullptr || wrapper_->GetEffect() == nullptr || overran_) {
        for (float* out : out_buffers_)
            if (out != nullptr) std::fill_n(out + pos, count, 0.0f);
        return;
    }
    const bool replacing = wrapper_->CanReplacing() && !switch_on(switch_replacing_fix);
    if (switch_on(switch_alignment_fix))
        process_aligned(pos, count, replacing);
    else
        process_direct(pos, count, replacing);
}

namespace {
// Counted per thread, so a call made on one thread does not make another look as if it were inside
// a plug-in. It is a depth and not a flag because calls nest: the plug-in may call the host, which
// calls the plug-in again.
thread_local int32_t plugin_call_depth = 0;
} // namespace

plugin_call_scope::plugin_call_scope() noexcept {
    ++plugin_call_depth;
}

plugin_call_scope::~plugin_call_scope() {
    --plugin_call_depth;
}

bool plugin_call_scope::active() noexcept {
    return plugin_call_depth > 0;
}

host_answer_scope::host_answer_scope() noexcept {
    // Outside a plug-in call ours_ stays empty and the scope does nothing.
    if (plugin_call_scope::active()) ours_.emplace();
}

// The caller must have made sure that the wrapper and its effect exist, as process does. The
// scopes cover both routes, so whichever routine runs is counted, marked and watched.
void ug_vst_plugin::run_plugin(float** inputs, float** outputs, int32_t frames, bool replacing) noexcept {
    vst2::AEffect* effect = wrapper_->GetEffect();
    const plugin_call_scope foreign;
    const plugin_scope inside(wrapper_->GetPath().c_str());
    const watched_plugin_call watched(master, wrapper_->GetPath().c_str());
    if (replacing || effect->process == nullptr) {
        // A plug-in without the adding routine writes its result; the outputs were cleared, so
        // that is the sum the adding routine would have given.
        if (effect->processReplacing != nullptr) effect->processReplacing(effect, inputs, outputs, frames);
        return;
    }
    // This routine adds to what the outputs hold, which is why the callers clear them whenever
    // replacing is false.
    effect->process(effect, inputs, outputs, frames);
}

// The input buffers are looked at too, since the plug-in gets writable pointers to them. On false
// the caller must return without copying out; the whole block is silenced, including stretches
// already passed on earlier in it.
bool ug_vst_plugin::check_guards(const platform::guarded_buffers& in,
                                 const platform::guarded_buffers& out) noexcept {
    if (!in.overran() && !out.overran()) return true;
    // Muted from now on; the program names it and skips it from the next start.
    overran_ = true;
    if (master != nullptr) master->report_plugin_overrun(wrapper_->GetPath().c_str());
    for (float* o : out_buffers_)
        if (o != nullptr) std::fill_n(o, block_size(), 0.0f);
    return false;
}

void ug_vst_plugin::process_direct(int32_t pos, int32_t count, bool replacing) noexcept {
    // Before the events: a plug-in may answer them at once.
    plugin_time_ = clock;
    send_events(clock, count);
    // The loop runs over the plug-in's pointers, not the module's plugs, so inputs beyond the
    // plugs get silence instead of stale samples.
    for (size_t i = 0; i < plugin_in_.size(); ++i) {
        const float* in = (i < in_buffers_.size() ? in_buffers_[i] : silence_.data()) + pos;
        plugin_in_[i] = direct_in_[i] + pos;
        std::copy_n(in, count, plugin_in_[i]);
    }
    for (size_t i = 0; i < plugin_out_.size(); ++i) {
        plugin_out_[i] = direct_out_[i] + pos;
        // Only the adding route needs a cleared buffer; the replacing one overwrites it.
        if (!replacing) std::fill_n(plugin_out_[i], count, 0.0f);
    }
    run_plugin(plugin_in_.data(), plugin_out_.data(), count, replacing);
    if (!check_guards(direct_in_, direct_out_)) return;
    // A plug-in output without a module plug goes nowhere.
    for (size_t i = 0; i < out_buffers_.size(); ++i)
        if (out_buffers_[i] != nullptr) std::copy_n(plugin_out_[i], count, out_buffers_[i] + pos);
}

// Gives the plug-in runs of exactly aligned_frames samples at the same buffer addresses, whatever
// pos and count the engine asks for. Input gathers in align_in_ up to fill_; output waits in
// align_out_ from read_ to the end of the second run. Both positions carry over from call to call.
void ug_vst_plugin::process_aligned(int32_t pos, int32_t count, bool replacing) noexcept {
    constexpr int32_t n32 = aligned_frames;
    int32_t used = 0;
    int32_t written = 0;
    while (used < count) {
        const int32_t take = std::min(n32 - fill_, count - used);
        for (size_t i = 0; i < align_in_.count(); ++i) {
            const float* in = (i < in_buffers_.size() ? in_buffers_[i] : silence_.data()) + pos + used;
            std::copy_n(in, take, align_in_[i] + fill_);
        }
        fill_ += take;
        used += take;
        if (fill_ == n32) {
            // Samples not yet passed on move down, below where the plug-in writes.
            const int32_t pending = 2 * n32 - read_;
            // Places the waiting samples right before the new run, so both read as one stretch.
            // With 5 waiting they move to n32 - 5, read_ follows them there, and the plug-in
            // writes from n32 on. The areas may overlap, hence memmove.
            for (size_t i = 0; i < align_out_.count(); ++i)
                std::memmove(align_out_[i] + n32 - pending, align_out_[i] + read_,
                             sizeof(float) * static_cast<size_t>(pending));
            read_ = n32 - pending;
            for (size_t i = 0; i < align_in_.count(); ++i) plugin_in_[i] = align_in_[i];
            for (size_t i = 0; i < align_out_.count(); ++i) {
                plugin_out_[i] = align_out_[i] + n32;
                if (!replacing) std::fill_n(plugin_out_[i], n32, 0.0f);
            }
            // The run may have begun in an earlier call: if the first 12 samples of this one
            // complete it, it started n32 - 12 samples before clock. MIDI offsets in both
            // directions count from this time.
            const sample_time start = clock + used - n32;
            plugin_time_ = start;
            send_events(start, n32);
            run_plugin(plugin_in_.data(), plugin_out_.data(), n32, replacing);
            if (!check_guards(align_in_, align_out_)) return;
            fill_ = 0;
        }
        const int32_t ready = std::min(2 * n32 - read_, count - written);
        for (size_t i = 0; i < out_buffers_.size(); ++i)
            if (out_buffers_[i] != nullptr)
                std::copy_n(align_out_[i] + read_, ready, out_buffers_[i] + pos + written);
        read_ += ready;
        written += ready;
    }
}

// --- MIDI ----------------------------------------------------------------------------------------

void ug_vst_plugin::post_midi_event(sample_time time, int32_t midi, UPlug* /*input*/) noexcept {
    if (switch_on(switch_alignment_fix)) time += aligned_frames;
    const int32_t status = midi & 0xFF;
    const int32_t controller = (midi >> 8) & 0x7F;
    // Only a status of exactly 0xB0, a control change with channel nibble 0, drives automation,
    // and only if a parameter is filed under the controller. The value travels as float bits
    // because handle_event reads it that way. The message still goes on to the plug-in's queue
    // below.
    if (switch_on(switch_midi_automation) && status == 0xB0 &&
        controller_start_[static_cast<size_t>(controller) + 1] >
            controller_start_[static_cast<size_t>(controller)])
        add_event(make_event(time, UET_CONTROLLER, controller, 0,
                             std::bit_cast<uint32_t>(static_cast<float>((midi >> 16) & 0xFF))),
                  true);
    // When the ring is full the new message is dropped and counted; those already waiting keep
    // their place.
    if (ring_count_ == midi_capacity) {
        ++dropped_;
        return;
    }
    // The write place follows from the read place and the count: reading at midi_capacity - 2 with
    // 3 waiting, the next goes to slot 1.
    ring_[static_cast<size_t>((ring_read_ + ring_count_) % midi_capacity)] = {time, midi};
    ++ring_count_;
}

// Hands over the messages due before start + length. It stops at the first later one, so it relies
// on the ring being in time order. For start 1000 and length 64, a message at 1010 gets offset 10,
// one at 990 gets 0, and one at 1064 waits for the next stretch.
void ug_vst_plugin::send_events(sample_time start, int32_t length) noexcept {
    vst2::VstEvents* block = events_of(event_block_.get());
    block->numEvents = 0;
    const bool all_channels = midi_in_.channel < 0;
    while (ring_count_ > 0) {
        const queued_midi& q = ring_[static_cast<size_t>(ring_read_)];
        if (q.time >= start + length) break;
        const queued_midi m = q;
        ring_read_ = (ring_read_ + 1) % midi_capacity;
        --ring_count_;
        const int32_t status = m.midi & 0xFF;
        // System messages leave the queue without reaching the plug-in.
        if (status >= 0xF0) continue;
        vst2::VstMidiEvent& e = event_records_[static_cast<size_t>(block->numEvents)];
        e = {};
        e.type = vst2::vst_midi_type;
        e.byteSize = 24;
        e.deltaFrames = static_cast<int32_t>(std::max<sample_time>(m.time - start, 0));
        // With one channel chosen the channel nibble is cleared, so 0x93 goes out as 0x90 and the
        // plug-in hears it on its first channel.
        e.midiData[0] = static_cast<char>(all_channels ? status : (status & 0xF0));
        e.midiData[1] = static_cast<char>((m.midi >> 8) & 0xFF);
        const int32_t kind = status & 0xF0;
        // Program change and channel pressure have one data byte, so the third is a filler and not
        // taken from the message.
        e.midiData[2] = static_cast<char>(kind == 0xC0 || kind == 0xD0 ? 0xFF : (m.midi >> 16) & 0xFF);
        // The records and the pointer block are members, not locals, so the plug-in can still read
        // them in the audio call that follows.
        block->events[block->numEvents++] = reinterpret_cast<vst2::VstEvent*>(&e);
    }
    if (block->numEvents > 0 && wrapper_ != nullptr) {
        vst2::AEffect* effect = wrapper_->GetEffect();
        if (effect != nullptr && effect->dispatcher != nullptr) {
            const plugin_call_scope foreign;
            const plugin_scope inside(wrapper_->GetPath().c_str());
            const watched_plugin_call watched(master, wrapper_->GetPath().c_str());
            effect->dispatcher(effect, vst2::effProcessEvents, 0, 0, block, 0.0f);
        }
    }
}

// Called back by the plug-in with offsets relative to the run it is given, so plugin_time_ must be
// set before its events and audio are. Entries other than short MIDI messages are passed over.
void ug_vst_plugin::OnPluginMidi(const vst2::VstEvents* events) noexcept {
    if (events == nullptr) return;
    for (int32_t i = 0; i < events->numEvents; ++i) {
        const vst2::VstEvent* e = events->events[i];
        if (e == nullptr || e->type != vst2::vst_midi_type) continue;
        const auto* m = reinterpret_cast<const vst2::VstMidiEvent*>(e);
        // Each byte goes through an unsigned type first: where char is signed, 0x90 would widen to
        // a negative number and set all the bits above it, wiping out the data bytes.
        const int32_t word = static_cast<uint8_t>(m->midiData[0]) |
                             static_cast<uint8_t>(m->midiData[1]) << 8 |
                             static_cast<uint8_t>(m->midiData[2]) << 16;
        UPlug::transmit_midi(midi_out_, plugin_time_ + m->deltaFrames, word);
    }
}

// --- parameters ----------------------------------------------------------------------------------

intptr_t ug_vst_plugin::call_plugin(int32_t opcode, int32_t index, intptr_t value) noexcept {
    // Answers 0 when there is no effect to ask, which a caller cannot tell from a real 0.
    vst2::AEffect* effect = wrapper_ != nullptr ? wrapper_->GetEffect() : nullptr;
    if (effect == nullptr || effect->dispatcher == nullptr) return 0;
    const plugin_call_scope foreign;
    const plugin_scope inside(wrapper_->GetPath().c_str());
    const watched_plugin_call watched(master, wrapper_->GetPath().c_str());
    return effect->dispatcher(effect, opcode, index, value, nullptr, 0.0f);
}

// The index is not checked here; callers must pass one inside the table. The value is recorded
// even without an effect, and the editor is not told, because on_message calls this for changes
// that came from the editor.
void ug_vst_plugin::set_plugin_parameter(int32_t index, float value) noexcept {
    parameter_record& p = parameters_[static_cast<size_t>(index)];
    p.value = value;
    p.value_given = true;
    vst2::AEffect* effect = wrapper_ != nullptr ? wrapper_->GetEffect() : nullptr;
    if (effect == nullptr || effect->setParameter == nullptr) return;
    const plugin_call_scope foreign;
    const plugin_scope inside(wrapper_->GetPath().c_str());
    const watched_plugin_call watched(master, wrapper_->GetPath().c_str());
    effect->setParameter(effect, index, value);
}

void ug_vst_plugin::send_to_editor(const hosted_parameter_change& change) noexcept {
    if (master == nullptr || master->get_app() == nullptr) return;
    my_msg_que_output_stream out(master->get_app()->queue_to_editor(), handle, msg_vprm);
    write_hosted_parameter(out, change);
    out.send();
}

void ug_vst_plugin::on_message(int32_t id, my_input_stream& stream) noexcept {
    if (id != msg_vprm) {
        ug_base::on_message(id, stream);
        return;
    }
    hosted_parameter_change change;
    if (!read_hosted_parameter(stream, change)) return;
    switch (change.kind) {
    case hosted_parameter_change::value: {
        // An index outside the table or a parameter not present is ignored, as the message may not
        // fit the table now in use.
        if (change.index < 0 || static_cast<size_t>(change.index) >= parameters_.size() ||
            !parameters_[static_cast<size_t>(change.index)].present)
            return;
        set_plugin_parameter(change.index, change.normalised);
        return;
    }
    case hosted_parameter_change::mapping: {
        if (change.index < 0 || static_cast<size_t>(change.index) >= parameters_.size() ||
            !parameters_[static_cast<size_t>(change.index)].present)
            return;
        parameter_record& p = parameters_[static_cast<size_t>(change.index)];
        p.controller = change.controller;
        p.nrpn = change.nrpn;
        // The lists are filed by controller, so a new mapping has no effect until they are
        // rebuilt.
        build_controller_lists();
        return;
    }
    case hosted_parameter_change::program_change: {
        if (change.program < 0) return;
        call_plugin(vst2::effSetProgram, 0, change.program);
        hosted_parameter_change done;
        done.kind = hosted_parameter_change::program_change;
        // The plug-in is asked which program it now has, so the editor learns the one in force
        // even if the plug-in did not take the request.
        done.program = static_cast<int32_t>(call_plugin(vst2::effGetProgram));
        send_to_editor(done);
        return;
    }
    default:
        return;
    }
}

void ug_vst_plugin::deliver_after_run(KvAudioMaster& master) {
    // A run that never started had its messages delivered as they came; one still going drains
    // them itself.
    if (!master.started.load() || master.running.load()) return;
    // Straight to the module's handler: a closed module is not woken, and takes nothing else now.
    struct late_receiver final : dsp_msg_target {
        // One receiver serves the whole drain; each lookup points it at the module the handle
        // names. A handle that is not a module of this class gives null.
        ug_vst_plugin* module = nullptr;
        void on_dsp_message(int32_t id, my_input_stream& stream) override {
            if (id == msg_vprm) module->on_message(id, stream);
        }
    } receiver;
    drain_ui_to_dsp(master.queue_from_editor(), [&](int32_t handle) -> dsp_msg_target* {
        receiver.module = dynamic_cast<ug_vst_plugin*>(master.find_target(handle));
        return receiver.module != nullptr ? &receiver : nullptr;
    });
}

// The plug-in has already changed the value itself, so it is only reported to the editor. The
// record is left alone, and parameter_value still answers the last value given from this side.
void ug_vst_plugin::OnPluginAutomate(int32_t index, float value) noexcept {
    if (index < 0 || static_cast<size_t>(index) >= parameters_.size() ||
        !parameters_[static_cast<size_t>(index)].present)
        return;
    hosted_parameter_change change;
    change.index = index;
    change.normalised = value;
    send_to_editor(change);
}

// --- MIDI automation -----------------------------------------------------------------------------

void ug_vst_plugin::build_controller_lists() noexcept {
    // Where each parameter goes: its controller, the fine part of a 14-bit controller, and for
    // NRPN and RPN the number's low byte and both data-entry controllers.
    const auto for_each_list = [](int32_t c, auto&& add) {
        // Controller 7 is filed under 7 and 39, controller 40 under 40 alone.
        add(c);
        if (c < 32) add(c + 32);
        if (c == k_controller_nrpn_high || c == k_controller_rpn_high) {
            // The entries under the number controllers move no parameter themselves. They make
            // post_midi_event find a list that is not empty, so that number selections reach
            // on_controller at all.
            add(c - 1);
            add(k_controller_data_entry);
            add(k_controller_data_entry_fine);
        }
    };
    // A counting sort in two passes: sizes first, then places. The entries of controller c lie
    // from controller_start_[c] up to controller_start_[c + 1]. Two parameters on controller 7
    // give 7 the entries 0 and 1, 39 the entries 2 and 3, and a total of 4.
    std::array<int32_t, 128> counts{};
    for (const parameter_record& p : parameters_) {
        if (!p.present) continue;
        const int32_t c = p.controller;
        if (c < 0 || c > 127) continue;
        for_each_list(c, [&](int32_t list) { ++counts[static_cast<size_t>(list)]; });
    }
    controller_start_[0] = 0;
    for (size_t c = 0; c < 128; ++c) controller_start_[c + 1] = controller_start_[c] + counts[c];
    const auto total = static_cast<size_t>(controller_start_[128]);
    // Room was made at open for four lists per parameter; a table that outgrew it stays unfiled.
    if (total > controller_entries_.capacity()) {
        controller_start_.fill(0);
        return;
    }
    // Stays within the capacity just tested, so nothing is allocated.
    controller_entries_.resize(total);
    std::array<int32_t, 128> next{};
    for (size_t c = 0; c < 128; ++c) next[c] = controller_start_[c];
    // Filling from the last parameter down leaves each list in falling order, so on_controller
    // serves the higher index first.
    for (size_t i = parameters_.size(); i-- > 0;) {
        const parameter_record& p = parameters_[i];
        if (!p.present) continue;
        const int32_t c = p.controller;
        if (c < 0 || c > 127) continue;
        for_each_list(c, [&](int32_t list) {
            controller_entries_[static_cast<size_t>(next[static_cast<size_t>(list)]++)] =
                static_cast<int32_t>(i);
        });
    }
}

void ug_vst_plugin::handle_internal_event(int32_t code, int32_t value) noexcept {
    if (code == notify_rebuild_controllers) {
        build_controller_lists();
        return;
    }
    ug_base::handle_internal_event(code, value);
}

void ug_vst_plugin::handle_event(ug_event* e) noexcept {
    if (e->kind == UET_CONTROLLER) {
        on_controller(static_cast<int32_t>(e->a), static_cast<int32_t>(e->value_float()));
        return;
    }
    ug_base::handle_event(e);
}

// Selects an NRPN or RPN number, or moves the parameters filed under the controller. Numbers
// arrive in two halves of 7 bits, with "none" counted as 0: controller 99 with 1 gives 128, then
// 98 with 5 gives 133, the number a parameter's nrpn must equal.
void ug_vst_plugin::on_controller(int32_t c, int32_t v) noexcept {
    const auto low7 = [](uint16_t reg, int32_t value) {
        return static_cast<uint16_t>(((reg == 0xFFFF ? 0 : reg) & 0x3F80) | (value & 0x7F));
    };
    const auto high7 = [](uint16_t reg, int32_t value) {
        return static_cast<uint16_t>(((reg == 0xFFFF ? 0 : reg) & 0x7F) | ((value & 0x7F) << 7));
    };
    switch (c) {
    case k_controller_nrpn_low:
        nrpn_ = low7(nrpn_, v);
        // Selecting one kind of number deselects the other, so data entry cannot move parameters
        // of both.
        rpn_ = 0xFFFF;
        return;
    case k_controller_nrpn_high:
        nrpn_ = high7(nrpn_, v);
        rpn_ = 0xFFFF;
        return;
    case k_controller_rpn_low:
        rpn_ = low7(rpn_, v);
        nrpn_ = 0xFFFF;
        return;
    case k_controller_rpn_high:
        rpn_ = high7(rpn_, v);
        nrpn_ = 0xFFFF;
        return;
    default:
        break;
    }
    if (c < 0 || c > 127) return;
    for (int32_t i = controller_start_[static_cast<size_t>(c)];
         i < controller_start_[static_cast<size_t>(c) + 1]; ++i) {
        const int32_t index = controller_entries_[static_cast<size_t>(i)];
        parameter_record& p = parameters_[static_cast<size_t>(index)];
        int32_t b = p.controller;
        // A parameter whose number is selected is treated as if it were mapped to data entry. One
        // whose number is not selected keeps 99 or 101, matches neither test below and is passed
        // over, though it is filed under data entry too.
        if ((b == k_controller_nrpn_high && p.nrpn == nrpn_) ||
            (b == k_controller_rpn_high && p.nrpn == rpn_))
            b = k_controller_data_entry;
        if (c == b) {
            // The coarse controller sets the upper 7 bits and keeps the fine ones, and the fine
            // controller does the reverse. From 0, controller 7 at 100 gives 12800, then 39 at 5
            // gives 12805.
            p.held = static_cast<uint16_t>((p.held & 0x7F) | ((v & 0x7F) << 7));
        } else if (b < 32 && c == b + 32) {
            p.held = static_cast<uint16_t>((p.held & 0x3F80) | (v & 0x7F));
        } else {
            continue;
        }
        const float value = static_cast<float>(p.held) * held_value_scale;
        set_plugin_parameter(index, value);
        // The change began in MIDI and not in the editor, so the editor has to be told of it.
        hosted_parameter_change learned;
        learned.index = index;
        learned.normalised = value;
        send_to_editor(learned);
    }
}

} // namespace kv
