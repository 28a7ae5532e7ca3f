/*
 * Moves audio and MIDI between a host's buffers and the plugs of an exported patch. Both modules
 * enter themselves in the wrapper's slots at open and start with null host pointers, so buffers
 * have to be set after open and again before each processing call. A call may be handled in
 * several pieces: each copy advances the host pointers, so the pieces must come in order. Incoming
 * MIDI waits in a queue for the engine block that holds its time; outgoing MIDI collects in a
 * fixed ring.
 */
#include "modules/control/plugin_pins.h"

#include "common/interface_object.h"
#include "engine/scheduler.h"

#include <algorithm>

namespace kv {

namespace {

// The audio plugs of a module, in plug order; each is one host channel.
std::vector<UPlug*> audio_plugs_of(const ug_base& module) {
    std::vector<UPlug*> audio;
    for (const auto& p : module.plugs)
        if (p->datatype == DT_FSAMPLE) audio.push_back(p.get());
    return audio;
}

// The list keeps its size: surplus buffers are ignored and missing ones become null. With three
// plugs and two buffers the third entry is null, which also removes a pointer left from the
// previous call.
void take_buffers(std::vector<float*>& host, std::span<float* const> buffers) noexcept {
    for (size_t i = 0; i < host.size(); ++i) host[i] = i < buffers.size() ? buffers[i] : nullptr;
}

// A piece the wrapper asks for lies within one engine block.
bool valid_piece(const ug_base& module, int32_t pos, int32_t count) noexcept {
    // Subtracting count from the block size avoids the overflow that pos + count could run into.
    // In a block of 96, pos 64 with count 32 passes and pos 65 does not.
    return pos >= 0 && count > 0 && pos <= module.block_size() - count;
}
} // namespace

// --- MIDI ring -----------------------------------------------------------------------------------

bool plugin_midi_ring::push(sample_time time, int32_t midi) noexcept {
    if (count_ == capacity) {
        ++dropped_;
        return false;
    }
    // The write position follows from the read position and the fill: with read_ at 998 and 5
    // events held, the new one goes to slot 3.
    event& e = events_[static_cast<size_t>((read_ + count_) % capacity)];
    // Keeps the low 32 bits, so a time of 4294967301 is stored as 5.
    e.time = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(time)));
    e.spare = 0;
    e.midi = midi;
    ++count_;
    return true;
}

plugin_midi_ring::event plugin_midi_ring::pop() noexcept {
    if (count_ == 0) return {};
    const event e = events_[static_cast<size_t>(read_)];
    read_ = (read_ + 1) % capacity;
    --count_;
    return e;
}

void plugin_midi_ring::clear() noexcept {
    // The drop count survives a clear.
    read_ = 0;
    count_ = 0;
}

// --- input ---------------------------------------------------------------------------------------

void ug_vst_in::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "0", "", 0, "", nullptr);
    list_plug(plugs, plug_audio, nullptr, "Audio", DR_OUT, DT_FSAMPLE, "", "", IO_AUTODUPLICATE, "", nullptr);
}

void ug_vst_in::open() {
    set_sub_process(&ug_vst_in::process);
    last_sent_ = 0;
    if (vst_export_wrapper* wrapper = master->export_wrapper) wrapper->input_module = this;
    ug_base::open();
    audio_ = audio_plugs_of(*this);
    host_.assign(audio_.size(), nullptr);
    // The outputs are reported as streaming once, here; process sends no further report, even
    // while it writes silence.
    for (UPlug* p : audio_) p->transmit_state(clock, ST_RUN);
}

void ug_vst_in::close() {
    // Clears the slot only while it still names this module, so a late close cannot unregister
    // another one that has opened since.
    if (vst_export_wrapper* wrapper = master->export_wrapper; wrapper && wrapper->input_module == this)
        wrapper->input_module = nullptr;
    ug_base::close();
}

