/*
 * Runs one engine module: its queued events, its plugs and its place in the master's run list. The
 * current routine is called over pieces of a block, cut at event times so that handlers act
 * between samples. Changes from source plugs and values from the editor become timed events on the
 * module's clock. A module that has settled repeats its last output samples for at least a block,
 * then leaves the run list until rearm puts it back. Voice clones hang in a chain from the module
 * they were made from, and marks spread along the connectors sort modules by voice.
 */
#include "engine/ug_base.h"

#include "common/interface_object.h"
#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "protocol/codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace kv {

// Calls the current routine directly: unlike continue_block it neither looks at the event queue
// nor moves the module's clock.
void call_member_routine(ug_base* module, int32_t pos, int32_t count) noexcept {
    (module->*module->routine())(pos, count);
}

// Gives sub_process a target that does nothing, so a module that has not chosen a routine yet
// still has a valid one.
ug_base::ug_base() noexcept {
    sub_process = &ug_base::sub_process_nothing;
}

float ug_base::sample_rate() const noexcept {
    return master ? master->sample_rate() : KvAudioMaster::default_sample_rate;
}

int32_t ug_base::block_size() const noexcept {
    return master ? master->block_size() : KvAudioMaster::default_block_size;
}

ug_base::~ug_base() {
    // Leaves the run list before the plugs go, so the master keeps no pointer to a dead module. A
    // sleeping or suspended module is already off the list, hence the question first.
    if (master && master->is_in_run_list(this)) master->remove_from_run_list(this);
    delete_plugs();
}

// --- processing ----------------------------------------------------------------------------------

void ug_base::rearm() noexcept {
    // Inserts only when the module was asleep, so calling this on a running module does not put it
    // in the list again.
    if (sleeping && master) master->insert_in_run_list(this);
    sleeping = false;
}

void ug_base::continue_block(int32_t pos, int32_t n) noexcept {
    // Most modules in most pieces have nothing queued: this path stays short (few registers to
    // save, no loop) and the event loop lives apart.
    if (has_events()) {
        process_block_with_events(pos, n);
        return;
    }
    // While the routine runs, clock still reads the first sample of the piece; it moves to the end
    // only afterwards.
    const sample_time end = clock + n;
    (this->*routine())(pos, n);
    clock = end;
}

void ug_base::process_block(int32_t n) noexcept {
    // The master's clock gives the place in the block: with a block start of 960 and a clock of
    // 992 the piece begins at sample 32.
    continue_block(static_cast<int32_t>(master->clock - master->block_start), n);
}

// Needs at least one queued event and an n of at least 1. With clock 1000, n = 96 and one event at
// 1040, the routine runs 40 samples, the event is handled with clock at 1040, and the other 56
// samples follow in a second call.
void ug_base::process_block_with_events(int32_t pos, int32_t n) noexcept {
    sample_time t = clock;
    const sample_time end = t + n;
    int32_t remaining = n;
    for (;;) {
        const ug_event* first = first_event();
        // An event whose time has already passed gives 0 here instead of a negative length, so it
        // is handled at once, before any more samples.
        const int32_t d =
            first->time < end ? static_cast<int32_t>(std::max<sample_time>(first->time - t, 0)) : remaining;
        if (d > 0) {
            (this->*routine())(pos, d);
            t += d;
            clock = t;
            remaining -= d;
            if (remaining == 0) return; // events due at `end` open the next block
            pos += d;
        }
        handle_events_due(t);
        // With the queue empty again the rest goes out in one call; otherwise the loop looks for
        // the next cut.
        if (!has_events()) {
            (this->*routine())(pos, remaining);
            clock = end;
            return;
        }
    }
}

void ug_base::handle_events_due(sample_time t) noexcept {
    // Every plug value of this instant is in place before the first of its events is handled.
    const auto apply_values = [this, t] {
        for (const ug_event* e = first_event(); e && e->time <= t; e = e->next)
            if (e->kind == UET_STAT_CHANGE) apply_plug_value_event(e);
    };
    apply_values();
    // Events a handler queues for this instant (to this module) are handled in the same pass,
    // their values in place too: a notification or a callback may pass on a change to this
    // module's own inputs (an edit of an unwired input does). Plug-state handlers are not
    // expected to, and a voice's start brings many of them at one instant.
    for (ug_event* e = first_event(); e && e->time <= t; e = first_event()) {
        // Taken off the queue before it is handled, since the handler may queue more events. The
        // loop then starts again from the head instead of following a next pointer that may be out
        // of date.
        unlink_event(e);
        const bool may_queue_values = e->kind != UET_STAT_CHANGE;
        handle_event(e);
        e->pool->release(e);
        const ug_event* next = first_event();
        if (may_queue_values && next && next->time <= t) apply_values();
    }
}

