#pragma once
// The engine twins of the editor's patch parameters. Each one is made from the "init" message its
// editor parameter sends while the engine graph is built, knows the engine plug it drives, and
// keeps the parameter's current value, MIDI controller and metadata:
// - bound to an input, every new value becomes a value event (kind 20) on the output that feeds
//   that input (the container's parameter setter gives an unwired one a hidden output), and is
//   offered to the container's MIDI automation output;
// - bound to an output, the container's parameter watcher reports each state change of that
//   output back to the editor ("ppc" with flag 0).
//
// Messages (after the frame's handle and id):
//   editor -> engine "ppc"   byte flag (0 an edit, 1 a patch change), value
//   editor -> engine "ptxt"  text parameters: byte flag, the address of a text snapshot
//   editor -> engine "CCID"  int32 packed controller code
//   editor -> engine "meta"  enumeration: the list text; other kinds take nothing
//   editor -> engine "plst"  enumeration: the address of a list snapshot (text and values)
//   engine -> editor "ppc"   byte flag (0 a value made in the engine, 1 one set through
//                            set_normalised), value
// Values: enumeration int16, bool one byte 0 or 1, float float32, int int32, text the queue's
// text form; all little-endian.
//
// Threads: made and given their "init" on the thread that builds the graph; afterwards every
// operation runs on the thread that runs the scheduler, where nothing allocates. A text value
// and a list reach a running engine as snapshots the editor built (protocol/value_snapshot.h):
// the parameter adopts the newest (holding one reference), a value event carries it by
// reference, and the last reference returns it to the editor (engine/uplug.h). The text "ppc"
// and the list "meta" are still read: while the graph is built they are turned into snapshots
// there; a running engine refuses a text "ppc" and a list "meta" (their text could outgrow the
// room made for it).

#include "engine/ug_event.h"
#include "protocol/message_stream.h"
#include "protocol/value_snapshot.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kv {

class UPlug;
class ug_base;
class KvAudioMaster;
class dsp_patch_parameter_base;
struct init_header;
// Metadata kinds of the document's variables; here they only name the five instances.
class MetaData_none;
class MetaData_float;
class MetaData_enum;
class MetaData_filename;

// Engine class ids of the five instances, as the editor's "init" carries them.
enum : int32_t {
    dsp_param_text = 20,
    dsp_param_enum = 21,
    dsp_param_float = 22,
    dsp_param_bool = 23,
    dsp_param_int = 24,
};

// A new parameter of that class id; null for an id with no type.
std::unique_ptr<dsp_patch_parameter_base> create_dsp_patch_parameter(int32_t class_id);

// The container's parameter watcher as the parameters see it (the control modules' watcher
// implements it). Build time.
class patch_param_watcher {
  public:
    // Adds an input tied to p, wired from p's bound output; each state report on that input has
    // p send the value to the editor (send_value_to_gui).
    virtual void add_parameter_plug(dsp_patch_parameter_base& p) = 0;

  protected:
    ~patch_param_watcher() = default;
};

// What a parameter needs of the engine container holding its module, besides engine_container.
class patch_param_host {
  public:
    // The container's parameter watcher, made on first use. Build time.
    virtual ug_base* get_patch_param_watcher() = 0;
    // Hands a value (0 to 1) to the container's MIDI automation output, which sends it as the
    // controller of the packed code; nothing without one. Engine thread.
    virtual void send_control_value(float x, int32_t code, bool patch_change) noexcept = 0;

  protected:
    ~patch_param_host() = default;
};

// The patch manager that owns the parameters, as they see it (dsp_patch_manager is the one).
class patch_param_owner {
  public:
    KvAudioMaster& get_master() const noexcept { return *master_; }
    // Takes p out of the controller filing (and out of a pending learn), then files it under a
    // code >= 0, makes it the learning parameter for -2, or leaves it unfiled.
    virtual void file_controller(dsp_patch_parameter_base* p, int32_t code) noexcept = 0;

  protected:
    explicit patch_param_owner(KvAudioMaster& master) noexcept : master_(&master) {}
    ~patch_param_owner() = default;

  private:
    KvAudioMaster* master_; // not owned
};

// The parsed values of an enumeration list.
using dsp_enum_table = enum_value_table;

class dsp_patch_parameter_base : public dsp_msg_target {
  public:
    dsp_patch_parameter_base() = default;
    ~dsp_patch_parameter_base() override = default;

    // "ppc", "CCID" and "meta" from the editor twin; other ids are ignored.
    void on_message(int32_t id, my_input_stream& stream) noexcept override;
    // A MIDI controller value x in 0..1 at a sample time.
    virtual void on_controller_value(sample_time time, float x) noexcept = 0;
    // Takes the "init" header, reads the value and metadata after it and binds the parameter
    // (build time).
    virtual void on_init(const init_header& header, my_input_stream& stream);
    virtual void read_value(my_input_stream& stream) = 0;
    virtual void read_metadata(my_input_stream& stream) = 0;
    // The "ppc" payload of the parameter's own value; the reader takes the value only whole.
    virtual bool read_ppc(my_input_stream& stream, uint8_t& flag) = 0;
    virtual void write_ppc(my_output_stream& stream, uint8_t flag) const noexcept = 0;
    // "ppc" with flag 0 and the value the watcher's plug holds, in the parameter's width; false
    // when the plug holds none of this kind (nothing written).
    virtual bool write_watched_ppc(my_output_stream& stream, const UPlug& watched) const noexcept = 0;
    // The value of a kind-20 event: `value` by the plug's data type, a text's copy as payload.
    virtual void get_event_value(int64_t& value, ug_event_payload*& payload) const noexcept = 0;
    // 0..1; an int parameter answers 0, a text parameter -1 (it takes no part in automation).
    virtual float get_normalised() const noexcept = 0;
    // Sets the value from 0..1, applies it to the module and tells the editor with flag 1.
    virtual void set_normalised(float x) noexcept = 0;
    // A text value / an enumeration list from a snapshot, which the parameter then holds (the
    // snapshot is tied to this engine already). False for a kind that takes none.
    virtual bool take_text(value_snapshot* /*snapshot*/) noexcept { return false; }
    virtual bool take_list(value_snapshot* /*snapshot*/) noexcept { return false; }
    // Tells the editor's store how many text storages a value of this parameter reaches (the
    // spare buffers each text snapshot must bring). Graph build time, once the wiring is final.
    virtual void publish_room() {}