void ug_vst_in::process_block(int32_t n) noexcept {
    const sample_time end = clock + n;
    // With clock 960 and n 96, an event at 1055 goes out now and one at 1056 waits for the next
    // block. The loop looks at the front event only, so anything queued behind a waiting event
    // waits too.
    while (!host_midi_.empty() && host_midi_.peek().time < end) {
        const midi_event e = host_midi_.pop();
        // Never ahead of a message that came before it, never in the past.
        last_sent_ = std::max({e.time, clock, last_sent_});
        UPlug::transmit_midi(midi_out_, last_sent_, e.midi);
    }
    ug_base::process_block(n);
}

void ug_vst_in::set_host_buffers(std::span<float* const> buffers) noexcept {
    take_buffers(host_, buffers);
}

void ug_vst_in::process(int32_t pos, int32_t count) noexcept {
    if (!valid_piece(*this, pos, count)) return;
    for (size_t i = 0; i < audio_.size(); ++i) {
        float* out = audio_[i]->get_sample_buffer();
        if (out == nullptr) continue;
        // A reference, so that advancing it below updates host_ and the next piece continues where
        // this one ended.
        float*& host = host_[i];
        if (host == nullptr) {
            std::fill_n(out + pos, count, 0.0f);
            continue;
        }
        std::copy_n(host, count, out + pos);
        host += count;
    }
}

// --- output --------------------------------------------------------------------------------------

ug_vst_out::ug_vst_out() {
    flags |= UGF_NO_POLYPHONY;
}

void ug_vst_out::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "0", "", 0, "", nullptr);
    list_plug(plugs, plug_audio, nullptr, "Audio", DR_IN, DT_FSAMPLE, "", "",
              IO_AUTODUPLICATE | IO_CUSTOMISABLE | IO_NO_POLYPHONY, "", nullptr);
}

void ug_vst_out::open() {
    // Kept for close, which has to clear the slot in the same wrapper.
    wrapper_ = master->export_wrapper;
    if (wrapper_ != nullptr) wrapper_->output_module = this;
    ug_midi_device::open();
    // The wrapper pulls the samples; the module itself renders nothing.
    set_sub_process(&ug_base::sub_process_nothing);
    audio_ = audio_plugs_of(*this);
    host_.assign(audio_.size(), nullptr);
    ring_.clear();
}

void ug_vst_out::close() {
    if (wrapper_ != nullptr && wrapper_->output_module == this) wrapper_->output_module = nullptr;
    wrapper_ = nullptr;
    ug_midi_device::close();
}

void ug_vst_out::on_midi(sample_time time, int32_t midi) noexcept {
    // The result can be ignored, because the ring itself counts what it drops.
    ring_.push(time, midi);
}

void ug_vst_out::set_host_buffers(std::span<float* const> buffers) noexcept {
    take_buffers(host_, buffers);
}

// One body serves both modes, chosen at compile time. An input without a buffer counts as silence:
// replacing has to write zeros over what the host channel holds, while accumulating can leave it
// alone. The host pointer moves on either way, which keeps the channel in step with the others.
template <bool accumulate>
void ug_vst_out::copy_out(int32_t pos, int32_t count) noexcept {
    if (!valid_piece(*this, pos, count)) return;
    for (size_t i = 0; i < audio_.size(); ++i) {
        float*& host = host_[i];
        if (host == nullptr) continue;
        const float* in = audio_[i]->get_sample_buffer();
        if (in != nullptr) {
            if constexpr (accumulate)
                std::transform(in + pos, in + pos + count, host, host,
                               [](float a, float b) { return a + b; });
            else
                std::copy_n(in + pos, count, host);
        } else if constexpr (!accumulate) {
            std::fill_n(host, count, 0.0f);
        }
        host += count;
    }
}

void ug_vst_out::process_replacing(int32_t pos, int32_t count) noexcept {
    copy_out<false>(pos, count);
}

void ug_vst_out::process_accumulating(int32_t pos, int32_t count) noexcept {
    copy_out<true>(pos, count);
}

// --- factories -----------------------------------------------------------------------------------

} // namespace kv
