#include "engine/ug_container.h"

#include "common/engine_module.h"
#include "common/interface_object.h"
#include "engine/block_sharing.h"
#include "engine/engine_services.h"
#include "engine/kv_exception.h"
#include "engine/scheduler.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <unordered_map>

namespace kv {

namespace {

// The parameter setter or watcher until the control modules install theirs.
class ug_hidden_values : public ug_base {
  public:
    explicit ug_hidden_values(uint32_t module_flags) {
        flags = module_flags;
        set_sub_process(&ug_base::sub_process_idle);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_hidden_values>(flags); }
};

template <class F>
void for_each_fed(const ug_base* m, F&& f) {
    for (const auto& p : m->plugs) {
        if (p->direction != DR_OUT) continue;
        for (const connector* c : p->connectors) f(c->input->owner);
    }
}

// Depth below m: 1 + the deepest module it feeds, 0 when it feeds nothing; an ordered module
// counts its order and one under evaluation -1, so cycles add nothing.
int32_t depth_of(ug_base* m, std::vector<ug_base*>& marked) {
    if (m->sort_order >= 0) return m->sort_order;
    if (m->sort_order == -2) return -1;
    m->sort_order = -2;
    marked.push_back(m);
    bool feeds = false;
    int32_t deepest = -1;
    for_each_fed(m, [&](ug_base* fed) {
        feeds = true;
        deepest = std::max(deepest, depth_of(fed, marked));
    });
    return feeds ? 1 + deepest : 0;
}

// q's sources: unordered ones are queued for ordering from their downstream side; an ordered
// source below q breaks the order.
void check_feedback(ug_base* q, std::vector<ug_base*>& pending) {
    for (auto it = q->plugs.rbegin(); it != q->plugs.rend(); ++it) {
        if ((*it)->direction != DR_IN) continue;
        for (const connector* c : (*it)->connectors) {
            ug_base* source = c->output->owner;
            if (source == q) throw KvException(KvException::feedback_path, q, q);
            if (source->sort_order == -1) {
                source->sort_order = -2;
                pending.push_back(source);
            } else if (source->sort_order >= 0 && source->sort_order < q->sort_order) {
                throw KvException(KvException::feedback_path, q, source);
            }
        }
    }
}

// For each module asked about, the wires it feeds into modules not ordered yet. A module waiting
// for those is queued again each time one of them is ordered; with the count it finds out whether it
// may be ordered in one step instead of looking at every module it feeds again, which made a module
// feeding thousands cost the square of them.
class unordered_feeds {
  public:
    explicit unordered_feeds(size_t modules) { counts_.reserve(modules); }

    bool waits(ug_base* r) {
        const auto found = counts_.try_emplace(r, 0);
        int32_t& count = found.first->second;
        if (found.second)
            for_each_fed(r, [&count](const ug_base* fed) {
                if (fed->sort_order < 0) ++count;
            });
        return count > 0;
    }
    // m has just been ordered: every module already counted that feeds it waits for one wire less.
    void ordered(const ug_base* m) {
        for (const auto& p : m->plugs) {
            for (const connector* c : p->connectors) {
                if (c->input != p.get() || c->output->direction != DR_OUT) continue;
                const auto it = counts_.find(c->output->owner);
                if (it != counts_.end()) --it->second;
            }
        }
    }

