/*
 * Builds and takes apart the wiring between engine plugs, and carries values, stream states, MIDI
 * and text snapshots along it. A plug's storage is made by data type; connect_plugs then copies
 * the output's value or block pointer into the input, so both storages have to exist before the
 * wire is made. Once wired, transmit_state and transmit_midi post events to the modules that own
 * the connected inputs. An audio input holds just a pointer to its source's block, so an output
 * that changes blocks has to rewrite the inputs it feeds. Text snapshots are counted per holder,
 * and the last drop hands them back to their store.
 */
#include "engine/uplug.h"

#include "common/interface_object.h"
#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "engine/signal_utils.h"
#include "engine/ug_base.h"
#include "protocol/value_snapshot.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace kv {

// --- sample block --------------------------------------------------------------------------------

namespace {
// A cache line: a block of 64 samples then spans whole lines, and no vector load of a module's
// loop straddles two of them.
constexpr std::align_val_t block_alignment{64};
constexpr size_t block_slack_bytes = 32;
} // namespace

USampBlock::USampBlock(int32_t length) : length_(std::max<int32_t>(length, 0)) {
    // For 64 samples this is 64 * 4 + 32 = 288 bytes. A length of 0 still allocates the slack, so
    // samples_ is not null.
    const size_t bytes = static_cast<size_t>(length_) * sizeof(float) + block_slack_bytes;
    samples_ = static_cast<float*>(::operator new(bytes, block_alignment));
    // Clears the slack too (72 floats for a block of 64): vector code that reads past the end
    // finds zeros, and fill_range does not reach that far.
    std::fill_n(samples_, bytes / sizeof(float), 0.0f);
}

// Memory from the aligned operator new has to go back through the matching aligned delete, with
// the same alignment.
USampBlock::~USampBlock() {
    ::operator delete(samples_, block_alignment);
}

void USampBlock::fill_range(int32_t start, int32_t count, float value) noexcept {
    start = std::clamp(start, 0, length_);
    // start is clamped first, so length_ - start cannot be negative and the bounds stay in order.
    // With length 64, start 60 and count 10, four samples are written.
    count = std::clamp(count, 0, length_ - start);
    std::fill_n(samples_ + start, count, value);
}

// --- input arrays --------------------------------------------------------------------------------

void BaseInputArray::set_value_for_plug(const UPlug* source, state_type value) noexcept {
    // The key is the output's storage address, which move_to_block leaves alone, so elements are
    // still found while the output runs on a lent block. Two wires from one output share a key and
    // both take the value.
    for_each_element_of(source->storage, [&](size_t i) { set_state(i, value); });
}

void BaseInputArray::index_keys() {
    by_key_.clear();
    by_key_.reserve(states_.size());
    // Pushed in ascending index order; the stable sort keeps that order among equal keys, which
    // for_each_element_of promises its callers.
    for (size_t i = 0; i < states_.size(); ++i) by_key_.push_back({get_key(static_cast<int32_t>(i)), i});
    // std::less<> gives a total order even for pointers to unrelated objects, where the built-in
    // comparison does not. The lookup's lower_bound has to use the same order.
    std::stable_sort(by_key_.begin(), by_key_.end(),
                     [](const keyed& a, const keyed& b) { return std::less<>{}(a.key, b.key); });
}

// --- connector -----------------------------------------------------------------------------------

connector::connector(UPlug* out, UPlug* in) : output(out), input(in) {}

// Just links the two plugs. Following proxies, inserting an adder and copying the value are the
// work of connect_plugs, which calls this last.
connector* connector::connect(UPlug* output, UPlug* input) {
    auto* c = new connector(output, input);
    output->connectors.push_back(c);
    input->connectors.push_back(c);
    return c;
}

void connector::disconnect() {
    output->remove_connector(this);
    input->remove_connector(this);
}

// The deletion comes last because remove_connector still reads c->input and passes c on to the
// input array and the owning module.
void connector::destroy(connector* c) {
    c->disconnect();
    delete c;
}

// --- plug ----------------------------------------------------------------------------------------

