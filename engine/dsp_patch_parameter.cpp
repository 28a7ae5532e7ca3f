/*
 * Carries a patch parameter's value from the editor or a MIDI controller into the module plug it
 * belongs to, and sends changes back to the editor. A message fills the value or metadata,
 * prepare_value readies a text, and apply_to_module queues an event on the output that feeds the
 * plug and tells the container's host the normalised position. The order matters: the event picks
 * up whatever text or snapshot was prepared before it. For a plug that is itself an output the
 * flow reverses, and the container's watcher reports its value. While the engine runs, texts and
 * lists must fit storage reserved earlier or arrive as snapshots.
 */
#include "engine/dsp_patch_parameter.h"

#include "common/enum_list.h"
#include "common/helpers.h"
#include "common/interface_object.h"
#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "engine/ug_base.h"
#include "engine/uplug.h"
#include "protocol/codec.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <new>
#include <type_traits>
#include <utility>

namespace kv {

namespace {

// Room made at construction and "init", so that texts and lists of ordinary length arriving
// while the engine runs fit without allocating.
constexpr size_t text_room = 512;
// Counted in items, not bytes: on a running engine read_metadata accepts a written-out list of 128
// items and refuses one of 129.
constexpr size_t list_room = 128;

template <class T>
constexpr bool is_text = std::is_same_v<T, std::string>;

} // namespace

// --- the base ------------------------------------------------------------------------------------

void dsp_patch_parameter_base::on_message(int32_t id, my_input_stream& stream) noexcept {
    if (id == msg_ppc) {
        uint8_t flag = 0;
        if (!read_ppc(stream, flag)) return;
        // Must come before apply_to_module, because the event queued there takes its payload from
        // the snapshot that prepare_value sets or clears.
        prepare_value();
        apply_to_module(flag);
    } else if (id == msg_ccid) {
        int32_t code = 0;
        if (!read_controller(stream, code)) return;
        midi_controller = code;
        // Filing also moves the parameter out of its old place: a code of 0 or more files it anew,
        // -2 makes it the learner, and other negative codes leave it unfiled.
        if (manager) manager->file_controller(this, code);
    } else if (id == msg_meta) {
        read_metadata(stream);
    } else if (id == msg_ptxt) {
        uint8_t flag = 0;
        intptr_t address = 0;
        if (!read_text_snapshot(stream, flag, address)) return;
        // The message carries the snapshot's address, not its text. From here the snapshot must
        // either be kept by take_text or be given back with return_snapshot.
        value_snapshot* snapshot = receive_snapshot(address);
        if (!snapshot) return;
        // No prepare_value on this path: the snapshot just taken is already what the event will
        // refer to, and on a running engine prepare_value would drop it again.
        if (!take_text(snapshot)) {
            return_snapshot(snapshot); // not a text parameter
            return;
        }
        apply_to_module(flag);
    } else if (id == msg_plst) {
        intptr_t address = 0;
        if (!read_list_snapshot(stream, address)) return;
        value_snapshot* snapshot = receive_snapshot(address);
        // A new list changes only how values map to positions, so nothing is applied to the module
        // here.
        if (snapshot && !take_list(snapshot)) return_snapshot(snapshot);
    }
}

snapshot_store* dsp_patch_parameter_base::snapshots() const noexcept {
    return manager ? manager->get_master().queue_from_editor().snapshots() : nullptr;
}

// Turns the address from a message into a snapshot bound to this engine. A null address, or a
// parameter without a manager, gives null, and the callers then leave their state as it was.
value_snapshot* dsp_patch_parameter_base::receive_snapshot(intptr_t address) const noexcept {
    auto* snapshot = reinterpret_cast<value_snapshot*>(address);
    if (!snapshot || !manager) return nullptr;
    bind_snapshot(*snapshot, manager->get_master());
    return snapshot;
}

// Expects the stream just behind the header, which the manager has already read, and takes the
// value and then the metadata in that order. The manager must be set beforehand, and it has
// already made room for filing this parameter.
void dsp_patch_parameter_base::on_init(const init_header& header, my_input_stream& stream) {
    if (!manager) return;
    KvAudioMaster& master = manager->get_master();
    master.register_target(this, header.handle);

    module_handle = header.module_handle;
    const int32_t plug_index = header.plug_index;
    midi_controller = header.controller;
    read_value(stream);
    read_metadata(stream);
    // After a short or refused frame the parameter stays registered under its handle, but it is
    // not filed under a controller and its plug is not looked up.
    if (stream.failed()) return;
    manager->file_controller(this, midi_controller);

    auto* module = dynamic_cast<ug_base*>(master.find_target(module_handle));
    // Without a module or plug the parameter stays registered and filed. Later calls test plug
    // first, so messages still update the value while no event is queued.
    if (!module) return;
    plug = module->get_patch_parameter_plug(plug_index);
    if (!plug) return;
    if (plug->direction == DR_OUT) {
        // The module's value comes back through the container's watcher.
        auto* host = dynamic_cast<patch_param_host*>(module->get_parent());
        if (!host) return;
        if (auto* watcher = dynamic_cast<patch_param_watcher*>(host->get_patch_param_watcher()))
            watcher->add_parameter_plug(*this);
        return;
    }
    prepare_value();
    // The flag of 1 reaches the host as true; set_normalised passes 0 here instead.
    apply_to_module(1);
}

// The plug is an input and is not written directly. Its first connector leads to the output that
// feeds it, and that output's module gets the value event, stamped with its own clock.
void dsp_patch_parameter_base::apply_to_module(int32_t flag) noexcept {
    if (!plug || plug->direction == DR_OUT || !plug->is_connected()) return;
    const connector* c = plug->connectors.front();
    ug_base* source = c->output->owner;
    // Brought into the run list first, so that its clock is current.
    source->rearm();
    queue_plug_event(source->clock);
    const float x = get_normalised();
    // A text reports -1 and so sends no control value; a float of 45 in the range 20 to 120 sends
    // 0.25.
    if (x >= 0.0f)
        if (engine_container* parent = c->input->owner->get_parent())
            if (patch_param_host* host = parent->get_param_host())
                host->send_control_value(x, midi_controller, flag != 0);
}

void dsp_patch_parameter_base::queue_plug_event(sample_time time) noexcept {
    if (!plug || plug->direction == DR_OUT || !plug->is_connected()) return;
    UPlug* out = plug->connectors.front()->output;
    ug_base* source = out->owner;
    // on_controller_value comes here without the rearm of apply_to_module, so a sleeping source is
    // woken here. A suspended one is not rearmed, yet its event is still queued.
    if (source->sleeping && (source->flags & UGF_SUSPENDED) == 0) source->rearm();
    // Never before what the feeding module has processed: it may already have run this piece.
    time = std::max(time, source->clock);
    int64_t value = 0;
    ug_event_payload* payload = nullptr;
    get_event_value(value, payload);
    ug_event* e = source->make_event(time, UET_SET_VALUE, reinterpret_cast<intptr_t>(out), 0, value);
    // The payload obtained above passes to the event, so when no event can be made it has to be
    // released here or its reference would be lost.
    if (!e) {
        if (payload) payload->release();
        return;
    }
    e->payload = payload;
    source->add_event(e, true);
}

// Null without a manager or without an engine host; the send methods then return false and the
// value is simply not reported.
dsp_to_ui_que* dsp_patch_parameter_base::queue_to_editor() const noexcept {
    if (!manager) return nullptr;
    engine_host* app = manager->get_master().get_app();
    return app ? &app->queue_to_editor() : nullptr;
}

bool dsp_patch_parameter_base::send_value(uint8_t flag) noexcept {
    dsp_to_ui_que* queue = queue_to_editor();
    if (!queue) return false;
    my_msg_que_output_stream s(*queue, handle, msg_ppc);
    write_ppc(s, flag);
    return s.send();
}

// Sends what the watched plug holds now, with flag 0, and leaves this parameter's own value
// unchanged.
bool dsp_patch_parameter_base::send_value_to_gui(const UPlug& watched) noexcept {
    dsp_to_ui_que* queue = queue_to_editor();
    if (!queue) return false;
    my_msg_que_output_stream s(*queue, handle, msg_ppc);
    // A plug of another kind sends nothing; the unsent frame is forgotten.
    if (!write_watched_ppc(s, watched)) return false;
    return s.send();
}

// --- the five instances --------------------------------------------------------------------------

template <class T, class Meta>
dsp_patch_parameter<T, Meta>::dsp_patch_parameter() {
    if constexpr (is_text<T>) value.reserve(text_room);
    // The scratch text serves both text values and enum lists. On a running engine each is read
    // into it first, so input that is refused leaves the current value or list untouched.
    if constexpr (is_text<T> || std::is_same_v<Meta, MetaData_enum>) text_in_.reserve(text_room);
    if constexpr (std::is_same_v<Meta, MetaData_enum>) {
        metadata.text.reserve(text_room);
        metadata.list.reserve(list_room);
    }
}

template <class T, class Meta>
dsp_patch_parameter<T, Meta>::~dsp_patch_parameter() {
    // The member is cleared before its snapshot is dropped, so it does not keep pointing at
    // something already let go.
    drop_snapshot(std::exchange(text_snapshot_, nullptr));
    if constexpr (std::is_same_v<Meta, MetaData_enum>)
        drop_snapshot(std::exchange(metadata.snapshot, nullptr));
}

template <class T, class Meta>
bool dsp_patch_parameter<T, Meta>::take_text(value_snapshot* snapshot) noexcept {
    if constexpr (is_text<T>) {
        // The new snapshot is held before the old one is dropped, so receiving the one already
        // kept cannot let it go in between. Returning true means the parameter now keeps it; on
        // false the caller must give it back.
        hold_snapshot(snapshot);
        drop_snapshot(std::exchange(text_snapshot_, snapshot));
        return true;
    } else {
        (void)snapshot;
        return false;
    }
}

template <class T, class Meta>
bool dsp_patch_parameter<T, Meta>::take_list(value_snapshot* snapshot) noexcept {
    if constexpr (std::is_same_v<Meta, MetaData_enum>) {
        hold_snapshot(snapshot);
        drop_snapshot(std::exchange(metadata.snapshot, snapshot));
        return true;
    } else {
        (void)snapshot;
        return false;
    }
}

// Counts the text storages reached from the output that feeds the plug, which decides how much
// room a snapshot must bring. An unconnected plug, or one that is an output, needs none.
template <class T, class Meta>
int32_t dsp_patch_parameter<T, Meta>::text_storages() const noexcept {
    if (!plug || plug->direction == DR_OUT || !plug->is_connected()) return 0;
    return text_storages_from(*plug->connectors.front()->output);
}

// Tells the snapshot store, under this parameter's handle, how many storages a text will reach.
// Other value types have nothing to publish.
template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::publish_room() {
    if constexpr (is_text<T>) {
        if (snapshot_store* store = snapshots()) store->set_room(handle, text_storages());
    }
}

// Readies a text for the next value event in one of two ways: a running engine copies it into the
// feeding output, while during the build a snapshot is made. Other types do nothing, since their
// value travels inside the event itself.
template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::prepare_value() noexcept {
    if constexpr (is_text<T>) {
        if (!plug || plug->direction == DR_OUT || !plug->is_connected() || !manager) return;
        KvAudioMaster& master = manager->get_master();
        if (master.running.load()) {
            // A running engine cannot make a snapshot: the feeding output takes the text itself
            // (read_ppc took only a text that fits every storage) and hands it on when the value
            // event comes.
            drop_snapshot(std::exchange(text_snapshot_, nullptr));
            copy_text(plug->connectors.front()->output->value_text(), value, nullptr);
            return;
        }
        snapshot_store* store = snapshots();
        if (!store) return;
        try {
            publish_room();
            // Both publish_room and this step may allocate, which is why they sit inside the try
            // of a noexcept method.
            value_snapshot* snapshot = store->adopt(value_snapshot::make_text(value, text_storages()));
            bind_snapshot(*snapshot, master);
            take_text(snapshot);
        } catch (...) {
            // Out of memory while the graph is built: the module keeps the value it had.
        }
    }
}

template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::read_value(my_input_stream& stream) {
    kv::read_value(stream, value);
}

template <class T, class Meta>
bool dsp_patch_parameter<T, Meta>::read_ppc(my_input_stream& stream, uint8_t& flag) {
    // A running engine takes a text here only as far as it fits the room every storage it
    // reaches was made with; longer texts come as snapshots ("ptxt"), which bring their room.
    if constexpr (is_text<T>) {
        if (manager && manager->get_master().running.load()) {
            uint8_t f = 0;
            std::string& in = text_in_;
            if (!stream.read_byte(f) || !read_text_in_place(stream, in)) return false;
            // A text of exactly text_reserve bytes still passes. The check comes before the swap,
            // so a longer one leaves value and flag as they were.
            if (in.size() > text_reserve) return stream.refuse();
            // Swapping exchanges the two buffers without copying or allocating, and the old
            // value's storage becomes the scratch for the next message.
            value.swap(in);
            flag = f;
            return true;
        }
    }
    return kv::read_ppc(stream, flag, value);
}

template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::write_ppc(my_output_stream& stream, uint8_t flag) const noexcept {
    kv::write_ppc(stream, flag, get_value());
}

// What is read depends on the metadata type: a float has a minimum and maximum, an enum a list
// text, a file name its kind. Bool and int have no metadata and consume nothing.
template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::read_metadata(my_input_stream& stream) {
    // On a running engine a list or a file kind is taken only as far as it fits the room made at
    // "init" (longer lists come as snapshots, "plst").
    const bool running = manager && manager->get_master().running.load();
    if constexpr (std::is_same_v<Meta, MetaData_float>) {
        read_range(stream, metadata.minimum, metadata.maximum);
    } else if constexpr (std::is_same_v<Meta, MetaData_enum>) {
        if (!running) {
            if (!read_text(stream, metadata.text)) return;
        } else {
            if (!read_text_in_place(stream, text_in_)) return;
            int low = 0, high = 0;
            // A list given as a range is exempt from the item limit, as only written-out items are
            // counted against list_room.
            if (!parse_enum_range(text_in_, low, high) &&
                static_cast<size_t>(enum_item_count(text_in_)) > list_room) {
                stream.refuse();
                return;
            }
            // Checks the capacity actually present, so that the assign below cannot allocate on
            // the running engine.
            if (text_in_.size() > metadata.text.capacity()) {
                stream.refuse();
                return;
            }
            metadata.text.assign(text_in_);
        }
        metadata.list.assign(metadata.text);
        // A list that arrives as text replaces one that came earlier as a snapshot.
        drop_snapshot(std::exchange(metadata.snapshot, nullptr));
    } else if constexpr (std::is_same_v<Meta, MetaData_filename>) {
        if (running)
            read_text_in_place(stream, metadata.file_kind);
        else
            read_text(stream, metadata.file_kind);
    }
}

// Writes the plug's current value only if its datatype matches this parameter's type, because each
// accessor reads the storage as that one type. On false the caller must not send the frame.
template <class T, class Meta>
bool dsp_patch_parameter<T, Meta>::write_watched_ppc(my_output_stream& stream,
                                                     const UPlug& watched) const noexcept {
    if (!watched.storage) return false;
    if constexpr (is_text<T>) {
        if (watched.datatype != DT_TEXT) return false;
        kv::write_ppc(stream, 0, watched.value_text());
    } else if constexpr (std::is_same_v<T, short>) {
        if (watched.datatype != DT_ENUM) return false;
        kv::write_ppc(stream, 0, watched.value_enum());
    } else if constexpr (std::is_same_v<T, float>) {
        if (watched.datatype != DT_FLOAT) return false;
        kv::write_ppc(stream, 0, watched.value_float());
    } else if constexpr (std::is_same_v<T, bool>) {
        if (watched.datatype != DT_BOOL) return false;
        kv::write_ppc(stream, 0, watched.value_bool());
    } else {
        if (watched.datatype != DT_INT) return false;
        kv::write_ppc(stream, 0, watched.value_int());
    }
    return true;
}

template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::get_event_value(int64_t& out, ug_event_payload*& payload) const noexcept {
    payload = nullptr;
    out = 0;
    if constexpr (is_text<T>) {
        // The event refers to the snapshot; nothing is copied.
        if (text_snapshot_) payload = snapshot_payload(*text_snapshot_);
    } else if constexpr (std::is_same_v<T, float>) {
        // The float travels as its bit pattern in the low 32 bits. Going through unsigned keeps
        // the upper half zero: -1.0f becomes 0x00000000BF800000, not a sign-extended number.
        out = std::bit_cast<uint32_t>(value);
    } else {
        // Whole numbers keep their sign when widened, so -1 stays -1 in 64 bits; a bool becomes 0
        // or 1.
        out = static_cast<int32_t>(value);
    }
}

template <class T, class Meta>
float dsp_patch_parameter<T, Meta>::get_normalised() const noexcept {
    if constexpr (is_text<T>) {
        return -1.0f;
    } else if constexpr (std::is_same_v<T, short>) {
        return metadata.table().value_to_normalised(value);
    } else if constexpr (std::is_same_v<T, float>) {
        const float span = metadata.maximum - metadata.minimum;
        // An empty range would divide by zero, and one too wide for a float gives an infinite
        // span; both report 0.
        if (span == 0.0f || !std::isfinite(span)) return 0.0f;
        // Also works for a reversed range: with minimum 10 and maximum 0, a value of 2.5 gives
        // -7.5 / -10 = 0.75.
        const float n = (value - metadata.minimum) / span;
        if (!(n >= 0.0f)) return 0.0f; // below 0, or NaN
        return std::min(n, 1.0f);
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? 1.0f : 0.0f;
    } else {
        return 0.0f;
    }
}

// The result tells the caller whether to go on. For enum and bool it is false when the value stays
// the same, so a controller moving from 0.6 to 0.9 on a bool that is already true queues and sends
// nothing.
template <class T, class Meta>
bool dsp_patch_parameter<T, Meta>::value_from_normalised(float x, T& out) const noexcept {
    if constexpr (std::is_same_v<T, short>) {
        out = static_cast<short>(metadata.table().normalised_to_value(x));
        return out != value;
    } else if constexpr (std::is_same_v<T, float>) {
        // Every controller value counts, even the same one again.
        out = metadata.minimum + (metadata.maximum - metadata.minimum) * x;
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        out = x >= 0.5f;
        return out != value;
    } else {
        (void)x;
        (void)out;
        return false; // int and text take no controllers
    }
}

// Queues the event at the controller's own time and bypasses apply_to_module, so the host is not
// sent a control value in return. The editor is told with flag 0.
template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::on_controller_value(sample_time time, float x) noexcept {
    if constexpr (!is_text<T>) {
        T v{};
        if (!value_from_normalised(x, v)) return;
        value = v;
        queue_plug_event(time);
        send_value(0);
    } else {
        (void)time;
        (void)x;
    }
}

// Unlike on_controller_value, this goes through apply_to_module: the event takes the feeding
// module's clock, the host is sent the new position, and the editor gets flag 1.
template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::set_normalised(float x) noexcept {
    if constexpr (!is_text<T>) {
        T v{};
        if (!value_from_normalised(x, v)) return;
        value = v;
        apply_to_module(0);
        send_value(1);
    } else {
        (void)x;
    }
}

// The template's methods are defined in this source file, so other files can link only to the
// combinations instantiated here. A new kind needs a line here and a case in
// create_dsp_patch_parameter.
template class dsp_patch_parameter<std::string, MetaData_filename>;
template class dsp_patch_parameter<short, MetaData_enum>;
template class dsp_patch_parameter<float, MetaData_float>;
template class dsp_patch_parameter<bool, MetaData_none>;
template class dsp_patch_parameter<int, MetaData_none>;

std::unique_ptr<dsp_patch_parameter_base> create_dsp_patch_parameter(int32_t class_id) {
    switch (class_id) {
    case dsp_param_text:
        return std::make_unique<dsp_patch_parameter<std::string, MetaData_filename>>();
    case dsp_param_enum:
        return std::make_unique<dsp_patch_parameter<short, MetaData_enum>>();
    case dsp_param_float:
        return std::make_unique<dsp_patch_parameter<float, MetaData_float>>();
    case dsp_param_bool:
        return std::make_unique<dsp_patch_parameter<bool, MetaData_none>>();
    case dsp_param_int:
        return std::make_unique<dsp_patch_parameter<int, MetaData_none>>();
    default:
        // The manager answers null by refusing the start. Running out of memory throws instead,
        // which the manager's on_message catches.
        return nullptr;
    }
}

} // namespace kv