void ug_base::apply_plug_value_event(const ug_event* e) noexcept {
    const connector* c = e->get_connector();
    UPlug* in = c->input;
    // An input without storage has nowhere to keep a value, but its event still reaches
    // on_plug_state_change later.
    if (!in->storage) return;
    const UPlug* src = c->output;
    visit_plug_value_type(in->datatype, [&]<class Tag>(Tag) {
        if constexpr (is_value_v<Tag, std::string>) {
            // Read from the source at the event instant, with the room its snapshot brought.
            if (!src->storage) return;
            copy_text(in->value_text(), src->value_text(), src->get_text_snapshot());
            hand_on_text_snapshot(*in);
        } else if constexpr (is_value_v<Tag, double>) {
            // The event carries the source's address: a double does not fit beside the others.
            if (src->storage) in->value_double() = src->value_double();
        } else if constexpr (is_plain_value_v<Tag>) {
            using T = typename Tag::type;
            // A plain value is the one packed when the event was posted, so two changes at
            // different instants each arrive with their own value even if the source has moved on
            // since.
            in->value<T>() = e->value_as<T>();
        }
    });
}

// Acts on one event that is already off the queue. Kinds without a case, such as UET_MIDI and
// UET_PROG_CHANGE, do nothing here.
void ug_base::handle_event(ug_event* e) noexcept {
    switch (e->kind) {
    case UET_STAT_CHANGE: {
        connector* c = e->get_connector();
        const auto state = static_cast<state_type>(e->a);
        // Stored before the handler is called, so a handler that reads the input's state sees the
        // new one.
        c->input->state = state;
        on_plug_state_change(e->time, c, state);
        if (state == ST_STATIC) c->input->state = ST_STOP; // a static change is a one-off report
        break;
    }
    case UET_UI_NOTIFY:
        handle_internal_event(static_cast<int32_t>(e->a), e->value_int());
        break;
    case UET_SET_VALUE: {
        UPlug* out = e->value_plug();
        if (!out || !out->storage) break;
        visit_plug_value_type(out->datatype, [&]<class Tag>(Tag) {
            if constexpr (is_value_v<Tag, std::string>) {
                // Returns from the visitor only: the static state after it is still sent.
                if (!e->payload) return;
                value_snapshot* snapshot = snapshot_of(e->payload);
                copy_text(out->value_text(), e->payload->text(), snapshot);
                // Kept while the output holds its text: the inputs it feeds take room from it.
                if (snapshot) out->hold_text_snapshot(snapshot);
            } else if constexpr (is_plain_value_v<Tag>) {
                using T = typename Tag::type;
                out->value<T>() = e->value_as<T>();
            } else if constexpr (std::is_same_v<Tag, audio_value_tag>) {
                // An audio output has no single value to set, so its whole block takes the level.
                if (USampBlock* block = out->get_sample_block()) block->fill(e->value_float());
            }
        });
        // Has to follow the write, because post_plug_event reads the source's storage when it
        // packs a value for an input.
        out->transmit_state(e->time, ST_STATIC);
        break;
    }
    case UET_CALL:
        if (e->function) (this->*(e->function))();
        break;
    default:
        break;
    }
}

// Announces the plugs whose value was changed from outside the event stream. Codes other than 1
// are ignored.
void ug_base::handle_internal_event(int32_t code, int32_t) noexcept {
    if (code != 1) return;
    for (auto& p : plugs) {
        UPlug* changed = p.get();
        // An input's value changed in its hidden source, which no message reaches (see
        // UPlug::set_default_from_text).
        if (p->direction != DR_OUT && p->is_connected()) changed = p->connectors.front()->output;
        if (changed->direction == DR_OUT && (changed->flags & PF_VALUE_CHANGED)) {
            // Cleared before the change is announced, so a source reached through two of the
            // inputs is reported once.
            changed->flags &= ~PF_VALUE_CHANGED;
            changed->transmit_state(clock, ST_STATIC);
        }
    }
}