UPlug::UPlug(ug_base* owner_module, const InterfaceObject& descriptor)
    : owner(owner_module), storage(descriptor.get_value_address()),
      buffer_member(descriptor.get_buffer_pointer_address()), direction(descriptor.get_direction()),
      datatype(descriptor.get_datatype()) {
    const int32_t f = descriptor.get_flags();
    // The descriptor flags the exception and the plug flags the rule, hence the inverted test.
    if ((f & IO_NO_POLYPHONY) == 0) flags |= PF_POLYPHONY_COUNTS;
    if (f & IO_SEPARATE_INPUTS) flags |= PF_MULTI_INPUT;
    // set_default_from_text uses this flag to choose which of the container's modules holds the
    // value of an unwired input.
    if (f & (IO_PATCH_STORE | IO_UI_PATCH_STORE)) flags |= PF_PATCH_PARAMETER;
    // The module's own text member: room made here, while the graph is built.
    if (datatype == DT_TEXT && storage) value_text().reserve(text_reserve);
}

UPlug::UPlug(ug_base* owner_module, int32_t dir, int32_t type)
    : owner(owner_module), direction(dir), datatype(type) {}

// The clone starts without storage or wires. The ownership flag is masked out because a storage
// pointer set from outside would otherwise be deleted by free_storage.
UPlug::UPlug(ug_base* owner_module, const UPlug& prototype)
    : owner(owner_module), direction(prototype.direction), datatype(prototype.datatype),
      flags(prototype.flags & ~PF_OWNS_STORAGE) {}

// Wires go first: removing one from a multi-input plug still uses the input array in storage, and
// it calls the owner of the input end, so that module has to be alive.
UPlug::~UPlug() {
    disconnect_all();
    hold_text_snapshot(nullptr);
    free_storage();
}

void UPlug::hold_text_snapshot(value_snapshot* snapshot) noexcept {
    if (snapshot == text_snapshot_) return;
    // The new reference is taken before the old one is dropped, and the member is switched in
    // between, so the plug does not point at a snapshot it has given up. Null is accepted and just
    // releases the old one.
    hold_snapshot(snapshot);
    value_snapshot* old = text_snapshot_;
    text_snapshot_ = snapshot;
    drop_snapshot(old);
}

namespace {
// Values that live in the plug's own cell; texts and doubles get storage of their own.
template <class T>
inline constexpr bool in_own_cell_v = sizeof(T) <= sizeof(int32_t);
} // namespace

void UPlug::free_storage() noexcept {
    if ((flags & PF_OWNS_STORAGE) == 0 || !storage) return;
    // storage is a void pointer, so the delete needs the real type back. The cases here have to
    // mirror those of allocate_value_storage.
    visit_plug_value_type(datatype, [this]<class Tag>(Tag) {
        if constexpr (std::is_same_v<Tag, audio_value_tag>) {
            delete static_cast<USampBlock*>(storage);
        } else if constexpr (std::is_same_v<Tag, midi_value_tag>) {
            if (direction == DR_OUT)
                delete static_cast<midi_output*>(storage);
            else
                delete static_cast<midi_input*>(storage);
        } else if constexpr (is_plain_value_v<Tag>) {
            using T = typename Tag::type;
            if constexpr (!in_own_cell_v<T>) delete static_cast<T*>(storage);
        }
    });
    // With pointer and flag both cleared, a second call does nothing and new storage can be made.
    storage = nullptr;
    flags &= ~PF_OWNS_STORAGE;
}

void UPlug::allocate_value_storage() {
    visit_plug_value_type(datatype, [this]<class Tag>(Tag) {
        if constexpr (std::is_same_v<Tag, audio_value_tag>) {
            // Audio storage is remade on each call, unlike the other types. Inputs already wired
            // to this output would keep a pointer to the freed block, so this has to run before
            // connect_plugs.
            free_storage();
            block_in_use_ = nullptr;
            if (direction == DR_OUT) {
                storage = new USampBlock(owner ? owner->block_size() : KvAudioMaster::default_block_size);
                flags |= PF_OWNS_STORAGE;
            } else {
                *reinterpret_cast<USampBlock**>(own_cell_) = nullptr;
                // An audio input's storage is a cell holding a block pointer, null until a wire is
                // made. The cell is part of the plug, so the ownership flag stays clear.
                storage = own_cell_;
            }
            return;
        }
        if (storage) return; // set storage stays
        if constexpr (std::is_same_v<Tag, midi_value_tag>) {
            if (direction == DR_OUT)
                storage = new midi_output();
            else
                storage = new midi_input();
            flags |= PF_OWNS_STORAGE;
        } else if constexpr (is_plain_value_v<Tag>) {
            using T = typename Tag::type;
            if constexpr (in_own_cell_v<T>) {
                // The cell is zeroed at construction, so these values start at 0 or false.
                storage = own_cell_;
            } else {
                auto* value = new T();
                if constexpr (std::is_same_v<T, std::string>) value->reserve(text_reserve);
                storage = value;
                flags |= PF_OWNS_STORAGE;
            }
        }
        // Hosted-plug-in values have no storage.
    });
}

