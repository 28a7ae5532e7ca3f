/*
 * Carries a container's voices from graph building to playback. While building, assign_polyphony
 * has to come before create_voices, because cloning copies just the modules already flagged
 * polyphonic. open_voices then opens the modules and builds two indexes over the voices, a heap of
 * those not held and lists of voices by key. A note enters through allocate_voice, which picks a
 * voice and calls its start_note; the Voice updates its own state, reports key and release changes
 * back through list_, and queues an event on its note source. close_voices detaches the indexes
 * before the modules close.
 */
#include "engine/voice.h"

#include "common/engine_module.h"
#include "engine/scheduler.h"
#include "engine/ug_base.h"

#include <algorithm>

namespace kv {

namespace {
// Shared by start_note and suspend_modules, so that what one puts to sleep the other wakes. A
// polyphonic module that also has UGF_STAYS_WITH_VOICE yields false and keeps running.
constexpr uint32_t suspends_with_voice(uint32_t flags) noexcept {
    return (flags & UGF_POLYPHONIC) != 0 && (flags & UGF_STAYS_WITH_VOICE) == 0;
}
} // namespace

// A cross-cast between two unrelated bases of the same object, so it needs the run-time type; a
// null module gives null.
voice_note_source* as_note_source(ug_base* module) noexcept {
    return dynamic_cast<voice_note_source*>(module);
}

// A module that is not polyphonic exists once for all voices, so it stands for itself. Null means
// a polyphonic module without a clone in this pass, and clone_wiring then leaves out that
// connection.
ug_base* CUGLookupList::find_clone(ug_base* module) const noexcept {
    if ((module->flags & UGF_POLYPHONIC) == 0) return module;
    const auto it = by_prototype_.find(module);
    return it != by_prototype_.end() ? it->second : nullptr;
}

// --- voice ---------------------------------------------------------------------------------------

Voice::~Voice() {
    // Later modules may hold connections into earlier ones; newest first keeps every far end alive
    // while a connection is taken down.
    while (!modules.empty()) modules.pop_back();
}

// Takes ownership before the note source check, so the returned pointer is valid on each path,
// also when the module is refused as a second source. Later growth of the vector moves the owners,
// not the modules.
ug_base* Voice::add_module(std::unique_ptr<ug_base> module) {
    ug_base* m = module.get();
    modules.push_back(std::move(module));
    if (!as_note_source(m)) return m;
    if (note_source) {
        // Thousands of them together would send thousands of the same message, one per module.
        if (several_sources_reported_) return m;
        several_sources_reported_ = true;
        m->message_box("You have several 'MidiToCv', 'Soundfont Player', or 'Drum Trigger' modules "
                       "together. Put each in it's own container.");
        if (m->master) m->master->request_stop();
    } else {
        note_source = m;
    }
    return m;
}

// Returns null when the module is not in this voice. The voice's note_source is cleared if it was
// the module taken, so that no event goes to a module the voice has given up.
std::unique_ptr<ug_base> Voice::release_module(ug_base* module) noexcept {
    auto it =
        std::find_if(modules.begin(), modules.end(), [module](const auto& m) { return m.get() == module; });
    if (it == modules.end()) return nullptr;
    std::unique_ptr<ug_base> out = std::move(*it);
    modules.erase(it);
    if (note_source == module) note_source = nullptr;
    return out;
}

// Events go to the note source alone, and a voice without one drops them. The fourth argument
// carries the velocity for note-on and retrigger, and 0 for note-off.
void Voice::send_to_note_source(sample_time time, int32_t kind, int32_t ch, int32_t b, int32_t k) noexcept {
    if (!note_source) return;
    note_source->add_event(note_source->make_event(time, kind, ch, b, k), true);
}

// Takes over the voice whatever its state. The fields are written first, then the list is told,
// then sleeping modules resume, and the note-on is queued last so that it finds them awake.
void Voice::start_note(sample_time time, int32_t ch, int32_t k, int32_t velocity) noexcept {
    channel = static_cast<int16_t>(ch);
    key = static_cast<int16_t>(k);
    start_time = 0;
    // Marks the voice held, which makes voice_release_changed take it out of the heap of voices
    // offered to new notes.
    release_time = voice_held;
    retriggered = false;
    sustained = false;
    if (list_) {
        // Both hooks read the new values from this voice, so they have to follow the assignments
        // to key and release_time.
        list_->voice_key_changed(number);
        list_->voice_release_changed(number);
    }
    if (suspended) {
        for (auto& m : modules)
            if (suspends_with_voice(m->flags)) m->resume();
        suspended = false;
    }
    // Without a note source start_time stays 0, which places the voice ahead of later-started ones
    // in earliest_started.
    if (!note_source) return;
    start_time = time;
    send_to_note_source(time, UET_NOTE_ON, ch, velocity, k);
}

// The release velocity is ignored. Writing release_time ends the held state, and the hook then
// makes the voice available to choose_voice, even though its sound may still be fading.
void Voice::note_off(sample_time time, int32_t ch, int32_t k, int32_t) noexcept {
    sustained = false;
    release_time = time;
    if (list_) list_->voice_release_changed(number);
    send_to_note_source(time, UET_NOTE_OFF, ch, 0, k);
}

// Releases a voice because its own key is played again. The retriggered flag keeps further notes
// of that key from releasing it a second time; start_note clears it.
void Voice::retrigger_release(sample_time time, int32_t ch, int32_t k, int32_t velocity) noexcept {
    sustained = false;
    retriggered = true;
    release_time = time;
    if (list_) list_->voice_release_changed(number);
    send_to_note_source(time, UET_NOTE_RETRIGGER, ch, velocity, k);
}

void Voice::release_if_sustained(sample_time time, int32_t ch) noexcept {
    if (sustained && channel == ch) note_off(time, ch, key, 64);
}

// A held voice is left alone. Setting release_time to 0 moves a sleeping voice ahead of those
// still fading: between release times 0 and 4800, the next note takes the voice at 0.
void Voice::suspend_modules() noexcept {
    if (release_time == voice_held || suspended) return;
    for (auto& m : modules)
        if (suspends_with_voice(m->flags)) m->suspend();
    suspended = true;
    release_time = 0;
    if (list_) list_->voice_release_changed(number);
}

// The modules' master is set in open_modules, so a closed voice has to be skipped before piece_end
// is read through it.
void Voice::deliver_prog_change(engine_container* program_domain, int32_t value) noexcept {
    if (!open) return;
    for (auto& m : modules)
        if (m->program_domain == program_domain) m->post_prog_change_event(m->master->piece_end, value);
}

void Voice::open_modules(KvAudioMaster* master) {
    // By index: opening a module may add hidden modules to this voice.
    for (size_t i = 0; i < modules.size(); ++i) {
        ug_base* m = modules[i].get();
        // Master and voice number are in place before open() so that the module can use them
        // there. The number replaces any mark left in the field by building.
        m->master = master;
        m->voice = number;
        m->open();
    }
    suspended = false;
    open = true;
}

void Voice::close_modules() {
    if (!open) return;
    for (auto& m : modules) m->close();
    open = false;
}

// Copies a whole voice in one go, without wiring; the caller wires the pairs in lookup afterwards.
// create_voices calls clone_module directly instead, to go module by module across the voices.
void Voice::clone_modules(Voice& prototype, CUGLookupList& lookup) {
    for (size_t i = 0; i < prototype.modules.size(); ++i) clone_module(prototype, i, lookup);
}

void Voice::clone_module(Voice& prototype, size_t index, CUGLookupList& lookup) {
    ug_base* m = prototype.modules[index].get();
    if ((m->flags & UGF_POLYPHONIC) == 0) return;
    std::unique_ptr<ug_base> copy = m->clone();
    copy->set_polyphonic(true);
    // Going through add_module makes the clone of a note source the note source of this voice, so
    // each cloned voice gets its events through its own copy.
    ug_base* c = add_module(std::move(copy));
    lookup.add(m, c);
    // A nested container's clones are wired in this same pass, so that connections across
    // its wall find the clones on both sides.
    if (auto* sub = dynamic_cast<VoiceList*>(c)) lookup.append(sub->take_clone_lookup());
}

void Voice::sort_modules_by_order() {
    // Ascending order; modules of one order stand in the reverse of the order they were added in,
    // as each one used to go in front of the first of its order or above.
    std::reverse(modules.begin(), modules.end());
    // The sort must be stable to keep the reversed order among equals. Modules added as A (order
    // 2), B (1), C (2) are reversed to C, B, A and end as B, C, A.
    std::stable_sort(modules.begin(), modules.end(),
                     [](const auto& a, const auto& b) { return a->sort_order < b->sort_order; });
    for (auto& m : modules)
        if (auto* sub = dynamic_cast<VoiceList*>(m.get())) sub->create_voices();
}

// --- voice list ----------------------------------------------------------------------------------

VoiceList::VoiceList() {
    // Voice 0 exists from construction on, which is why the methods here use voice_at(0) without
    // checking the count.
    voices.push_back(std::make_unique<Voice>(0));
}

VoiceList::~VoiceList() {
    while (!voices.empty()) voices.pop_back();
}

// Works in one of two ways. For a source that creates voices, a module becomes polyphonic when it
// carries both the downstream and the upstream mark, so a module with just one of them stays
// shared. For a drum source, the voice number in each module's voice field decides. Without a note
// source nothing is marked.
void VoiceList::mark_polyphony() {
    Voice& v0 = voice_at(0);
    ug_base* source = v0.note_source;
    if (!source) return;
    source->propagate_downstream_flag();
    voice_note_source* notes = as_note_source(source);

    if (!notes->creates_voices()) {
        source->voice = 0;
        notes->assign_drum_voices();
        for (size_t i = 0; i < v0.modules.size(); ++i) {
            ug_base* m = v0.modules[i].get();
            if (m->voice > 0) {
                // The mark is saved and the field reset before the call, so
                // propagate_voice_upstream starts from a module that does not already carry the
                // mark it hands on.
                const int32_t mark = m->voice;
                m->voice = -1;
                m->propagate_voice_upstream(mark);
            }
        }
        for (auto& m : v0.modules)
            if (m->voice > 0) m->set_polyphonic(true);
        return;
    }

    for (size_t i = 0; i < v0.modules.size(); ++i)
        if (v0.modules[i]->has_marked_input()) v0.modules[i]->propagate_upstream_flag();
    constexpr uint32_t both = UGF_DOWNSTREAM_MARK | UGF_UPSTREAM_MARK;
    for (auto& m : v0.modules)
        if ((m->flags & both) == both) m->set_polyphonic(true);

    // By index: adders join this voice as they are made.
    for (size_t i = 0; i < v0.modules.size(); ++i)
        if (v0.modules[i]->flags & UGF_POLYPHONIC) insert_voice_adders(v0.modules[i].get());

    // Comes last because it looks for outputs that feed modules without the polyphonic flag, so
    // the flags and the adders must be in place.
    insert_voice_monitor(v0);
}

// Adds at most one monitor to the voice, made when the first audio output leading out of the voice
// is found; later such outputs join the same monitor input. A voice with no such output gets none.
void VoiceList::insert_voice_monitor(Voice& v) {
    ug_base* monitor = nullptr;
    UPlug* monitor_in = nullptr;
    // The count is taken before the monitor joins, so the loop ends before reaching it.
    const size_t count = v.modules.size();
    for (size_t i = 0; i < count; ++i) {
        ug_base* m = v.modules[i].get();
        if ((m->flags & UGF_POLYPHONIC) == 0 || m == monitor) continue;
        for (const auto& p : m->plugs) {
            if (p->direction != DR_OUT || p->datatype != DT_FSAMPLE) continue;
            // One outside target is enough. An output feeding a polyphonic filter and a shared
            // mixer counts; one feeding the filter and a display does not.
            const bool leaves_voice =
                std::any_of(p->connectors.rbegin(), p->connectors.rend(), [](const connector* c) {
                    return (c->input->owner->flags & (UGF_POLYPHONIC | UGF_DISPLAY)) == 0;
                });
            if (!leaves_voice) continue;
            if (!monitor) {
                std::unique_ptr<engine_module> made = make_engine_module("VoiceMonitor");
                auto* as_ug = dynamic_cast<ug_base*>(made.get());
                if (!as_ug) return; // without a monitor the voice is never put to sleep early
                std::unique_ptr<ug_base> mon(as_ug);
                // The release comes after mon has taken the object, so exactly one owner destroys
                // it. On the early return above, made still owns it.
                static_cast<void>(made.release()); // now owned by mon
                mon->master = owner_module().master;
                mon->parent = &owner_container();
                mon->create_plugs_from_descriptions();
                mon->count_audio_plugs();
                mon->voice = v.number;
                // The plug can be fetched only after create_plugs_from_descriptions has made it.
                monitor_in = mon->get_plug(1);
                monitor = v.add_module(std::move(mon));
                monitor->set_polyphonic(true);
            }
            // The monitor watches this very output, not where the output's proxy leads.
            UPlug* proxy = p->proxy;
            p->proxy = nullptr;
            connect_plugs(p.get(), monitor_in);
            p->proxy = proxy;
        }
    }
}

void VoiceList::assign_polyphony() {
    mark_polyphony();
    ug_base* source = voice_at(0).note_source;
    if (!source || as_note_source(source)->creates_voices()) return;

    Voice& v0 = voice_at(0);
    // Collected first because release_module erases from voice 0's vector, which would upset a
    // loop running over it.
    std::vector<ug_base*> marked;
    for (auto& m : v0.modules)
        if (m->voice > 0) marked.push_back(m.get());
    for (ug_base* m : marked) {
        const int32_t e = m->voice;
        // Marks may skip numbers, so the voices between are made too: a mark of 3 with just voice
        // 0 present adds voices 1, 2 and 3.
        while (voice_count() <= e) {
            auto v = std::make_unique<Voice>(voice_count());
            v->key = static_cast<int16_t>(v->number);
            voices.push_back(std::move(v));
        }
        Voice& target = voice_at(e);
        // A borrowed pointer: the drum voices share the source found in voice 0, and the push
        // below bypasses add_module and its check for a second source.
        if (!target.note_source) target.note_source = source;
        target.modules.push_back(v0.release_module(m));
    }
    // Runs after the modules have moved, as each monitor belongs to the voice whose outputs it
    // watches. Voice 0 gets none here.
    for (int32_t i = voice_count() - 1; i >= 1; --i) insert_voice_monitor(voice_at(i));
}

void VoiceList::create_voices() {
    // Sorting also makes the voices of nested containers, so these are complete before this
    // container clones them. Clones are added in voice 0's sorted order and need no sort of their
    // own.
    for (int32_t i = voice_count() - 1; i >= 0; --i) voice_at(i).sort_modules_by_order();
    ug_base* source = voice_at(0).note_source;
    if (!source || !as_note_source(source)->creates_voices()) return;
    // The plug's range, whatever reached the 16-bit field.
    const int32_t limit = std::clamp<int32_t>(polyphony, 1, max_voices);
    // A module's copies are made one after another, so that each lies beside the copies of the
    // voices before and after it, with their blocks: a lane group walks them in that order every
    // block. The voices are wired afterwards in voice order, as each would be alone.
    const int32_t first = voice_count();
    for (int32_t i = first; i < limit; ++i) voices.push_back(std::make_unique<Voice>(i));
    // The max keeps a negative difference from turning into a huge size. With limit 4 and first 1
    // there are three lookups, and lookups[0] belongs to voice 1.
    std::vector<CUGLookupList> lookups(static_cast<size_t>(std::max(limit - first, 0)));
    Voice& prototype = voice_at(0);
    for (size_t m = 0; m < prototype.modules.size(); ++m)
        for (int32_t i = first; i < limit; ++i)
            voice_at(i).clone_module(prototype, m, lookups[static_cast<size_t>(i - first)]);
    // Wiring waits until the cloning is finished, since a connection may lead to a module that
    // comes later in the order and would have no clone yet.
    for (CUGLookupList& lookup : lookups)
        for (const two_ugs& p : lookup.pairs()) p.clone->clone_wiring(p.prototype, lookup);
    group_lanes();
}

// Gathers voice 0's module and its clones into one group. Modules already in a group or without
// lane routines are passed over, and a group needs at least two members.
void VoiceList::group_lanes() {
    if (voice_count() < 2) return;
    const int32_t lanes = lane_group::lanes_for(voice_count());
    for (auto& m : voice_at(0).modules) {
        if ((m->flags & UGF_POLYPHONIC) == 0 || m->lanes != nullptr || m->lane_routines().count == 0)
            continue;
        // The clones list runs newest first; the group keeps voice order.
        std::vector<ug_base*> members;
        for (ug_base* c = m->clones; c != nullptr; c = c->clones)
            if (c->lanes == nullptr) members.push_back(c);
        // The prototype goes in last and the list is then reversed: A3, A2, A1, A0 becomes A0, A1,
        // A2, A3.
        members.push_back(m.get());
        std::reverse(members.begin(), members.end());
        if (members.size() < 2) continue;
        lane_groups.push_back(std::make_unique<lane_group>(std::move(members), lanes));
    }
}

// A module's own wiring as a clone: the voices clone and wire, so the base's way lives with them.
void ug_base::clone_wiring(ug_base* prototype, CUGLookupList& lookup) {
    // Plugs are paired by index, and the smaller count guards against a clone and prototype with
    // different numbers of plugs.
    const size_t n = std::min(plugs.size(), prototype->plugs.size());
    for (size_t i = 0; i < n; ++i) {
        UPlug* from = prototype->plugs[i].get();
        UPlug* mine = plugs[i].get();
        // A copy: connecting may put an adder into a connection of the prototype's.
        const std::vector<connector*> connections(from->connectors.rbegin(), from->connectors.rend());
        for (const connector* c : connections) {
            if (c->output == from) {
                // For an output, the far end is this voice's clone or the shared module itself, so
                // several voices can meet at one shared input.
                ug_base* target = lookup.find_clone(c->input->owner);
                if (!target) continue;
                UPlug* in = target->get_plug(c->input->get_index());
                // Only voice 0 drives a single input of a type no adder sums.
                UPlug* end = in->end_of_proxy_chain();
                if (end->is_connected() && !end->is_multi_input() && end->datatype != DT_FSAMPLE &&
                    end->datatype != DT_MIDI)
                    continue;
                connect_plugs(mine, in);
            } else if ((c->output->owner->flags & UGF_POLYPHONIC) == 0) {
                // For an input, just connections from shared modules are made here. One from a
                // polyphonic module is made when that module's clone wires its outputs; making it
                // here too would double it.
                connect_plugs(c->output, mine);
            }
        }
    }
}

int32_t VoiceList::allocate_voice(sample_time time, int32_t channel, int32_t key, int32_t velocity,
                                  int32_t preferred) noexcept {
    int32_t chosen = preferred;
    // A negative preferred leaves the choice to the list. Key 0 on voice 0 means unplayed or
    // cleared by clear_voice_key, and then voice 0 is taken without consulting the others.
    if (chosen < 0) chosen = voice_at(0).key == 0 ? 0 : choose_voice(time, channel, key);
    // Also catches -1 from earliest_started and a preferred number beyond the last voice.
    if (chosen < 0 || chosen >= voice_count()) chosen = 0;
    voice_at(chosen).start_note(time, channel, key, velocity);
    return chosen;
}

// Must choose as choose_voice_by_walk does. Voices sounding this key are released first and so
// enter the heap: if all are held and one of them plays the key, that one becomes the sole free
// voice and is taken again.
int32_t VoiceList::choose_voice(sample_time time, int32_t channel, int32_t key) noexcept {
    if (!orders_kept_) return choose_voice_by_walk(time, channel, key);
    const auto k = static_cast<int16_t>(key);
    // Every voice of this key is in its file, highest number first, as the walk meets them; a
    // release does not refile a voice.
    for (int32_t i = key_head_[key_file(k)]; i >= 0; i = key_next_[static_cast<size_t>(i)]) {
        Voice& v = voice_at(i);
        // A file holds keys that share their low seven bits, so the full key still has to be
        // compared.
        if (v.channel == channel && v.key == k && !v.retriggered) v.retrigger_release(time, channel, key, 64);
    }
    // Every voice was made with the graph; a note beyond them steals one.
    return free_count_ > 0 ? free_heap_[0] : earliest_started();
}

int32_t VoiceList::choose_voice_by_walk(sample_time time, int32_t channel, int32_t key) noexcept {
    int32_t released = -1;
    sample_time released_at = voice_held; // held voices never qualify
    const auto k = static_cast<int16_t>(key);
    for (int32_t i = voice_count() - 1; i >= 0; --i) {
        Voice& v = voice_at(i);
        if (v.channel == channel && v.key == k && !v.retriggered) v.retrigger_release(time, channel, key, 64);
        // Tested after the release above, so a voice released in this pass qualifies. The strict
        // comparison keeps the higher number on a tie: voices 5 and 3, both released at 100, give
        // 5.
        if (v.release_time < released_at) {
            released_at = v.release_time;
            released = i;
        }
    }
    return released >= 0 ? released : earliest_started();
}

// Walks from the top with a strict comparison, so the highest number wins among equal start times.
int32_t VoiceList::earliest_started() const noexcept {
    int32_t earliest = -1;
    sample_time earliest_start = never_time;
    for (int32_t i = voice_count() - 1; i >= 0; --i) {
        if (voice_at(i).start_time < earliest_start) {
            earliest_start = voice_at(i).start_time;
            earliest = i;
        }
    }
    return earliest;
}

// --- orders of the voices ------------------------------------------------------------------------

bool VoiceList::taken_before(int32_t a, int32_t b) const noexcept {
    const sample_time ra = release_at_[static_cast<size_t>(a)];
    const sample_time rb = release_at_[static_cast<size_t>(b)];
    return ra < rb || (ra == rb && a > b);
}

void VoiceList::build_orders() {
    // Stays false if the numbers do not match the positions, and the list then works by walking
    // the voices.
    orders_kept_ = false;
    const auto n = static_cast<size_t>(voice_count());
    for (size_t i = 0; i < n; ++i)
        if (voices[i]->number != static_cast<int32_t>(i)) return; // the hooks name voices by number
    // The arrays get their full size here, one slot per voice, so the hooks can run later without
    // allocating.
    release_at_.assign(n, 0);
    free_heap_.assign(n, 0);
    free_place_.assign(n, -1);
    free_count_ = 0;
    key_prev_.assign(n, -1);
    key_next_.assign(n, -1);
    filed_key_.assign(n, 0);
    key_head_.fill(-1);
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<int32_t>(i);
        release_at_[i] = voices[i]->release_time;
        if (!voices[i]->is_held()) heap_insert(v);
        // Filed from the lowest number up, each at the head: every file runs highest first.
        const size_t f = key_file(voices[i]->key);
        filed_key_[i] = voices[i]->key;
        key_next_[i] = key_head_[f];
        if (key_head_[f] >= 0) key_prev_[static_cast<size_t>(key_head_[f])] = v;
        key_head_[f] = v;
    }
    // Connecting the voices comes last, when the indexes are complete enough for the hooks to
    // change them.
    for (auto& v : voices) v->list_ = this;
    orders_kept_ = true;
}