  private:
    std::unordered_map<const ug_base*, int32_t> counts_;
};

// Orders r from the modules it feeds, or leaves it for later while one of them is unordered.
void order_from_downstream(ug_base* r, std::vector<ug_base*>& pending, unordered_feeds& feeds) {
    if (r->sort_order >= 0) return;
    if (feeds.waits(r)) {
        r->sort_order = -1;
        return;
    }
    int32_t highest = -1;
    for_each_fed(r, [&](const ug_base* fed) { highest = std::max(highest, fed->sort_order); });
    r->sort_order = 4 + highest + ((r->flags & UGF_RUNS_EARLY) ? 200 : 0);
    feeds.ordered(r);

    bool any_ordered = false;
    int32_t lowest = 0;
    ug_base* last_ordered = nullptr;
    for (auto it = r->plugs.rbegin(); it != r->plugs.rend(); ++it) {
        if ((*it)->direction != DR_IN) continue;
        for (const connector* c : (*it)->connectors) {
            ug_base* source = c->output->owner;
            if (source->sort_order == -1) {
                source->sort_order = -2;
                pending.push_back(source);
            } else if (source->sort_order >= 0) {
                lowest = any_ordered ? std::min(lowest, source->sort_order) : source->sort_order;
                any_ordered = true;
                last_ordered = source;
            }
        }
    }
    if (any_ordered && lowest < r->sort_order) throw KvException(KvException::feedback_path, r, last_ordered);
}

// For each module walked through on the way downstream, how far along its outputs every wire
// already leads to an ordered module, which stays ordered: a module feeding thousands (a hidden
// value setter) is walked through once for each of them, and looking at its wires from the first
// again each time made the sort grow with their square. The wires are taken in the walk's order:
// the plugs from the last, each plug's wires from its first.
class downstream_cursors {
  public:
    explicit downstream_cursors(size_t modules) { cursors_.reserve(modules); }

    // The first module q feeds that is not ordered and not on the walk (sort order -1), or null.
    ug_base* onward(ug_base* q) {
        cursor& at = cursors_[q];
        bool all_ordered = true; // so far along the wires: the cursor may move on
        for (size_t p = at.plug; p < q->plugs.size(); ++p) {
            const UPlug& plug = *q->plugs[q->plugs.size() - 1 - p];
            if (plug.direction != DR_OUT) {
                if (all_ordered) at = {p + 1, 0};
                continue;
            }
            for (size_t w = p == at.plug ? at.wire : 0; w < plug.connectors.size(); ++w) {
                ug_base* fed = plug.connectors[w]->input->owner;
                if (fed->sort_order == -1) return fed;
                if (fed->sort_order < 0) all_ordered = false;
                if (all_ordered) at = {p, w + 1};
            }
            if (all_ordered) at = {p + 1, 0};
        }
        return nullptr;
    }