USampBlock* UPlug::get_sample_block() const noexcept {
    // A multi-input plug's storage is an input array, and reading it as a block pointer would give
    // garbage. The data type is not checked, so callers ask this of audio plugs.
    if (is_multi_input() || !storage) return nullptr;
    // An output's storage is the block itself, while an input's holds the address of a block;
    // hence the extra dereference for inputs below.
    if (direction == DR_OUT) return block_in_use_ ? block_in_use_ : static_cast<USampBlock*>(storage);
    return *static_cast<USampBlock* const*>(storage);
}

void UPlug::use_lent_block() noexcept {
    if (lent_block) move_to_block(lent_block);
}

void UPlug::use_own_block() noexcept {
    // block_in_use_ is null while the output is on its own block, and then there is nothing to
    // move.
    if (block_in_use_) move_to_block(static_cast<USampBlock*>(storage));
}

void UPlug::move_to_block(USampBlock* block) noexcept {
    USampBlock* from = get_sample_block();
    if (!from || from == block || direction != DR_OUT || datatype != DT_FSAMPLE) return;
    // The readers of this piece that have not run yet find the samples written so far in it.
    std::copy_n(from->samples(), std::min(from->length(), block->length()), block->samples());
    // Null stands for the plug's own block, so get_sample_block falls back to storage.
    block_in_use_ = block == storage ? nullptr : block;
    // The module writes through this raw pointer; left as it was, new samples would land in the
    // block just left.
    if (buffer_member) *buffer_member = block->samples();
    for (connector* c : connectors) {
        UPlug* in = c->input;
        if (in->is_multi_input() || !in->storage) continue;
        *static_cast<USampBlock**>(in->storage) = block;
        // The reading module keeps a raw sample pointer of its own besides the block pointer in
        // storage, so both have to change together.
        if (in->buffer_member) *in->buffer_member = block->samples();
    }
}

float* UPlug::get_sample_buffer() const noexcept {
    USampBlock* block = get_sample_block();
    return block ? block->samples() : nullptr;
}

float UPlug::get_current_sample() const noexcept {
    // The plug needs a block here: an audio input without a wire has none. get_sample_buffer is
    // the call that answers null in that case.
    return get_sample_block()->get(owner->get_block_position());
}

int32_t UPlug::get_index() const {
    const auto& plugs = owner->plugs;
    // The stored index is a shortcut, trusted just when the array really has this plug at that
    // position; otherwise the list is searched. The result is not written back.
    if (index >= 0 && index < static_cast<int32_t>(plugs.size()) && plugs[index].get() == this) return index;
    auto it = std::find_if(plugs.begin(), plugs.end(), [this](const auto& p) { return p.get() == this; });
    if (it == plugs.end()) throw std::invalid_argument("plug is not in its module's plug list");
    return static_cast<int32_t>(it - plugs.begin());
}

bool UPlug::is_live() const noexcept {
    if (connectors.empty()) return false;
    if (direction == DR_OUT) return true;
    // An input is judged by its first wire alone: it is not live when the module feeding it is a
    // pass-through one.
    return (connectors.front()->output->owner->flags & UGF_PASS_THROUGH) == 0;
}