void VoiceList::drop_orders() noexcept {
    orders_kept_ = false;
    for (auto& v : voices) v->list_ = nullptr;
}

// Writes both arrays together, keeping free_place_ the inverse of free_heap_.
void VoiceList::heap_place(int32_t at, int32_t index) noexcept {
    free_heap_[static_cast<size_t>(at)] = index;
    free_place_[static_cast<size_t>(index)] = at;
}

// Restores the order after the entry at this place has changed in either direction. The entry is
// held aside while others shift into the gap, and is written once at the end. Place 5 has its
// parent at 2 and its children at 11 and 12.
void VoiceList::heap_sift(int32_t at) noexcept {
    const int32_t index = free_heap_[static_cast<size_t>(at)];
    // Up while it is taken before its parent...
    while (at > 0) {
        const int32_t parent = (at - 1) / 2;
        const int32_t above = free_heap_[static_cast<size_t>(parent)];
        if (!taken_before(index, above)) break;
        heap_place(at, above);
        at = parent;
    }
    // ...else down while a child is taken before it.
    for (;;) {
        int32_t child = 2 * at + 1;
        if (child >= free_count_) break;
        const int32_t right = child + 1;
        if (right < free_count_ &&
            taken_before(free_heap_[static_cast<size_t>(right)], free_heap_[static_cast<size_t>(child)]))
            child = right;
        const int32_t below = free_heap_[static_cast<size_t>(child)];
        if (!taken_before(below, index)) break;
        heap_place(at, below);
        at = child;
    }
    heap_place(at, index);
}

