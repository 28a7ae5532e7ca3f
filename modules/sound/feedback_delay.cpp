/*
 * Carries samples, state changes and graph-walk marks across a gap between two units that no wire
 * joins. Samples go through a raw pointer: the input end fetches the output end's block in open
 * and copies into it while processing. State changes travel as events stamped one block later, and
 * flags and voice marks are handed on through the partner pointers. CreateDspObject makes and
 * links both ends before AddToDspGraph adds them to the container, and clone_wiring repeats the
 * linking for voice clones.
 */
#include "modules/sound/feedback_delay.h"

#include "common/interface_object.h"
#include "engine/ug_container.h"
#include "engine/voice.h"

#include <algorithm>

namespace kv {

// --- input end -----------------------------------------------------------------------------------

ug_feedback_delay::ug_feedback_delay() {
    set_sub_process(&ug_feedback_delay::sub_process_copy);
}

void ug_feedback_delay::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_audio_in, nullptr, "Audio In", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "",
              &in_);
    // Neither output binds a buffer pointer, since this end never writes them; link_feedback_delay
    // gives each a proxy in the output end.
    list_plug(plugs, plug_audio_out, nullptr, "Audio Out", DR_OUT, DT_FSAMPLE, "5", "", 0, "", nullptr);
    list_plug(plugs, plug_delay_time_out, nullptr, "Delay Time Out", DR_OUT, DT_FSAMPLE, "5", "", 0,
              "The delay in milliseconds that this module adds to the signal (OUTPUT ONLY).", nullptr);
}

void ug_feedback_delay::open() {
    ug_base::open();
    // The partner's buffers must exist by now. Without a partner the pointer stays null and
    // sub_process_copy does nothing.
    if (partner) partner_out_ = partner->get_plug(plug_audio_out)->get_sample_buffer();
    set_sub_process(&ug_feedback_delay::sub_process_copy);
}

void ug_feedback_delay::on_plug_state_change(sample_time time, connector*, state_type state) noexcept {
    // The copied samples are heard one block later, so the state has to be late by as much: with
    // blocks of 64 samples, a change at 1000 reaches the output end at 1064.
    if (partner) partner->add_event(make_event(time + block_size(), UET_MODULE_DEFINED, state), true);
    if (state == ST_RUN) {
        set_sub_process(&ug_feedback_delay::sub_process_copy);
    } else {
        // One more block is copied, then the input end idles.
        restart_static_fill();
        set_sub_process(&ug_feedback_delay::sub_process_copy_static);
    }
}

void ug_feedback_delay::sub_process_copy(int32_t pos, int32_t count) noexcept {
    // Both sides use the same offset, so the delay is a whole block for each sample even when a
    // block is processed in pieces.
    if (partner_out_) std::copy_n(in_ + pos, count, partner_out_ + pos);
}

void ug_feedback_delay::sub_process_copy_static(int32_t pos, int32_t count) noexcept {
    sub_process_copy(pos, count);
    // The count runs in samples, not calls: with 64 left, pieces of 40 and 24 bring it to 24 and
    // then 0, and only then may copying stop.
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

void ug_feedback_delay::propagate_downstream_flag() {
    // Read before the base call, so that only a first visit is passed on. In a closed loop the
    // walk comes back here, and forwarding it each time would never end.
    const bool marked = flags & UGF_DOWNSTREAM_MARK;
    ug_base::propagate_downstream_flag();
    if (!marked && partner) partner->propagate_downstream_flag();
}

void ug_feedback_delay::propagate_voice_downstream(int32_t voice_mark) {
    const int32_t before = voice;
    ug_base::propagate_voice_downstream(voice_mark);
    // The same guard for voices: a mark that leaves the voice unchanged has been here already and
    // goes no further.
    if (partner && voice != before) partner->propagate_voice_downstream(voice_mark);
}

void ug_feedback_delay::clone_wiring(ug_base* prototype, CUGLookupList& lookup) {
    ug_base::clone_wiring(prototype, lookup);
    auto* proto = static_cast<ug_feedback_delay*>(prototype);
    if (!proto->partner) return;
    auto* other = dynamic_cast<ug_feedback_delay_out*>(lookup.find_clone(proto->partner));
    // Skipped when the lookup yields the prototype's own partner, because linking to it would
    // overwrite that partner's pointer back to the prototype. Both ends may do this for the same
    // pair; the second call stores the same pointers again.
    if (other && other != proto->partner) link_feedback_delay(*this, *other);
}

// --- output end ----------------------------------------------------------------------------------

ug_feedback_delay_out::ug_feedback_delay_out() {
    set_sub_process(&ug_feedback_delay_out::sub_process_delay_time);
}

void ug_feedback_delay_out::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_placeholder, &placeholder_, "", DR_IN, DT_ENUM, "0", "", 0, "", nullptr);
    // This class binds the block but does not fill it; the samples come from the input end's
    // sub_process_copy.
    list_plug(plugs, plug_audio_out, nullptr, "Audio Out", DR_OUT, DT_FSAMPLE, "5", "", 0, "", &audio_out_);
    list_plug(plugs, plug_delay_time_out, nullptr, "Delay Time Out", DR_OUT, DT_FSAMPLE, "5", "", 0, "",
              &delay_time_out_);
}