void UPlug::transmit_state(sample_time time, state_type new_state) noexcept {
    // A repeated run or stop is not sent again, but a repeated static is, since it may announce a
    // new value.
    if (new_state == state && new_state != ST_STATIC) return;
    // Several producers may report the same settled value at one instant; audio inputs need it
    // once.
    if (datatype == DT_FSAMPLE && new_state == ST_STATIC && static_time == time && state < ST_RUN) return;
    state = new_state;
    for (connector* c : connectors) c->input->owner->post_plug_event(time, c, new_state);
    if (new_state == ST_STATIC) {
        static_time = time;
        // A stop that follows a static is therefore dropped by the first test above: the inputs
        // already know the stream has settled.
        state = ST_STOP; // a static change is a one-off report
    } else {
        // Forgetting the time lets an audio output report static, run and static again at the same
        // instant 100: all three are sent. Without the run in between, the second static would be
        // dropped.
        static_time = -1;
    }
}

void UPlug::transmit_midi(const midi_output& cell, sample_time time, int32_t midi) noexcept {
    // The cell has no plug until connect_plugs fills it in, so an unwired output sends nothing.
    if (!cell.plug) return;
    const int32_t channel = midi & 0x0F;
    // Status bytes from 0xF0 carry no channel; their low four bits are part of the message type.
    // So 0xF8 goes to every connected input, while 0x93 goes to those on channel 3 or on all.
    const bool system = (midi & 0xFF) >= 0xF0;
    for (connector* c : cell.plug->connectors) {
        const midi_input* r = c->input->value_midi_input();
        if (system || r->channel == -1 || r->channel == channel)
            c->input->owner->post_midi_event(time, midi, c->input);
    }
}

void UPlug::remove_connector(connector* c) noexcept {
    // From the newest: disconnect_all takes them from the back, so a plug with thousands of
    // connections is not searched from the front for each.
    auto it = std::find(connectors.rbegin(), connectors.rend(), c);
    // A connector that is not in the list is ignored.
    if (it == connectors.rend()) return;
    // A reverse iterator's base() lies one past the element it refers to, so it is advanced once
    // before the conversion.
    connectors.erase(std::next(it).base());
    // Each connector is removed from both of its plugs; the clean-up below belongs to the input
    // end and so runs once per wire.
    if (c->input != this) return;
    // A MIDI input keeps a midi_input record in storage even when it takes several wires, so there
    // is no array to update.
    if (is_multi_input() && datatype != DT_MIDI && storage) input_array()->remove_input(c);
    // Events still queued for the module may name this connector, which destroy frees right after.
    owner->remove_events_for_connector(c);
}

// destroy takes the connector out of this plug's list as well, so the loop shrinks the list until
// it is empty.
void UPlug::disconnect_all() {
    while (!connectors.empty()) connector::destroy(connectors.back());
}

void UPlug::reroute_to_proxy() {
    // A copy, because destroying and reconnecting change the plug's own list during the loop.
    const std::vector<connector*> old = connectors;
    for (connector* c : old) {
        UPlug* far_output = c->output;
        UPlug* far_input = c->input;
        // The old wire has to go before the new one is made: a single input that still counted as
        // connected would be given an adder. Both far ends are read beforehand, as c is freed
        // here.
        connector::destroy(c);
        if (direction == DR_OUT)
            connect_plugs(proxy, far_input);
        else
            connect_plugs(far_output, proxy);
    }
}

// Proxy chains must not form a circle, or this walk would not end.
UPlug* UPlug::end_of_proxy_chain() noexcept {
    UPlug* p = this;
    while (p->proxy) p = p->proxy;
    return p;
}

void UPlug::set_value_from_text(const std::string& text) {
    if (!storage) return;
    visit_plug_value_type(datatype, [&]<class Tag>(Tag) {
        if constexpr (std::is_same_v<Tag, audio_value_tag>) {
            // An audio plug takes a constant signal: "5" fills the block with 0.5. For a wired
            // input that block is its source's, and an unwired input has none, so nothing is
            // written.
            if (USampBlock* block = get_sample_block())
                block->fill(static_cast<float>(parse_plug_number(text) * 0.1)); // volts to units
        } else if constexpr (is_value_v<Tag, std::string>) {
            value_text() = text;
        } else if constexpr (is_value_v<Tag, double> || is_value_v<Tag, float>) {
            value<typename Tag::type>() = static_cast<typename Tag::type>(parse_plug_number(text));
        } else if constexpr (is_value_v<Tag, bool>) {
            value_bool() = parse_plug_integer(text) != 0;
        } else if constexpr (is_plain_value_v<Tag>) {
            value<typename Tag::type>() = static_cast<typename Tag::type>(parse_plug_integer(text));
        }
    });
}