void VoiceList::heap_insert(int32_t index) noexcept {
    heap_place(free_count_, index);
    // The old count is the new entry's place, while the count is already raised when heap_sift
    // runs: with 3 entries, it sifts place 3 among 4.
    heap_sift(free_count_++);
}

// The voice must be in the heap. The last entry fills the gap and may belong higher or lower than
// there, so it is sifted both ways. If the voice was itself last, shrinking the count is enough.
void VoiceList::heap_remove(int32_t index) noexcept {
    const int32_t at = free_place_[static_cast<size_t>(index)];
    free_place_[static_cast<size_t>(index)] = -1;
    const int32_t last = free_heap_[static_cast<size_t>(--free_count_)];
    if (last == index) return;
    heap_place(at, last);
    heap_sift(at);
}

void VoiceList::voice_release_changed(int32_t index) noexcept {
    if (!orders_kept_) return;
    const auto u = static_cast<size_t>(index);
    // Updated before any heap step, because the comparisons read this copy.
    release_at_[u] = voice_at(index).release_time;
    const bool in_heap = free_place_[u] >= 0;
    if (voice_at(index).is_held()) {
        if (in_heap) heap_remove(index);
    } else if (in_heap) {
        heap_sift(free_place_[u]);
    } else {
        heap_insert(index);
    }
}