// Packs the source's present value into the event's 64-bit word, together with the state and the
// connector's address. handle_events_due later unpacks it through apply_plug_value_event. A source
// without storage sends 0.
void ug_base::post_plug_event(sample_time time, connector* c, state_type state) noexcept {
    const UPlug* src = c->output;
    int64_t value = 0;
    if (src->storage) {
        // A float travels as its bit pattern in the low half: 1.0 becomes 0x3F800000. Going
        // through uint32_t keeps the sign bit of a negative value from spreading into the upper
        // half.
        value = visit_plug_value_type(src->datatype, [&]<class Tag>(Tag) -> int64_t {
            if constexpr (is_value_v<Tag, std::string> || is_value_v<Tag, double>)
                return reinterpret_cast<intptr_t>(src->storage); // read back when applied
            else if constexpr (is_value_v<Tag, float>)
                return std::bit_cast<uint32_t>(src->value_float());
            else if constexpr (is_plain_value_v<Tag>)
                return static_cast<int64_t>(src->value<typename Tag::type>());
            else
                return 0;
        });
    }
    ug_event* e = make_event(time, UET_STAT_CHANGE, state, reinterpret_cast<intptr_t>(c), value);
    if (flags & UGF_SUSPENDED) {
        // A suspended module needs only the newest of the values it missed.
        prune_stale_plug_events(c);
        add_event(e, false);
    } else {
        add_event(e, true);
    }
}

void ug_base::post_midi_event(sample_time time, int32_t midi, UPlug* input) noexcept {
    add_event(make_event(time, UET_MIDI, midi, reinterpret_cast<intptr_t>(input)), true);
}

// Has f called by handle_event when the module's clock reaches time, which lets work be put off to
// an exact sample.
void ug_base::post_call(sample_time time, event_function f) noexcept {
    ug_event* e = make_event(time, UET_CALL);
    if (e) e->function = f;
    add_event(e, true);
}

void ug_base::post_prog_change_event(sample_time time, int32_t value) noexcept {
    add_event(make_event(time, UET_PROG_CHANGE, value), true);
}

void ug_base::on_plug_state_change(sample_time, connector*, state_type) noexcept {}
void ug_base::list_plugs(InterfaceObjectArray&) {}
void ug_base::on_plug_created(int32_t, UPlug*) {}
void ug_base::on_input_text(UPlug&, const std::string&) {}

// The largest text storage count among the text plugs, not their sum; 0 when the module has no
// text plug.
int32_t ug_base::text_room() noexcept {
    int32_t room = 0;
    for (auto& p : plugs)
        if (p->datatype == DT_TEXT) room = std::max(room, p->text_storages());
    return room;
}
void ug_base::on_output_list(UPlug&, const std::string&) {}
void ug_base::on_program_change(int32_t, int32_t) noexcept {}
bool ug_base::events_empty() const noexcept {
    return !has_events();
}

bool ug_base::can_share_output_blocks() const noexcept {
    return false;
}

bool ug_base::reads_inputs_within_piece() const noexcept {
    return false;
}

void ug_base::use_shared_output_blocks() noexcept {
    for (auto& p : plugs) {
        if (!p->lent_block) continue;
        p->use_lent_block();
        // Set only if a plug really took a lent block, which is what lets keep_own_output_blocks
        // return without walking the plugs.
        flags |= UGF_ON_LENT_BLOCKS;
    }
}

void ug_base::keep_own_output_blocks() noexcept {
    // Every module that settles or goes to sleep comes here, and most never had a lent block: the
    // walk would read each of its plugs from memory only to find none, the most of what a
    // sleeping module cost once many thousands of them no longer fit in the cache.
    if ((flags & UGF_ON_LENT_BLOCKS) == 0) return;
    flags &= ~UGF_ON_LENT_BLOCKS;
    for (auto& p : plugs)
        if (p->lent_block) p->use_own_block();
}

// The question climbs from parent to parent; a module without one answers null here.
dsp_patch_manager* ug_base::get_patch_manager() noexcept {
    return parent ? parent->get_patch_manager() : nullptr;
}

// --- life cycle ----------------------------------------------------------------------------------