// Finds the output that feeds this input and writes the value there, going through container walls
// first. An unwired input is given such an output. For outputs themselves, just audio ones take a
// value.
void UPlug::set_default_from_text(const std::string& text) {
    if (datatype == DT_MIDI) return;
    if (direction != DR_OUT) {
        if (owner) owner->on_input_text(*this, text);
        // The partner is the other side of a container wall and its proxy the plug the value is
        // really for, so the same steps start again from there.
        if (partner && partner->proxy) {
            partner->proxy->set_default_from_text(text);
            return;
        }
        if (is_connected()) {
            // The value goes into the source, not into this input, so other inputs on the same
            // output share it.
            UPlug* source = connectors.front()->output;
            source->set_value_from_text(text);
            source->flags |= PF_VALUE_CHANGED;
            // The container's hidden outputs belong to a module no document module stands for, so
            // it has no handle a message could reach; the module of this input passes the new
            // value on instead.
            ug_base* told = source->owner->handle != 0 ? source->owner : owner;
            told->send_notify(1, 0);
            return;
        }
        // An unwired input gets a hidden output that carries its value, so that every input has
        // a source whose state reaches the module when it opens.
        engine_container* container = owner->parent;
        if (!container)
            throw std::invalid_argument("an unwired engine input needs a container for its value");
        // Patch parameters and ordinary inputs have their hidden outputs on different modules of
        // the container.
        ug_base* holder =
            (flags & PF_PATCH_PARAMETER) ? container->get_patch_param_setter() : container->get_io_mod();
        if (!holder) throw std::invalid_argument("the container has no module for hidden outputs");
        auto hidden = std::make_unique<UPlug>(holder, DR_OUT, datatype);
        // Storage and value have to be there before the wire: connect_plugs copies the value into
        // the input and skips an output without storage.
        hidden->allocate_value_storage();
        UPlug* out = holder->add_plug(std::move(hidden));
        out->set_value_from_text(text);
        connect_plugs(out, this);
        return;
    }
    if (datatype == DT_FSAMPLE) {
        set_value_from_text(text);
        flags |= PF_VALUE_CHANGED;
        owner->send_notify(1, 0);
    }
}

// Walks the same walls as set_default_from_text and tells each input's module on the way, but
// writes no value.
void UPlug::prepare_text(const std::string& text) {
    if (datatype == DT_MIDI) return;
    for (UPlug* p = this; p != nullptr && p->direction != DR_OUT;
         p = p->partner ? p->partner->proxy : nullptr)
        if (p->owner) p->owner->on_input_text(*p, text);
}

UPlug* UPlug::value_holder() noexcept {
    if (datatype == DT_MIDI) return nullptr;
    UPlug* p = this;
    while (p->direction != DR_OUT && p->partner && p->partner->proxy) p = p->partner->proxy;
    if (p->direction == DR_OUT) return p->datatype == DT_FSAMPLE ? p : nullptr;
    return p->is_connected() ? p->connectors.front()->output : nullptr;
}

int32_t UPlug::text_storages() noexcept {
    UPlug* holder = value_holder();
    return holder != nullptr ? text_storages_from(*holder) : 0;
}

// The link is recognised by both plugs having the same storage address. Inputs without storage are
// refused first, as two null pointers would match. The first such output in plug order is
// returned.
UPlug* forwarding_output(const UPlug& input) noexcept {
    if (!input.owner || !input.storage || input.datatype != DT_TEXT) return nullptr;
    for (const auto& p : input.owner->plugs)
        if (p->direction == DR_OUT && p->datatype == DT_TEXT && p->storage == input.storage) return p.get();
    return nullptr;
}

int32_t text_storages_from(const UPlug& output) noexcept {
    // Starts at 1 for the output's own storage. An output feeding two text inputs, one of which is
    // handed on to a third, gives 1 + 2 + 1 = 4; the forwarding output shares its input's storage
    // and is not counted again.
    int32_t count = 1;
    visit_fed_text_storages(output, [&count](std::string&) { ++count; });
    return count;
}