// Moves a voice from its old key's list to the new one. The old list is found through filed_key_,
// as the voice already holds its new key.
void VoiceList::voice_key_changed(int32_t index) noexcept {
    if (!orders_kept_) return;
    const auto u = static_cast<size_t>(index);
    const int16_t key = voice_at(index).key;
    const size_t from = key_file(filed_key_[u]);
    const size_t to = key_file(key);
    filed_key_[u] = key;
    if (from == to) return; // a file is ordered by voice number alone
    const int32_t p = key_prev_[u];
    const int32_t n = key_next_[u];
    (p >= 0 ? key_next_[static_cast<size_t>(p)] : key_head_[from]) = n;
    if (n >= 0) key_prev_[static_cast<size_t>(n)] = p;
    int32_t after = -1;
    // Finds the neighbour that keeps the numbers descending: putting voice 4 into 9, 6, 2 stops
    // with after at 6, and next becomes 2. An empty list leaves after at -1, and the voice becomes
    // the head.
    for (int32_t q = key_head_[to]; q > index; q = key_next_[static_cast<size_t>(q)]) after = q;
    const int32_t next = after >= 0 ? key_next_[static_cast<size_t>(after)] : key_head_[to];
    key_prev_[u] = after;
    key_next_[u] = next;
    (after >= 0 ? key_next_[static_cast<size_t>(after)] : key_head_[to]) = index;
    if (next >= 0) key_prev_[static_cast<size_t>(next)] = index;
}