void ug_base::open() {
    static_fill_count = block_size();
    set_runs_base_block(runs_base_block());
    master->insert_in_run_list(this);
    // Hands each plug's sample pointer to the module member that asked for it, so a routine can
    // read it without going through the plug.
    for (auto& p : plugs)
        if (p->buffer_member) *p->buffer_member = p->get_sample_buffer();

    // Every input hears its source's state (at least static) when the first block runs, and
    // starts with the source's value.
    for (auto& p : plugs) {
        UPlug* in = p.get();
        if (in->direction != DR_IN && in->direction != DR_PARAMETER) continue;
        for (connector* c : in->connectors) {
            const UPlug* src = c->output;
            // A source still at ST_STOP (0) is reported as ST_STATIC (1), while one at ST_RUN (2)
            // is reported as running.
            post_plug_event(clock, c, std::max(src->state, ST_STATIC));
            // A multi-input gets its events but no direct copy of any one source. For the other
            // inputs the copy below puts the value in place before the first event is handled.
            if (!src->storage || !in->storage || in->is_multi_input()) continue;
            visit_plug_value_type(in->datatype, [&]<class Tag>(Tag) {
                if constexpr (is_value_v<Tag, std::string>) {
                    copy_text(in->value_text(), src->value_text(), src->get_text_snapshot());
                    hand_on_text_snapshot(*in);
                } else if constexpr (is_plain_value_v<Tag>) {
                    using T = typename Tag::type;
                    in->value<T>() = src->value<T>();
                }
            });
        }
    }
    flags |= UGF_OPEN;
}

void ug_base::close() {
    flags &= ~UGF_OPEN;
}

// sleeping is left as it was, because resume reads it to decide whether the module goes back to
// the run list.
void ug_base::suspend() noexcept {
    if (flags & UGF_NEVER_SUSPEND) return;
    master->remove_from_run_list(this);
    flags |= UGF_SUSPENDED;
}

void ug_base::resume() noexcept {
    if ((flags & UGF_SUSPENDED) == 0) return;
    flags &= ~UGF_SUSPENDED;
    // A module that was running goes straight back. One that was asleep returns only if events
    // came in meanwhile, and through rearm, which also clears sleeping.
    if (!sleeping)
        master->insert_in_run_list(this);
    else if (has_events())
        rearm();
    // A fill that was cut short starts over: with 30 samples left of a 96-sample block it writes
    // 96 again. A finished one stays finished.
    if (static_fill_count > 0) static_fill_count = block_size();
}

std::unique_ptr<ug_base> ug_base::clone() {
    std::unique_ptr<ug_base> copy = create_new();
    init_clone(*copy);
    return copy;
}

void ug_base::init_clone(ug_base& copy) {
    // The new copy goes in right behind this module, ahead of the older ones: after copies A and
    // then B the chain reads this, B, A. answer_cpu_report counts on that order.
    copy.clones = clones;
    clones = &copy;
    copy.editor_module_ = editor_module_;
    copy.twin_title_ = twin_title_;
    copy.twin_refresh_pending_ = twin_refresh_pending_;
    copy.set_catalogue_id(catalogue_id());
    copy.handle = handle;
    copy.sort_order = sort_order;
    copy.parent = parent;
    copy.program_domain = program_domain;
    copy.master = master;
    // Owner, master and parent are set above first, so they are in place while the plugs are made.
    copy.create_plugs_from_descriptions();
    // Plugs that the descriptions did not produce are copied from this module. If it has 5 and the
    // descriptions give 3, plugs 3 and 4 are copied, so an index means the same plug in both.
    for (size_t i = copy.plugs.size(); i < plugs.size(); ++i)
        copy.add_plug(std::make_unique<UPlug>(&copy, *plugs[i]));
    copy.count_audio_plugs();
    // Suspended, open and lent-block flags tell the present condition of this module, not of the
    // copy, which has yet to be opened.
    copy.flags = (flags & ~(UGF_SUSPENDED | UGF_OPEN | UGF_ON_LENT_BLOCKS)) | UGF_VOICE_CLONE;
}

// --- plugs ---------------------------------------------------------------------------------------

