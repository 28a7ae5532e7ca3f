#include "engine/dsp_patch_parameter.h"

#include "common/enum_list.h"
#include "common/helpers.h"
#include "common/interface_object.h"
#include "engine/dsp_patch_manager.h"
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

namespace kv {

namespace {

// Room made at construction and "init", so that texts and lists of ordinary length arriving
// while the engine runs fit without allocating.
constexpr size_t text_room = 512;
constexpr size_t list_room = 128;

// The copy of a text value a kind-20 event carries; freed with the event.
class text_payload final : public ug_event_payload {
  public:
    explicit text_payload(std::string_view text) : text_(text) {}
    void release() noexcept override { delete this; }
    std::string_view text() const noexcept override { return text_; }

  private:
    std::string text_;
};

template <class T>
constexpr bool is_text = std::is_same_v<T, std::string>;

} // namespace

// --- enumeration lists ---------------------------------------------------------------------------

void dsp_enum_table::assign(std::string_view list) {
    values_.clear();
    range_ = parse_enum_range(list, low_, high_);
    if (range_) {
        count_ = static_cast<int32_t>(std::min<int64_t>(int64_t{high_} - low_ + 1, INT_MAX));
        return;
    }
    // The editor counts 1 + the commas after the first character, so an empty list counts one
    // item and a trailing comma an item without a value.
    count_ = list.empty() ? 1 : 1 + static_cast<int32_t>(std::count(list.begin() + 1, list.end(), ','));
    int32_t previous = -1;
    for (size_t pos = 0; pos < list.size();) {
        const size_t comma = list.find(',', pos);
        const size_t end = comma == std::string_view::npos ? list.size() : comma;
        const std::string_view item = list.substr(pos, end - pos);
        pos = end + 1;
        auto value = static_cast<int32_t>(static_cast<uint32_t>(previous) + 1u);
        // An "=" in first place belongs to the item's text.
        if (const size_t eq = item.find('=', 1); eq != std::string_view::npos)
            value = cstring_to_int(item.substr(eq + 1), 10);
        values_.push_back(value);
        previous = value;
    }
}

int32_t dsp_enum_table::normalised_to_value(float x) const noexcept {
    const double clamped = std::isnan(x) ? 0.0 : std::clamp(static_cast<double>(x), 0.0, 1.0);
    const int32_t index = std::min(static_cast<int32_t>(count_ * clamped), count_ - 1);
    if (range_) return static_cast<int32_t>(int64_t{low_} + index);
    return index >= 0 && static_cast<size_t>(index) < values_.size() ? values_[static_cast<size_t>(index)]
                                                                     : 0;
}

float dsp_enum_table::value_to_normalised(int32_t v) const noexcept {
    if (count_ < 2) return 0.0f;
    int64_t index = -1;
    if (range_) {
        if (v >= low_ && v <= high_) index = int64_t{v} - low_;
    } else {
        const auto it = std::find(values_.begin(), values_.end(), v);
        if (it != values_.end()) index = it - values_.begin();
    }
    if (index < 0) return 0.0f;
    return static_cast<float>(static_cast<double>(index) / (count_ - 1));
}

// --- the base ------------------------------------------------------------------------------------

void dsp_patch_parameter_base::on_message(int32_t id, my_input_stream& stream) noexcept {
    if (id == msg_ppc) {
        uint8_t flag = 0;
        if (!read_ppc(stream, flag)) return;
        apply_to_module(flag);
    } else if (id == msg_ccid) {
        int32_t code = 0;
        if (!read_controller(stream, code)) return;
        midi_controller = code;
        if (manager) manager->file_controller(this, code);
    } else if (id == msg_meta) {
        read_metadata(stream);
    }
}

void dsp_patch_parameter_base::on_init(const init_header& header, my_input_stream& stream) {
    if (!manager) return;
    KvAudioMaster& master = manager->get_master();
    master.register_target(this, header.handle);

    module_handle = header.module_handle;
    const int32_t plug_index = header.plug_index;
    midi_controller = header.controller;
    read_value(stream);
    read_metadata(stream);
    if (stream.failed()) return;
    manager->file_controller(this, midi_controller);

    auto* module = dynamic_cast<ug_base*>(master.find_target(module_handle));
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
    apply_to_module(1);
}

void dsp_patch_parameter_base::apply_to_module(int32_t flag) noexcept {
    if (!plug || plug->direction == DR_OUT || !plug->is_connected()) return;
    const connector* c = plug->connectors.front();
    ug_base* source = c->output->owner;
    // Brought into the run list first, so that its clock is current.
    source->rearm();
    queue_plug_event(source->clock);
    const float x = get_normalised();
    if (x >= 0.0f)
        if (auto* host = dynamic_cast<patch_param_host*>(c->input->owner->get_parent()))
            host->send_control_value(x, midi_controller, flag != 0);
}

void dsp_patch_parameter_base::queue_plug_event(sample_time time) noexcept {
    if (!plug || plug->direction == DR_OUT || !plug->is_connected()) return;
    UPlug* out = plug->connectors.front()->output;
    ug_base* source = out->owner;
    if (source->sleeping && (source->flags & UGF_SUSPENDED) == 0) source->rearm();
    // Never before what the feeding module has processed: it may already have run this piece.
    time = std::max(time, source->clock);
    int64_t value = 0;
    ug_event_payload* payload = nullptr;
    get_event_value(value, payload);
    ug_event* e = source->make_event(time, UET_SET_VALUE, reinterpret_cast<intptr_t>(out), 0, value);
    if (!e) {
        if (payload) payload->release();
        return;
    }
    e->payload = payload;
    source->add_event(e, true);
}

dsp_to_ui_que* dsp_patch_parameter_base::editor_queue() const noexcept {
    if (!manager) return nullptr;
    engine_host* app = manager->get_master().get_app();
    return app ? &app->editor_queue() : nullptr;
}

bool dsp_patch_parameter_base::send_value(uint8_t flag) noexcept {
    dsp_to_ui_que* queue = editor_queue();
    if (!queue) return false;
    my_msg_que_output_stream s(*queue, handle, msg_ppc);
    write_ppc(s, flag);
    return s.send();
}

bool dsp_patch_parameter_base::send_value_to_gui(const UPlug& watched) noexcept {
    dsp_to_ui_que* queue = editor_queue();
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
    if constexpr (std::is_same_v<Meta, MetaData_enum>) {
        metadata.text.reserve(text_room);
        metadata.list.reserve(list_room);
    }
}

template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::read_value(my_input_stream& stream) {
    kv::read_value(stream, value);
}

template <class T, class Meta>
bool dsp_patch_parameter<T, Meta>::read_ppc(my_input_stream& stream, uint8_t& flag) {
    return kv::read_ppc(stream, flag, value);
}

template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::write_ppc(my_output_stream& stream, uint8_t flag) const noexcept {
    kv::write_ppc(stream, flag, value);
}

template <class T, class Meta>
void dsp_patch_parameter<T, Meta>::read_metadata(my_input_stream& stream) {
    if constexpr (std::is_same_v<Meta, MetaData_float>) {
        read_range(stream, metadata.minimum, metadata.maximum);
    } else if constexpr (std::is_same_v<Meta, MetaData_enum>) {
        if (read_text(stream, metadata.text)) metadata.list.assign(metadata.text);
    } else if constexpr (std::is_same_v<Meta, MetaData_filename>) {
        read_text(stream, metadata.file_kind);
    }
}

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
    if constexpr (is_text<T>)
        payload = new (std::nothrow) text_payload(value);
    else if constexpr (std::is_same_v<T, float>)
        out = std::bit_cast<uint32_t>(value);
    else
        out = static_cast<int32_t>(value);
}

template <class T, class Meta>
float dsp_patch_parameter<T, Meta>::get_normalised() const noexcept {
    if constexpr (is_text<T>) {
        return -1.0f;
    } else if constexpr (std::is_same_v<T, short>) {
        return metadata.list.value_to_normalised(value);
    } else if constexpr (std::is_same_v<T, float>) {
        const float span = metadata.maximum - metadata.minimum;
        if (span == 0.0f || !std::isfinite(span)) return 0.0f;
        const float n = (value - metadata.minimum) / span;
        if (!(n >= 0.0f)) return 0.0f; // below 0, or NaN
        return std::min(n, 1.0f);
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? 1.0f : 0.0f;
    } else {
        return 0.0f;
    }
}

template <class T, class Meta>
bool dsp_patch_parameter<T, Meta>::value_from_normalised(float x, T& out) const noexcept {
    if constexpr (std::is_same_v<T, short>) {
        out = static_cast<short>(metadata.list.normalised_to_value(x));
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
        return nullptr;
    }
}

} // namespace kv