void hand_on_text_snapshot(UPlug& input) noexcept {
    // The snapshot is taken from the first wire's source. If that source holds none, null is
    // passed on and the output lets go of its old one.
    if (input.connectors.empty()) return;
    if (UPlug* on = forwarding_output(input))
        on->hold_text_snapshot(input.connectors.front()->output->get_text_snapshot());
}

// --- connecting ----------------------------------------------------------------------------------

void connect_plugs(UPlug* output, UPlug* input) {
    // Both ends are resolved before anything is tested, so a wall plug or an input that already
    // has an adder is replaced by the plug that really takes the wire.
    output = output->end_of_proxy_chain();
    input = input->end_of_proxy_chain();

    if (input->is_connected() && !input->is_multi_input()) {
        // A second wire into a single input goes through an adder that sums both sources.
        connector* existing = input->connectors.front();
        UPlug* old_output = existing->output;
        engine_container* container = input->owner->parent;
        ug_base* adder = container ? container->create_adder(old_output->datatype) : nullptr;
        // Checked before the existing wire is destroyed, so a missing adder leaves that wire in
        // place.
        if (!adder || adder->plugs.size() < 2)
            throw std::invalid_argument("no adder for a second wire into a single input");
        // Frees the input first; otherwise connecting the adder's output to it below would find it
        // connected and ask for another adder.
        connector::destroy(existing);
        UPlug* adder_in = adder->plugs[engine_container::adder_in].get();
        UPlug* adder_out = adder->plugs[engine_container::adder_out].get();
        connect_plugs(output, adder_in);
        // The adder's input now has two wires, so it has to be a multi-input plug, or this call
        // would come back to this branch.
        connect_plugs(old_output, adder_in);
        connect_plugs(adder_out, input);
        // Set last: with the proxy in place earlier, the adder's output would be led back to the
        // adder's own input. From now on a third wire to this input goes straight to the adder.
        input->proxy = adder_in;
        return;
    }

    connector::connect(output, input);
    if (input->is_multi_input() && input->datatype != DT_MIDI) {
        // A multi-input plug keeps a state per wire, so no value is copied into it.
        if (input->storage) input->input_array()->add_input(output);
    } else if (output->storage && input->storage) {
        // The copy goes by the output's data type and reads the input's storage as the same type,
        // so the two types have to match.
        visit_plug_value_type(output->datatype, [&]<class Tag>(Tag) {
            if constexpr (std::is_same_v<Tag, midi_value_tag>) {
                input->value_midi_input()->plug = input;
                output->value_midi_output()->plug = output;
            } else if constexpr (std::is_same_v<Tag, audio_value_tag>) {
                *static_cast<USampBlock**>(input->storage) = output->get_sample_block();
            } else if constexpr (is_plain_value_v<Tag>) {
                using T = typename Tag::type;
                // The input gets its own copy, a text included; later changes at the output do not
                // show here by themselves.
                input->value<T>() = output->value<T>();
            }
        });
    }
    // The input then hears at least a static state when its module opens.
    if (input->datatype != DT_MIDI && input->direction != DR_PARAMETER)
        output->state = std::max(output->state, ST_STATIC);
}

// --- MIDI ring -----------------------------------------------------------------------------------

void ramp_transmit_state(UPlug& plug, int64_t time, int32_t state) noexcept {
    plug.transmit_state(time, static_cast<state_type>(state));
}

int64_t ramp_block_start(const UPlug& plug) noexcept {
    // A plug without an owner or engine counts its time from 0.
    return plug.owner && plug.owner->master ? plug.owner->master->block_start : 0;
}

int32_t ramp_block_size(const UPlug& plug) noexcept {
    return plug.owner ? plug.owner->block_size() : KvAudioMaster::default_block_size;
}

template class basic_value_ramp<UPlug>;

// --- snapshots from the editor -------------------------------------------------------------------