void ug_base::create_plugs_from_descriptions() {
    // Every module and each voice's clone of it lists its plugs here, thousands of times in a
    // large patch: the list keeps its room from one to the next instead of growing (and moving
    // every description it holds) again each time. A module listed while another is (never so
    // far) gets a list of its own.
    thread_local InterfaceObjectArray kept;
    thread_local bool kept_in_use = false;
    InterfaceObjectArray own;
    const bool use_kept = !kept_in_use;
    InterfaceObjectArray& descriptors = use_kept ? kept : own;
    // Empties the list but keeps its memory, which is the point of holding on to it.
    descriptors.clear();
    // Gives the kept list back on every way out, also when list_plugs or add_plug throws. Only the
    // call that took it resets the flag, so a nested call cannot free it early.
    struct release {
        bool& in_use;
        bool held;
        ~release() {
            if (held) in_use = false;
        }
    } guard{kept_in_use, use_kept};
    kept_in_use = true;
    list_plugs(descriptors);
    for (const InterfaceObject& d : descriptors) {
        const int32_t f = d.get_flags();
        // Such entries get no plug here. Plugs added for them later reach a clone through
        // init_clone, which copies whatever lies beyond the described ones.
        if (f & (IO_AUTODUPLICATE | IO_CUSTOMISABLE)) continue;
        if ((f & IO_UI_COMMUNICATION) && (f & IO_PATCH_STORE) == 0) continue;
        add_plug(std::make_unique<UPlug>(this, d));
    }
}

// Takes ownership. The index is the position in plugs, and get_plug and take_plug_value look plugs
// up by it. The returned pointer survives later additions, since the vector moves only the owning
// pointers.
UPlug* ug_base::add_plug(std::unique_ptr<UPlug> plug) {
    plug->owner = this;
    plug->index = static_cast<int32_t>(plugs.size());
    plugs.push_back(std::move(plug));
    return plugs.back().get();
}

// Throws on a bad index, so take_plug_value, which is noexcept and gets its index from a message,
// checks the range itself instead of calling this.
UPlug* ug_base::get_plug(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(plugs.size()))
        throw std::invalid_argument("engine plug index out of range");
    return plugs[static_cast<size_t>(index)].get();
}

UPlug* ug_base::get_plug_by_name(std::string_view name) {
    InterfaceObjectArray descriptors;
    list_plugs(descriptors);
    for (size_t i = 0; i < descriptors.size(); ++i)
        if (descriptors[i].get_name() == name) return i < plugs.size() ? plugs[i].get() : nullptr;
    return nullptr;
}

// n counts from 0 over the flagged plugs only: with flags on plugs 1, 4 and 6, n = 1 gives plug 4.
// Too large or negative an n gives null.
UPlug* ug_base::get_patch_parameter_plug(int32_t n) const noexcept {
    for (const auto& p : plugs)
        if ((p->flags & PF_PATCH_PARAMETER) && n-- == 0) return p.get();
    return nullptr;
}

// Each plug is disconnected while it still exists, then destroyed. Going from the back leaves the
// index of every remaining plug valid.
void ug_base::delete_plugs() {
    while (!plugs.empty()) {
        plugs.back()->disconnect_all();
        plugs.pop_back();
    }
}

// Starts from zero, so it can be called again after plugs were added. Audio plugs also get their
// storage here, and those that are neither DR_IN nor DR_OUT are not counted.
void ug_base::count_audio_plugs() {
    audio_inputs = audio_outputs = 0;
    for (auto& p : plugs) {
        if (p->datatype != DT_FSAMPLE) continue;
        p->allocate_value_storage();
        if (p->direction == DR_IN)
            ++audio_inputs;
        else if (p->direction == DR_OUT)
            ++audio_outputs;
    }
}

void ug_base::create_plug_buffers() {
    for (auto it = plugs.rbegin(); it != plugs.rend(); ++it) (*it)->allocate_value_storage();
}

// --- polyphony ---------------------------------------------------------------------------------

namespace {
bool is_input(const UPlug& p) noexcept {
    return p.direction == DR_IN || p.direction == DR_PARAMETER;
}
} // namespace

bool ug_base::has_marked_input() {
    // Both flags must sit on the same input. PF_VOICE_SIGNAL is set by propagate_downstream_flag,
    // so that walk has to come first.
    constexpr uint32_t marked = PF_POLYPHONY_COUNTS | PF_VOICE_SIGNAL;
    for (const auto& p : plugs)
        if (is_input(*p) && (p->flags & marked) == marked) return true;
    return false;
}