int32_t VoiceList::note_off(sample_time time, int32_t channel, int32_t key, int32_t velocity) noexcept {
    // A key that is negative as 16 bits releases all voices, whatever their channel or key, and
    // returns 0. Otherwise the result is the released voice's number, or -1 if none matched.
    if (static_cast<int16_t>(key) < 0) {
        for (int32_t i = voice_count() - 1; i >= 0; --i) voice_at(i).note_off(time, channel, key, velocity);
        return 0;
    }
    const int32_t i = find_voice(channel, key);
    if (i >= 0) voice_at(i).note_off(time, channel, key, velocity);
    return i;
}

// Skips sustained voices, whose key is already up, so a second note-off for the same key reaches
// another voice or none. Both searches run from the highest number down and find the same voice.
int32_t VoiceList::find_voice(int32_t channel, int32_t key) const noexcept {
    const auto k = static_cast<int16_t>(key);
    if (orders_kept_) {
        for (int32_t i = key_head_[key_file(k)]; i >= 0; i = key_next_[static_cast<size_t>(i)]) {
            const Voice& v = voice_at(i);
            if (v.channel == channel && v.key == k && v.is_held() && !v.sustained) return i;
        }
        return -1;
    }
    for (int32_t i = voice_count() - 1; i >= 0; --i) {
        const Voice& v = voice_at(i);
        if (v.channel == channel && v.key == k && v.is_held() && !v.sustained) return i;
    }
    return -1;
}