namespace {

// What the engine keeps inside a snapshot's engine slot: the engine it belongs to, and the
// payload face text value events carry. Every event shares it; each holds one reference.
class snapshot_view final : public ug_event_payload {
  public:
    snapshot_view(value_snapshot* s, KvAudioMaster* m) noexcept : snapshot(s), master(m) {}
    // One view serves all events, so releasing gives up one reference and leaves the view in
    // place.
    void release() noexcept override { drop_snapshot(snapshot); }
    std::string_view text() const noexcept override { return snapshot->text(); }
    value_snapshot* source_snapshot() const noexcept override { return snapshot; }

    value_snapshot* snapshot;
    KvAudioMaster* master;
};

// The view is built inside the snapshot's fixed slot without a further size check, so a new member
// that no longer fits has to fail here.
static_assert(sizeof(snapshot_view) <= value_snapshot::engine_slot_size);
static_assert(alignof(snapshot_view) <= alignof(std::max_align_t));
// The slot's bytes go with the snapshot; the view is never destroyed on its own.
static_assert(std::is_trivially_destructible_v<snapshot_view>);

snapshot_view* view_of(value_snapshot& s) noexcept {
    return s.engine_slot_used ? static_cast<snapshot_view*>(s.engine_slot()) : nullptr;
}

} // namespace

void bind_snapshot(value_snapshot& snapshot, KvAudioMaster& master) noexcept {
    if (snapshot.engine_slot_used) return;
    new (snapshot.engine_slot()) snapshot_view(&snapshot, &master);
    snapshot.engine_slot_used = true;
}

void hold_snapshot(value_snapshot* snapshot) noexcept {
    if (snapshot) ++snapshot->engine_refs;
}

void drop_snapshot(value_snapshot* snapshot) noexcept {
    // With two references the first drop stops here at 1; the second reaches 0 and goes on to give
    // the snapshot back.
    if (!snapshot || --snapshot->engine_refs > 0) return;
    snapshot_view* view = view_of(*snapshot);
    if (!view || !view->master) return; // never tied to an engine: its store keeps it to the end
    KvAudioMaster& master = *view->master;
    snapshot_store* store = master.queue_from_editor().snapshots();
    if (!store) return;
    if (!master.running.load()) {
        // No engine thread: this is the thread that builds or tears down the graph, which owns
        // the store, so the snapshot goes at once.
        store->discard(snapshot);
        return;
    }
    engine_host* app = master.get_app();
    if (!app) return; // nobody to give it back to: the store frees it when the engine ends
    store->retire(snapshot, app->queue_to_editor(), app->get_handle());
    // Snapshots the queue had no room for wait in the store; the callback leads to
    // return_retired_snapshots, which tries them again.
    if (store->retired_waiting() > 0) master.request_app_callback();
}

void return_snapshot(value_snapshot* snapshot) noexcept {
    // Takes a snapshot nobody holds from 0 to 1 and back to 0, which sets off the last-reference
    // path. If something else holds it, the pair changes nothing.
    hold_snapshot(snapshot);
    drop_snapshot(snapshot);
}

ug_event_payload* snapshot_payload(value_snapshot& snapshot) noexcept {
    snapshot_view* view = view_of(snapshot);
    // Tested before the reference is taken, so a null answer leaves no count behind that no event
    // would drop.
    if (!view) return nullptr;
    hold_snapshot(&snapshot);
    return view;
}

value_snapshot* snapshot_of(ug_event_payload* payload) noexcept {
    return payload ? payload->source_snapshot() : nullptr;
}

void copy_text(std::string& storage, std::string_view text, value_snapshot* source) noexcept {
    // A text larger than the storage's room never lies inside the storage itself, so swapping
    // the buffer first leaves `text` intact.
    if (text.size() > storage.capacity() && source) source->take_room(storage, text.size());
    // The function is noexcept, so a failed allocation that got out of it would end the program.
    try {
        storage.assign(text);
    } catch (const std::bad_alloc&) {
        // The storage keeps its old text.
    }
}

void return_retired_snapshots(KvAudioMaster& master) noexcept {
    snapshot_store* store = master.queue_from_editor().snapshots();
    engine_host* app = master.get_app();
    if (!store || !app) return;
    // Asks for another callback while some are left, so the retries stop by themselves once none
    // wait.
    if (store->flush_retired(app->queue_to_editor(), app->get_handle()) > 0) master.request_app_callback();
}

} // namespace kv