// Marks everything fed by this module. The mark is set before going on, so a feedback loop ends at
// the first module met twice.
void ug_base::propagate_downstream_flag() {
    if (flags & (UGF_DOWNSTREAM_MARK | UGF_NO_POLYPHONY)) return;
    flags |= UGF_DOWNSTREAM_MARK;
    for (const auto& p : plugs) {
        if (p->direction != DR_OUT) continue;
        for (connector* c : p->connectors) {
            // Flagged before the module behind it is asked, so an input of a UGF_NO_POLYPHONY
            // module is flagged even though the walk stops there.
            c->input->flags |= PF_VOICE_SIGNAL;
            c->input->owner->propagate_downstream_flag();
        }
    }
}

// Goes back towards the sources, but only through modules the downstream walk has reached, so run
// that one first. If A feeds B, and B feeds C and D, a downstream walk from A and an upstream walk
// from C leave both marks on A, B and C, but only the first on D.
void ug_base::propagate_upstream_flag() {
    if ((flags & UGF_DOWNSTREAM_MARK) == 0 || (flags & UGF_UPSTREAM_MARK)) return;
    flags |= UGF_UPSTREAM_MARK;
    for (const auto& p : plugs) {
        if (!is_input(*p)) continue;
        for (connector* c : p->connectors) c->output->owner->propagate_upstream_flag();
    }
}

void ug_base::propagate_voice_downstream(int32_t voice_mark) {
    if (voice == 0 || voice == voice_mark || (flags & UGF_NO_POLYPHONY)) return;
    // A voice of -1 is not yet claimed, and 0 means claimed by more than one. Reached by voice 3 a
    // module goes from -1 to 3; reached then by voice 5 it goes to 0 and stays there. At most two
    // changes per module also make loops end.
    voice = voice == -1 ? voice_mark : 0;
    for (const auto& p : plugs) {
        if (p->direction != DR_OUT) continue;
        for (connector* c : p->connectors)
            if (c->input->owner->parent == parent) c->input->owner->propagate_voice_downstream(voice_mark);
    }
}

void ug_base::propagate_voice_upstream(int32_t voice_mark) {
    if (voice == 0 || voice == voice_mark || (flags & UGF_NO_POLYPHONY)) return;
    voice = voice == -1 ? voice_mark : 0;
    for (const auto& p : plugs) {
        // MIDI inputs are not followed, so a module that feeds the voice through MIDI alone keeps
        // its number. Unlike the downstream walk, this one does not stop at modules with another
        // parent.
        if (!is_input(*p) || p->datatype == DT_MIDI) continue;
        for (connector* c : p->connectors) c->output->owner->propagate_voice_upstream(voice_mark);
    }
}

Voice* ug_base::get_voice() const noexcept {
    return parent != nullptr ? parent->voice_of(voice) : nullptr;
}

// --- editor --------------------------------------------------------------------------------------

void ug_base::send_notify(int32_t code, int32_t value) {
    master->send_notify(this, code, value);
}

void ug_base::on_dsp_message(int32_t id, my_input_stream& stream) noexcept {
    // Answered before the rearm below, so that asking for the load neither wakes a sleeping module
    // nor changes the state being reported.
    if (id == msg_cpur) {
        int32_t serial = 0;
        if (read_cpu_ask(stream, serial)) answer_cpu_report(serial);
        return;
    }
    // A suspended module is left asleep, as resume decides when it runs again.
    if (sleeping && (flags & UGF_SUSPENDED) == 0) rearm();
    if (id == msg_pval) {
        plug_value value;
        if (read_plug_value(stream, value)) take_plug_value(value);
        return;
    }
    on_message(id, stream);
}