int32_t VoiceList::mark_sustained(int32_t channel, int32_t key) noexcept {
    const int32_t i = find_voice(channel, key);
    // The voice stays held, with its release time untouched, and so stays out of the heap until
    // release_sustained or a new note of its key releases it.
    if (i >= 0) voice_at(i).sustained = true;
    return i;
}

void VoiceList::release_sustained(sample_time time, int32_t channel) noexcept {
    for (auto& v : voices) v->release_if_sustained(time, channel);
}

// Clears just the highest-numbered voice using this source. Since key is written directly, the
// hook must be called here to refile the voice.
void VoiceList::clear_voice_key(const ug_base* source) noexcept {
    for (int32_t i = voice_count() - 1; i >= 0; --i) {
        if (voice_at(i).note_source == source) {
            voice_at(i).key = 0;
            voice_key_changed(i);
            return;
        }
    }
}

void VoiceList::send_prog_change(engine_container* program_domain, int32_t value) noexcept {
    for (auto& v : voices) v->deliver_prog_change(program_domain, value);
}

void VoiceList::open_voices(KvAudioMaster* master) {
    for (auto& v : voices) v->open_modules(master);
    for (auto& g : lane_groups) g->buffers_changed();
    // Built after the modules have opened, so the indexes start from the voices' state at that
    // point.
    build_orders();
}

void VoiceList::close_voices() {
    // Detached first, so that changes to a voice while its modules close no longer reach the
    // indexes.
    drop_orders();
    for (int32_t i = voice_count() - 1; i >= 0; --i) voice_at(i).close_modules();
}

} // namespace kv