void ug_feedback_delay_out::open() {
    ug_base::open();
    set_sub_process(&ug_feedback_delay_out::sub_process_delay_time);
    // The delay time does not change while running, so it is announced once as static and its
    // block is filled only until static_fill_count runs out.
    plugs[plug_delay_time_out]->transmit_state(clock, ST_STATIC);
}

void ug_feedback_delay_out::handle_event(ug_event* e) noexcept {
    if (e->kind == UET_MODULE_DEFINED) {
        // The sender has already added the block of delay, so the event's own time is used as it
        // is.
        plugs[plug_audio_out]->transmit_state(e->time, static_cast<state_type>(e->a));
        return;
    }
    ug_base::handle_event(e);
}

void ug_feedback_delay_out::sub_process_delay_time(int32_t pos, int32_t count) noexcept {
    // Milliseconds as volts (1 V per ms), in sample units.
    const float ms = static_cast<float>(block_size()) / sample_rate() * 100.0f;
    std::fill_n(delay_time_out_ + pos, count, ms);
    static_fill_count -= count;
    if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
}

void ug_feedback_delay_out::propagate_upstream_flag() {
    const bool marked = flags & UGF_UPSTREAM_MARK;
    ug_base::propagate_upstream_flag();
    // Upstream walks cross the gap in the other direction, from this end to the input end, again
    // on the first visit only.
    if (!marked && partner) partner->propagate_upstream_flag();
}

void ug_feedback_delay_out::propagate_voice_upstream(int32_t voice_mark) {
    const int32_t before = voice;
    ug_base::propagate_voice_upstream(voice_mark);
    if (partner && voice != before) partner->propagate_voice_upstream(voice_mark);
}

void ug_feedback_delay_out::clone_wiring(ug_base* prototype, CUGLookupList& lookup) {
    ug_base::clone_wiring(prototype, lookup);
    auto* proto = static_cast<ug_feedback_delay_out*>(prototype);
    if (!proto->partner) return;
    auto* other = dynamic_cast<ug_feedback_delay*>(lookup.find_clone(proto->partner));
    if (other && other != proto->partner) link_feedback_delay(*other, *this);
}

// --- the pair ------------------------------------------------------------------------------------

void link_feedback_delay(ug_feedback_delay& in_end, ug_feedback_delay_out& out_end) {
    in_end.partner = &out_end;
    out_end.partner = &in_end;
    for (const char* name : {"Audio Out", "Delay Time Out"}) {
        UPlug* from = in_end.get_plug_by_name(name);
        UPlug* to = out_end.get_plug_by_name(name);
        // The plugs must already exist on both ends: a name that is not found is passed over
        // silently and leaves the wire without a proxy.
        if (from && to) from->proxy = to;
    }
}

// --- document module -----------------------------------------------------------------------------

KV_IMPLEMENT_SERIAL(CFeedbackDelay, CUG, 1);

CFeedbackDelay::CFeedbackDelay(Module_Info* record) : CUG(record) {}

CFeedbackDelay::~CFeedbackDelay() = default;

std::unique_ptr<engine_module> CFeedbackDelay::CreateDspObject() {
    // Drops an output end left from an earlier call that did not reach a graph.
    out_end_.reset();
    std::unique_ptr<engine_module> twin = CUG::CreateDspObject();
    auto* in_end = dynamic_cast<ug_feedback_delay*>(twin.get());
    // A twin of another type is returned alone; out_end_ is then empty, which AddToDspGraph takes
    // as nothing more to add.
    if (!in_end) return twin;
    auto out_end = std::make_unique<ug_feedback_delay_out>();
    // Plugged from its own list: its placeholder keeps its outputs at the document's indices.
    out_end->master = in_end->master;
    // Plugs come before linking, which finds them by name, and the buffers made next are what the
    // input end's open fetches.
    out_end->create_plugs_from_descriptions();
    out_end->create_plug_buffers();
    out_end->count_audio_plugs();
    out_end->set_editor_module(in_end->get_editor_module());
    link_feedback_delay(*in_end, *out_end);
    // Moving the pointer does not move the object, so the partner pointers set by the link stay
    // valid.
    out_end_ = std::move(out_end);
    return twin;
}

void CFeedbackDelay::AddToDspGraph(ug_container& container, ug_container* domain) {
    std::unique_ptr<engine_module> twin = CreateDspObject();
    if (!twin) return;
    get_engine_link().AddToGraph(container, domain, *this, std::move(twin));
    if (!out_end_) return;
    // This end does not pass through AddToGraph, so its domain is set by hand.
    out_end_->program_domain = domain;
    container.add_module(std::move(out_end_));
}

void register_feedback_delay_class() {
    platform::RegisterRuntimeClass(CFeedbackDelay::runtime_class);
}

} // namespace kv