// Turns a value sent by the editor into a UET_SET_VALUE event for the output that holds it. A text
// snapshot that comes with it must not be lost: each early return hands it back.
void ug_base::take_plug_value(const plug_value& value) noexcept {
    value_snapshot* snapshot =
        value.form == plug_value::text ? reinterpret_cast<value_snapshot*>(value.text_snapshot) : nullptr;
    if (snapshot && master) bind_snapshot(*snapshot, *master);
    UPlug* plug = value.plug_index >= 0 && static_cast<size_t>(value.plug_index) < plugs.size()
                      ? plugs[static_cast<size_t>(value.plug_index)].get()
                      : nullptr;
    UPlug* out = plug != nullptr ? plug->value_holder() : nullptr;
    // A text output needs a snapshot and any other must come without one, so a text sent to a
    // float plug is turned away here.
    if (out == nullptr || !out->storage || (out->datatype == DT_TEXT) != (snapshot != nullptr) || !master) {
        return_snapshot(snapshot);
        return;
    }
    int64_t word = 0;
    visit_plug_value_type(out->datatype, [&]<class Tag>(Tag) {
        if constexpr (std::is_same_v<Tag, audio_value_tag>) {
            // A signal of 1.0 stands for 10 V, so 5 volts are stored as the bits of 0.5f.
            word = std::bit_cast<uint32_t>(static_cast<float>(value.number_value * 0.1)); // volts to units
        } else if constexpr (is_value_v<Tag, float>) {
            word = std::bit_cast<uint32_t>(static_cast<float>(value.number_value));
        } else if constexpr (is_value_v<Tag, double>) {
            word = std::bit_cast<int64_t>(value.number_value);
        } else if constexpr (is_value_v<Tag, bool>) {
            word = value.integer_value != 0 ? 1 : 0;
        } else if constexpr (is_plain_value_v<Tag> && !is_value_v<Tag, std::string>) {
            word = static_cast<int32_t>(value.integer_value);
        }
    });
    // The plug that holds the value may belong to another module, so waking and queueing go to its
    // owner instead of this one.
    ug_base* source = out->owner;
    const bool suspended = (source->flags & UGF_SUSPENDED) != 0;
    if (source->sleeping && !suspended) source->rearm();
    if (suspended) source->catch_up(master->clock);
    // The later of the two clocks keeps the event out of the past: with the source at 960 and the
    // master at 1056 it is due at 1056.
    ug_event* e = source->make_event(std::max(source->clock, master->clock), UET_SET_VALUE,
                                     reinterpret_cast<intptr_t>(out), 0, word);
    if (e == nullptr) {
        return_snapshot(snapshot);
        return;
    }
    // From here on the event carries the text, and no path below hands the snapshot back
    // separately.
    if (snapshot) e->payload = snapshot_payload(*snapshot);
    if (suspended) {
        // A suspended module runs no event before its voice's next note, while the other voices
        // play on: the value takes effect now.
        source->handle_event(e);
        // This event never entered the queue, so it goes back to its pool here instead of in
        // handle_events_due.
        e->pool->release(e);
        return;
    }
    source->add_event(e, true);
}

void ug_base::on_message(int32_t id, my_input_stream& stream) noexcept {
    if (id == msg_noti) master->on_gui_notify(this, stream);
}

void ug_base::set_editor_module(editor_twin* twin) noexcept {
    editor_module_ = twin;
    // Points at the twin's own title instead of copying it, so the twin has to outlive the link or
    // be replaced by null here.
    twin_title_ = twin != nullptr ? &twin->get_title() : nullptr;
    twin_refresh_pending_ = twin != nullptr ? &twin->refresh_pending() : nullptr;
}

// Drops this module's pointer only: clones made earlier hold the copies init_clone gave them, and
// the title stays linked.
void ug_base::forget_document_module() noexcept {
    twin_refresh_pending_ = nullptr;
}

void ug_base::request_gui_refresh() noexcept {
    if (twin_refresh_pending_ == nullptr || !master) return;
    std::atomic<bool>& pending = *twin_refresh_pending_;
    // While the flag is set a refresh is already on its way, so any number of requests makes one
    // message.
    if (pending.exchange(true)) return;
    // A refresh that did not fit in the queue must not block the next one.
    if (!master->post_to_editor(handle, msg_refr)) pending.store(false);
}

void ug_base::message_box(std::string_view text, int32_t type) noexcept {
    if (!master) return;
    const std::string_view name = get_name();
    if (name.empty()) {
        master->message_box(text, type);
        return;
    }
    char prefix[160];
    // Leaves room for the three characters of the separator: a name longer than 157 is cut. No
    // terminator is needed, since the length travels with the view.
    const size_t n = std::min(name.size(), sizeof prefix - 3);
    name.copy(prefix, n);
    std::string_view(" : ").copy(prefix + n, 3);
    master->message_box(std::string_view(prefix, n + 3), text, type);
}

// The view is good only as long as the twin's title is neither changed nor destroyed.
std::string_view ug_base::get_name() const noexcept {
    return twin_title_ != nullptr ? std::string_view(*twin_title_) : catalogue_id();
}