    // The value to the plug's module (flag 1 for a patch change): a value event on the output
    // feeding the bound input, and the automation output's controller. Nothing for an output
    // or an unwired input.
    void apply_to_module(int32_t flag) noexcept;
    // A value event at time on the output feeding the bound input.
    void queue_plug_event(sample_time time) noexcept;
    // "ppc" with the flag and the parameter's own value.
    bool send_value(uint8_t flag) noexcept;
    // "ppc" with flag 0 and the value the watcher's plug holds.
    bool send_value_to_gui(const UPlug& watched) noexcept;

    int32_t get_midi_controller() const noexcept { return midi_controller; }
    UPlug* get_plug() const noexcept { return plug; }

    int32_t module_handle = 0;
    UPlug* plug = nullptr;                // the bound plug; not owned
    patch_param_owner* manager = nullptr; // owner
    // Packed MIDI controller: -1 none, -2 learn, 0x2000000 + controller, 0x3000000 + RPN,
    // 0x4000000 + NRPN.
    int32_t midi_controller = -1;

  protected:
    // The value just read ("init" or "ppc") before it goes to the module.
    virtual void prepare_value() noexcept {}
    // The store of the snapshots sent to this engine; null without a manager.
    snapshot_store* snapshots() const noexcept;
    // Ties a snapshot that came in a message to this engine; null for a null address.
    value_snapshot* receive_snapshot(intptr_t address) const noexcept;

  private:
    // The frame toward the editor twin; null without a scheduler or host.
    dsp_to_ui_que* queue_to_editor() const noexcept;
};

template <class Meta>
struct dsp_param_metadata {};
template <>
struct dsp_param_metadata<MetaData_float> {
    float minimum = 0.0f;
    float maximum = 10.0f;
};
template <>
struct dsp_param_metadata<MetaData_enum> {
    dsp_enum_table list;
    std::string text; // room for reading a list without allocating
    // The list last taken as a snapshot (one reference held); null while `list` is the one.
    value_snapshot* snapshot = nullptr;
    const dsp_enum_table& table() const noexcept { return snapshot ? snapshot->list() : list; }
};
template <>
struct dsp_param_metadata<MetaData_filename> {
    std::string file_kind;
};

// The five instances: <std::string, MetaData_filename>, <short, MetaData_enum>,
// <float, MetaData_float>, <bool, MetaData_none>, <int, MetaData_none>.
template <class T, class Meta>
class dsp_patch_parameter final : public dsp_patch_parameter_base {
  public:
    dsp_patch_parameter();
    ~dsp_patch_parameter() override;
    dsp_patch_parameter(const dsp_patch_parameter&) = delete;
    dsp_patch_parameter& operator=(const dsp_patch_parameter&) = delete;

    void on_controller_value(sample_time time, float x) noexcept override;
    void read_value(my_input_stream& stream) override;
    void read_metadata(my_input_stream& stream) override;
    bool read_ppc(my_input_stream& stream, uint8_t& flag) override;
    void write_ppc(my_output_stream& stream, uint8_t flag) const noexcept override;
    bool write_watched_ppc(my_output_stream& stream, const UPlug& watched) const noexcept override;
    void get_event_value(int64_t& value, ug_event_payload*& payload) const noexcept override;
    float get_normalised() const noexcept override;
    void set_normalised(float x) noexcept override;
    bool take_text(value_snapshot* snapshot) noexcept override;
    bool take_list(value_snapshot* snapshot) noexcept override;
    void publish_room() override;

    // A text parameter's value lives in its snapshot once it has one; `value` is what "init" or
    // a "ppc" read.
    const T& get_value() const noexcept {
        if constexpr (std::is_same_v<T, std::string>) {
            if (text_snapshot_) return text_snapshot_->text();
        }
        return value;
    }
    value_snapshot* get_text_snapshot() const noexcept { return text_snapshot_; }

    dsp_param_metadata<Meta> metadata;
    T value{};

  private:
    // The value x stands for; false when it gives nothing new (no change of an enumeration or
    // bool, or a kind that takes no controllers).
    bool value_from_normalised(float x, T& out) const noexcept;
    // Text: what `value` holds now, as a snapshot of its own (the graph being built), or written
    // straight into the feeding output (a running engine, which must not allocate one).
    void prepare_value() noexcept override;
    // Text storages a value reaches: the feeding output and every input it feeds.
    int32_t text_storages() const noexcept;

    value_snapshot* text_snapshot_ = nullptr; // one reference held
    // Where a running engine reads a text or a list before it takes it (room made with the
    // parameter), so that one refused leaves the value as it was.
    std::string text_in_;
};

extern template class dsp_patch_parameter<std::string, MetaData_filename>;
extern template class dsp_patch_parameter<short, MetaData_enum>;
extern template class dsp_patch_parameter<float, MetaData_float>;
extern template class dsp_patch_parameter<bool, MetaData_none>;
extern template class dsp_patch_parameter<int, MetaData_none>;

} // namespace kv