  private:
    struct cursor {
        size_t plug = 0; // counted from the last plug
        size_t wire = 0;
    };
    std::unordered_map<const ug_base*, cursor> cursors_;
};

void collect_modules(const ug_container& c, std::vector<ug_base*>& out) {
    for (const auto& v : c.voices) {
        for (const auto& m : v->modules) {
            if (auto* sub = dynamic_cast<const ug_container*>(m.get())) collect_modules(*sub, out);
            out.push_back(m.get());
        }
    }
}

// The lane groups of a container and of those inside it check their buffers.
void check_lane_buffers(ug_container& c) noexcept {
    for (auto& g : c.lane_groups) g->check_buffers();
    for (const auto& v : c.voices)
        for (const auto& m : v->modules)
            if (auto* sub = dynamic_cast<ug_container*>(m.get())) check_lane_buffers(*sub);
}

} // namespace

ug_container* parent_container(const ug_base* module) noexcept {
    return dynamic_cast<ug_container*>(module->parent);
}

// --- I/O module ----------------------------------------------------------------------------------

ug_io_mod::ug_io_mod() {
    flags = UGF_PASS_THROUGH | UGF_NO_POLYPHONY;
    // Its outputs carry values set before the run or by editor notifications: nothing to render.
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_io_mod::list_plugs(InterfaceObjectArray& plugs) {
    plugs.emplace_back(nullptr, "Spare", DR_CONTAINER_IO, DT_FSAMPLE, "0", "", 0x4C,
                       "Connection to modules outside (at higher level of structure)", nullptr);
}

// --- container -----------------------------------------------------------------------------------

ug_container::ug_container() {
    set_sub_process(&ug_base::sub_process_idle);
}

ug_container::~ug_container() {
    // Modules go while the container they sit in is whole; newest voice first.
    while (!voices.empty()) voices.pop_back();
}

void ug_container::list_plugs(InterfaceObjectArray& plugs) {
    plugs.emplace_back(nullptr, "Spare", DR_CONTAINER_IO, DT_FSAMPLE, "0", "", 0x4C,
                       "Connection to a module inside", nullptr);
    plugs.emplace_back(&polyphony, "Polyphony", DR_PARAMETER, DT_ENUM, "6", "range 1,128", 0,
                       "Limits the number of notes you can play at once. (Changes take effect next time "
                       "you re-start the sound)",
                       nullptr);
    plugs.emplace_back(&midi_automation_, "MIDI Automation", DR_PARAMETER, DT_BOOL, "0", "", 0x100, "",
                       nullptr);
    plugs.emplace_back(&show_controls_, "Show Controls", DR_PARAMETER, DT_ENUM, "0", "Off,On Panel,On Module",
                       0x100, "", nullptr);
}

// --- building ------------------------------------------------------------------------------------

ug_base* ug_container::add_module(std::unique_ptr<ug_base> module) {
    return add_module_to_voice(voice_count() - 1, std::move(module));
}

ug_base* ug_container::add_module_to_voice(int32_t v, std::unique_ptr<ug_base> module) {
    module->parent = this;
    if (!module->master) module->master = master;
    check_nested_note_sources(module.get());
    ug_base* added = voice_at(v).add_module(std::move(module));
    mark_note_sources_below(added);
    return added;
}

void ug_container::mark_note_sources_below(ug_base* added) noexcept {
    ug_container* first = nullptr;
    if (as_note_source(added)) {
        first = parent_container(this);
    } else if (auto* sub = dynamic_cast<ug_container*>(added);
               sub && (sub->note_source_below_ || sub->holds_note_source(false))) {
        first = this;
    }
    for (ug_container* a = first; a && !a->note_source_below_; a = parent_container(a))
        a->note_source_below_ = true;
}

bool ug_container::holds_note_source(bool deep) const noexcept {
    for (const auto& v : voices) {
        if (v->note_source) return true;
        if (!deep) continue;
        for (const auto& m : v->modules)
            if (auto* sub = dynamic_cast<const ug_container*>(m.get()); sub && sub->holds_note_source(true))
                return true;
    }
    return false;
}

namespace {
// A container below c (not c itself) that holds a note source of its own.
ug_container* nested_source_holder(const ug_container& c) noexcept {
    if (!c.has_note_source_below()) return nullptr;
    for (const auto& v : c.voices) {
        for (const auto& m : v->modules) {
            auto* sub = dynamic_cast<ug_container*>(m.get());
            if (!sub) continue;
            if (sub->voice_at(0).note_source) return sub;
            if (ug_container* deeper = nested_source_holder(*sub)) return deeper;
        }
    }
    return nullptr;
}
} // namespace

void ug_container::check_nested_note_sources(ug_base* module) {
    // Code 2 names the container that holds the inner note source's container.
    if (as_note_source(module)) {
        for (ug_container* a = parent_container(this); a; a = parent_container(a))
            if (a->holds_note_source(false))
                throw KvException(KvException::nested_note_allocators, parent_container(this));
        if (ug_container* inner = nested_source_holder(*this))
            throw KvException(KvException::nested_note_allocators, parent_container(inner));
        return;
    }
    auto* sub = dynamic_cast<ug_container*>(module);
    if (!sub) return;
    ug_container* inner = sub->holds_note_source(false) ? sub : nested_source_holder(*sub);
    if (!inner) return;
    for (ug_container* a = this; a; a = parent_container(a))
        if (a->holds_note_source(false))
            throw KvException(KvException::nested_note_allocators, parent_container(inner));
}

ug_base* ug_container::find_in_voice0(uint32_t flag) const noexcept {
    for (const auto& m : voice_at(0).modules)
        if (m->flags & flag) return m.get();
    return nullptr;
}

ug_base* ug_container::make_hidden_module(hidden_module_maker maker, uint32_t module_flags) {
    std::unique_ptr<ug_base> m = maker ? maker() : std::make_unique<ug_hidden_values>(module_flags);
    m->master = master;
    m->create_plugs_from_descriptions();
    m->parent = this;
    return add_module_to_voice(0, std::move(m));
}

ug_base* ug_container::kept_in_voice0(ug_base*& kept, uint32_t flag) noexcept {
    // Every patch parameter and every wire through the wall asks: a search of voice 0 each time
    // made a container of thousands of them start in time growing with their square. A module
    // marked for another voice leaves voice 0 when the voices are made, so it is looked for again.
    if (kept == nullptr || kept->voice > 0) kept = find_in_voice0(flag);
    return kept;
}

ug_base* ug_container::get_patch_param_setter() {
    if (ug_base* m = kept_in_voice0(setter_, UGF_AUTOMATION_IN)) return m;
    return setter_ = make_hidden_module(program_engine_services().patch_param_setters,
                                        UGF_AUTOMATION_IN | UGF_NEVER_SUSPEND);
}

ug_base* ug_container::get_patch_param_watcher() {
    if (ug_base* m = kept_in_voice0(watcher_, UGF_AUTOMATION_OUT)) return m;
    return watcher_ = make_hidden_module(program_engine_services().patch_param_watchers,
                                         UGF_AUTOMATION_OUT | UGF_NEVER_SUSPEND);
}

ug_base* ug_container::get_io_mod() {
    if (ug_base* m = kept_in_voice0(io_mod_, UGF_PASS_THROUGH)) return m;
    auto io = std::make_unique<ug_io_mod>();
    io->master = master;
    io->parent = this;
    return io_mod_ = add_module_to_voice(0, std::move(io));
}

ug_base* ug_container::create_adder(int32_t datatype) {
    const char* id = datatype == DT_MIDI ? "MIDI Adder2" : datatype == DT_FSAMPLE ? "Float Adder" : nullptr;
    if (!id) throw std::invalid_argument("no adder sums plugs of this data type");
    std::unique_ptr<engine_module> made = make_engine_module(id);
    if (!dynamic_cast<ug_base*>(made.get()))
        throw std::invalid_argument(std::string("the catalogue has no engine module \"") + id + "\"");
    std::unique_ptr<ug_base> adder(static_cast<ug_base*>(made.release()));
    adder->create_plugs_from_descriptions();
    adder->master = master;
    adder->parent = this;
    ug_base* added = add_module(std::move(adder));
    added->count_audio_plugs();
    return added;
}

void ug_container::insert_voice_adders(ug_base* module) {
    if ((module->flags & UGF_POLYPHONIC) == 0) return;
    for (size_t i = 0; i < module->plugs.size(); ++i) {
        UPlug* out = module->plugs[i].get();
        if (out->direction != DR_OUT) continue;
        // Only audio and MIDI have adders; other values reach such an input from voice 0 alone.
        if (out->datatype != DT_FSAMPLE && out->datatype != DT_MIDI) continue;
        const std::vector<connector*> connections = out->connectors;
        for (connector* c : connections) {
            UPlug* in = c->input;
            if ((in->owner->flags & UGF_POLYPHONIC) || in->is_multi_input()) continue;
            connector::destroy(c);
            ug_base* adder = create_adder(out->datatype);
            UPlug* adder_in = adder->get_plug(engine_container::adder_in);
            connect_plugs(out, adder_in);
            in->proxy = nullptr;
            connect_plugs(adder->get_plug(engine_container::adder_out), in);
            adder->flags |= in->owner->flags & UGF_DISPLAY;
            in->proxy = adder_in;
            adder->flags |= UGF_NO_POLYPHONY;
        }
    }
}

void ug_container::bypass_io_plugs() {
    std::vector<ug_container*> subs;
    for (const auto& v : voices)
        for (const auto& m : v->modules)
            if (auto* sub = dynamic_cast<ug_container*>(m.get())) subs.push_back(sub);
    for (ug_container* sub : subs) sub->bypass_io_plugs();

    assign_polyphony();

    for (auto it = plugs.rbegin(); it != plugs.rend(); ++it) {
        UPlug* p = it->get();
        UPlug* inside = p->partner;
        if (!inside || !inside->is_connected()) continue;
        if (p->direction == DR_OUT) {
            connector* c = inside->connectors.front();
            p->proxy = c->output;
            connector::destroy(c);
            p->reroute_to_proxy();
        } else if (p->is_connected()) {
            connector* c = p->connectors.front();
            inside->proxy = c->output;
            connector::destroy(c);
            inside->reroute_to_proxy();
        }
    }
}

void ug_container::sort_modules() {
    std::vector<ug_base*> work;
    collect_modules(*this, work);
    std::vector<ug_base*> marked;
    std::vector<ug_base*> pending;
    unordered_feeds feeds(work.size());
    downstream_cursors downstream(work.size());

    size_t next = 0;
    for (;;) {
        while (next < work.size() && work[next]->sort_order >= 0) ++next;
        if (next == work.size()) return;
        ug_base* q = work[next];

        // Downstream to a module that feeds nothing unordered.
        marked.clear();
        for (;;) {
            ug_base* onward = downstream.onward(q);
            if (!onward) break;
            q->sort_order = -2;
            marked.push_back(q);
            q = onward;
        }
        for (ug_base* m : marked) m->sort_order = -1;

        marked.clear();
        const int32_t depth = depth_of(q, marked);
        for (ug_base* m : marked) m->sort_order = -1;
        q->sort_order = depth + ((q->flags & UGF_RUNS_EARLY) ? 200 : 0);
        feeds.ordered(q);

        pending.clear();
        check_feedback(q, pending);
        for (size_t i = 0; i < pending.size(); ++i) order_from_downstream(pending[i], pending, feeds);
    }
}

dsp_patch_manager* ug_container::get_patch_manager() noexcept {
    return patch_manager ? patch_manager.get() : ug_base::get_patch_manager();
}

// --- running -------------------------------------------------------------------------------------

void ug_container::open() {
    ug_base::open();
    controls_with_room = 0; // each control counts itself again as it opens
    open_voices(master);
    if (parent) return;
    // Planned once every module is open and wired, hidden ones included, and before any block.
    std::vector<ug_base*> modules;
    collect_modules(*this, modules);
    shared_blocks_ = lend_shared_blocks(modules, block_size());
    // Every buffer is bound now; the first block would otherwise check the lane groups' buffers.
    check_lane_buffers(*this);
}

void ug_container::close() {
    if (!parent && !shared_blocks_.empty()) {
        std::vector<ug_base*> modules;
        collect_modules(*this, modules);
        take_back_shared_blocks(modules);
        shared_blocks_.clear();
    }
    close_voices();
    ug_base::close();
}

std::unique_ptr<ug_base> ug_container::clone() {
    std::unique_ptr<ug_base> copy = ug_base::clone();
    auto* c = static_cast<ug_container*>(copy.get());
    c->polyphony = polyphony;
    c->voice_at(0).clone_modules(voice_at(0), c->clone_lookup_);
    for (const two_ugs& p : c->clone_lookup_.pairs())
        if (p.clone->parent == this) p.clone->parent = c;
    return copy;
}

void ug_container::clone_wiring(ug_base* prototype, CUGLookupList& lookup) {
    // The modules inside were handed to the cloning voice with their pairs and are wired there.
    ug_base::clone_wiring(prototype, lookup);
}

void ug_container::handle_event(ug_event* e) noexcept {
    if (e->kind == UET_PROG_CHANGE) {
        send_prog_change(program_domain, static_cast<int32_t>(e->a));
        return;
    }
    ug_base::handle_event(e);
}

// --- MIDI controllers ----------------------------------------------------------------------------

void ug_container::register_controller(ug_base* control) {
    auto* client = dynamic_cast<controller_client*>(control);
    if (!client) throw std::invalid_argument("only panel controls take MIDI controllers");
    register_controller(control, *client);
}

void ug_container::register_controller(ug_base* control, controller_client& client) {
    for (auto& list : controllers) {
        auto it = std::find_if(list.begin(), list.end(),
                               [control](const filed_control& f) { return f.module == control; });
        if (it != list.end()) {
            list.erase(it);
            break;
        }
    }
    int32_t number = client.get_midi_controller();
    if (number == 99 || number == 101) number = 6; // NRPN and RPN values arrive as data entry
    if (number < 0 || number >= static_cast<int32_t>(controllers.size())) return;
    controllers[static_cast<size_t>(number)].push_back({control, &client});
}

void ug_container::make_controller_room() {
    ++controls_with_room;
    for (auto& list : controllers)
        if (list.capacity() < controls_with_room)
            list.reserve(std::max(controls_with_room, 2 * list.capacity()));
}

void ug_container::dispatch_controller(sample_time time, int32_t controller, int32_t rpn, int32_t nrpn,
                                       float value) noexcept {
    if (controller < 0 || controller >= static_cast<int32_t>(controllers.size())) return;
    const int64_t bits = std::bit_cast<uint32_t>(value);
    for (const filed_control& f : controllers[static_cast<size_t>(controller)]) {
        const int32_t own = f.client->get_midi_controller();
        if (own == 101 && f.client->get_midi_parameter_number() != rpn) continue;
        if (own == 99 && f.client->get_midi_parameter_number() != nrpn) continue;
        f.module->add_event(f.module->make_event(time, UET_CONTROLLER, controller, 0, bits), true);
    }
}

void ug_container::send_automation(sample_time time, int32_t controller, int32_t parameter_number,
                                   float value) noexcept {
    if (automation_out)
        automation_out->send_controller(time, controller, parameter_number, std::bit_cast<int32_t>(value));
}

void ug_container::send_all_automation(sample_time time) noexcept {
    if (!automation_out) return;
    for (const auto& list : controllers)
        for (const filed_control& f : list)
            automation_out->send_controller(time, f.client->get_midi_controller(),
                                            f.client->get_midi_parameter_number(),
                                            std::bit_cast<int32_t>(f.client->get_normalised_value()));
}

void ug_container::send_control_value(float x, int32_t code, bool patch_change) noexcept {
    if (automation_out) automation_out->send_control_value(x, code, patch_change);
}

// --- event room ----------------------------------------------------------------------------------

namespace {

// Events a module may hold beside its plug events: a note and its release, MIDI, a call, a
// notification, a value from the editor.
constexpr int64_t events_per_module = 8;
// Plug events per connection into a module: the newest state and, while the module is suspended,
// the one before it (older ones are pruned).
constexpr int64_t events_per_connection = 2;

int64_t module_room(const ug_base& m) noexcept {
    int64_t room = events_per_module;
    int64_t sent_to = 0; // connections out of the module
    for (const auto& p : m.plugs) {
        if (p->direction != DR_OUT)
            room += events_per_connection * static_cast<int64_t>(p->connectors.size());
        else
            sent_to += static_cast<int64_t>(p->connectors.size());
    }
    // A live MIDI input hands on in one block every message its ring holds, each as an event on
    // every connection, which the receivers hold until they run: the pool never has less room
    // than the ring.
    if (const auto* input = dynamic_cast<const midi_in_receiver*>(&m))
        room += int64_t{input->held_messages()} * std::max<int64_t>(sent_to, 1);
    if (const auto* c = dynamic_cast<const ug_container*>(&m))
        for (const auto& v : c->voices)
            for (const auto& inner : v->modules) room += module_room(*inner);
    return room;
}

} // namespace

int32_t event_room(const ug_base& root) noexcept {
    const int64_t room = module_room(root);
    return static_cast<int32_t>(
        std::clamp<int64_t>(room, ug_event_pool::default_capacity, ug_event_pool::max_capacity));
}

} // namespace kv