// Sums the ticks of this module and all its clones into one report, and lists the state of each
// copy.
void ug_base::answer_cpu_report(int32_t serial) noexcept {
    // The clones run newest first: the oldest, voice 1 of a plain container, comes after the twin.
    int32_t clone_count = 0;
    for (const ug_base* c = clones; c != nullptr; c = c->clones) ++clone_count;
    cpu_report report;
    report.serial = serial;
    report.copies = std::min(clone_count + 1, cpu_report::max_copies);
    int32_t position = 0;
    for (ug_base* m = this; m != nullptr; m = m->clones) {
        report.ticks += m->cpu_ticks;
        // Reset on reading, so each report covers the time since the one before.
        m->cpu_ticks = 0;
        // Copies beyond the limit have no state entry, though their ticks are in the sum.
        if (position < cpu_report::max_copies)
            report.states[position] = (m->flags & UGF_SUSPENDED) != 0 ? cpu_report::suspended
                                      : m->sleeping                   ? cpu_report::sleeping
                                                                      : cpu_report::running;
        // With three clones the chain visits positions 0, 3, 2, 1: this module first, then the
        // newest clone at the highest place.
        position = m == this ? clone_count : position - 1;
    }
    engine_host* app = master != nullptr ? master->get_app() : nullptr;
    if (app == nullptr) return;
    my_msg_que_output_stream s(app->queue_to_editor(), handle, msg_cpur);
    write_cpu_report(s, report);
    s.send();
}

// --- settling ------------------------------------------------------------------------------------

void ug_base::set_polyphonic(bool on) noexcept {
    if (on)
        flags |= UGF_POLYPHONIC;
    else
        flags &= ~UGF_POLYPHONIC;
}

void ug_base::restart_static_fill() noexcept {
    static_fill_count = block_size();
}

void ug_base::sub_process_nothing(int32_t, int32_t) noexcept {}

// Last stage of settling. With events still queued the module stays in the run list and the next
// call tries again.
void ug_base::sub_process_idle(int32_t, int32_t) noexcept {
    if (events_empty() && !has_events() && !sleeping) {
        // Lent blocks are given up before the module sleeps, so its outputs rest on its own blocks
        // while it is off the list.
        keep_own_output_blocks();
        master->remove_from_run_list(this);
        sleeping = true;
    }
}

// For a module that wants to sleep without the static fill: sub_process is not touched, so the
// same routine carries on after a wake.
void ug_base::suspend_if_idle() noexcept {
    if (!has_events() && !sleeping) {
        keep_own_output_blocks();
        master->remove_from_run_list(this);
        sleeping = true;
    }
}

// Call it while sub_process is still the module's own routine, because that is the one kept for
// the last real sample.
void ug_base::switch_to_static_fill() noexcept {
    keep_own_output_blocks();
    kept_sub_process_ = sub_process;
    static_fill_count = block_size();
    sub_process = &ug_base::sub_process_static_first;
}

void ug_base::sub_process_static_first(int32_t pos, int32_t count) noexcept {
    // One sample from the real routine gives the settled level, which the fill then repeats: with
    // pos 32 and count 64 it computes sample 32 and copies it to 33 through 95.
    if (kept_sub_process_) (this->*kept_sub_process_)(pos, 1);
    // Set after the kept routine, overriding any choice it makes, and before the fill, which may
    // itself move on to sub_process_idle.
    sub_process = &ug_base::sub_process_static_fill;
    if (count > 1) sub_process_static_fill(pos + 1, count - 1);
}

void ug_base::sub_process_static_fill(int32_t pos, int32_t count) noexcept {
    for (auto& p : plugs) {
        if (p->datatype != DT_FSAMPLE || p->direction != DR_OUT) continue;
        USampBlock* block = p->get_sample_block();
        // An empty block has no last sample to repeat, and length() - 1 would be -1.
        if (!block || block->length() == 0) continue;
        // The buffers are reused block after block: before position 0 lies the previous block's
        // last sample.
        const float last = block->get(pos > 0 ? pos - 1 : block->length() - 1);
        block->fill_range(pos, count, last);
    }
    // Can go below zero, hence the test with <=. With blocks of 96 the first call fills 95 and
    // leaves 1, the second fills 96 and leaves -95, and the third is the idle routine, which puts
    // the module to sleep.
    static_fill_count -= count;
    if (static_fill_count <= 0) sub_process = &ug_base::sub_process_idle;
}

} // namespace kv
