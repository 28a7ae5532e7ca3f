#pragma once
// Engine plugs, their connections, the sample blocks audio flows through, and the MIDI ring
// through which another thread hands MIDI to the engine.
//
// Threads: plugs, connectors and sample blocks belong to the thread that runs the scheduler (or
// to the graph builder before the engine thread starts). Connecting, disconnecting, making
// storage and set_default_from_text run while the graph is built or from the editor's side and
// may allocate; transmit_state, transmit_midi and the sample accessors are on the audio path and
// never allocate. UMidiBuffer has one writer thread and one reader thread.
//
// Texts: a text storage is made with room for text_reserve bytes when the plug is made. A text
// the editor sends later arrives as a snapshot (protocol/value_snapshot.h) that carries spare
// buffers of its length; copy_text swaps one into a storage too small for it, so no text storage
// grows on the engine thread. The engine's references to a snapshot are counted on the thread
// that runs the scheduler (hold_snapshot / drop_snapshot); the last one sends it back to the
// editor, or, while no engine thread runs (the graph being built or torn down on the GUI
// thread), deletes it through the store at once.

#include "common/plug_value_type.h"
#include "engine/ug_event.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class InterfaceObject;
class BaseInputArray;
class KvAudioMaster;
class value_snapshot;

// Room every text storage has from the start.
inline constexpr size_t text_reserve = 256;

// Ties a snapshot that has just come from the editor to the engine it came to; its first
// reference follows. Nothing when it was tied before.
void bind_snapshot(value_snapshot& snapshot, KvAudioMaster& master) noexcept;
void hold_snapshot(value_snapshot* snapshot) noexcept;
// One reference fewer; the last one returns the snapshot (see the top of this file).
void drop_snapshot(value_snapshot* snapshot) noexcept;
// A snapshot that came from the editor and that nothing here takes: back to the editor.
void return_snapshot(value_snapshot* snapshot) noexcept;
// The payload of a text value event: one more reference, dropped when the event is freed.
ug_event_payload* snapshot_payload(value_snapshot& snapshot) noexcept;
// The snapshot behind a payload snapshot_payload made; null for any other payload.
value_snapshot* snapshot_of(ug_event_payload* payload) noexcept;
// Puts text into a text storage. A storage too small takes a spare buffer of `source` (the
// snapshot the text came from, or null) first; only when there is none does it grow.
void copy_text(std::string& storage, std::string_view text, value_snapshot* source) noexcept;
// A text output of the input's module that shows the input's own storage, and so hands on
// whatever text the input takes; null when there is none.
UPlug* forwarding_output(const UPlug& input) noexcept;
// Calls f with the storage of every text input `output` feeds, and, where such an input's module
// hands it on (forwarding_output), of every input that output feeds in turn. Never allocates.
template <class F>
void visit_fed_text_storages(const UPlug& output, F&& f, int32_t depth = 0);
// The text storages a text put out on `output` reaches: its own and those of
// visit_fed_text_storages. Build time.
int32_t text_storages_from(const UPlug& output) noexcept;
// After a text input took its source's text: the module's outputs that show the input's storage
// hold the source's snapshot too, so that the inputs they feed take room from it.
void hand_on_text_snapshot(UPlug& input) noexcept;
// Sends the "free" messages that waited for room in the engine-to-editor queue; asks for
// another try at the next span while some still wait. For the engine host's engine callback.
void return_retired_snapshots(KvAudioMaster& master) noexcept;

// Stream state of a plug.
enum state_type : int32_t { ST_STOP = 0, ST_STATIC = 1, ST_RUN = 2 };

// Plug flags (UPlug::flags).
enum : uint32_t {
    PF_POLYPHONY_COUNTS = 0x2,
    PF_VOICE_SIGNAL = 0x4,
    PF_MULTI_INPUT = 0x10,
    PF_VALUE_CHANGED = 0x20,
    PF_OWNS_STORAGE = 0x40,
    PF_PATCH_PARAMETER = 0x80,
};

// One engine block of its engine (ug_base::block_size) of 32-bit float samples, 16-byte aligned, with 32
// bytes of slack past the block for vector code that reads a little beyond its end.
class USampBlock {
  public:
    // length: the engine's block size in samples (below 0 counts as 0).
    explicit USampBlock(int32_t length);
    ~USampBlock();
    USampBlock(const USampBlock&) = delete;
    USampBlock& operator=(const USampBlock&) = delete;

    float get(int32_t i) const noexcept { return samples_[i]; }
    float* samples() noexcept { return samples_; }
    const float* samples() const noexcept { return samples_; }
    // Block length in samples at construction.
    int32_t length() const noexcept { return length_; }
    // Writes value into count samples from start; the range is clipped to the block.
    void fill_range(int32_t start, int32_t count, float value) noexcept;
    void fill(float value) noexcept { fill_range(0, length_, value); }

  private:
    float* samples_ = nullptr;
    int32_t length_ = 0;
};

// MIDI cell of an output: the output plug itself once it is connected.
struct midi_output {
    UPlug* plug = nullptr;
};

// MIDI record of an input: the input plug (set at connection) and the listening channel 0..15,
// -1 for all.
struct midi_input {
    UPlug* plug = nullptr;
    int16_t channel = -1;
};

// A connection from an output plug to an input plug. Made and freed only through connect and
// destroy; constructing registers it with both plugs.
class connector {
  public:
    static connector* connect(UPlug* output, UPlug* input);
    // Takes the connector out of both plugs, then frees it.
    static void destroy(connector* c);
    void disconnect();

    UPlug* output;
    UPlug* input;

  private:
    connector(UPlug* out, UPlug* in);
};

class UPlug {
  public:
    // Takes buffer member and initial storage from the descriptor's two addresses.
    UPlug(ug_base* owner, const InterfaceObject& descriptor);
    UPlug(ug_base* owner, int32_t direction, int32_t datatype);
    // Direction, data type and flags of the prototype (voice clones).
    UPlug(ug_base* owner, const UPlug& prototype);
    ~UPlug();
    UPlug(const UPlug&) = delete;
    UPlug& operator=(const UPlug&) = delete;

    // Makes the plug's value storage by data type; set storage of non-audio plugs stays.
    void allocate_value_storage();

    // An output's block in use (its own, or the one lent to it), an input's connected block;
    // null for a multi-input plug.
    USampBlock* get_sample_block() const noexcept;
    // An audio output moves onto the block lent to it (engine/block_sharing.h), or back onto its
    // own, with the samples it holds; its module's buffer member and every input it feeds follow.
    // Nothing when the output has no lent block or is on the one asked for.
    void use_lent_block() noexcept;
    void use_own_block() noexcept;
    bool on_lent_block() const noexcept { return lent_block && block_in_use_ == lent_block; }
    float* get_sample_buffer() const noexcept;
    // The sample at the owner's block position.
    float get_current_sample() const noexcept;

    bool is_connected() const noexcept { return !connectors.empty(); }
    // Position in the owner's plug array; a plug missing there throws std::invalid_argument.
    int32_t get_index() const;
    bool is_live() const noexcept;
    bool is_multi_input() const noexcept { return (flags & PF_MULTI_INPUT) != 0; }
    UPlug* get_partner() const noexcept { return partner; }

    // Sends a stream state to every connected input as a plug event.
    void transmit_state(sample_time time, state_type new_state) noexcept;
    // Posts a MIDI event to every connected input listening to the word's channel.
    static void transmit_midi(const midi_output& cell, sample_time time, int32_t midi) noexcept;

    void remove_connector(connector* c) noexcept;
    void disconnect_all();
    void reroute_to_proxy();
    // The last plug of this plug's proxy chain (this plug when it has no proxy).
    UPlug* end_of_proxy_chain() noexcept;

    // The snapshot whose text the storage took last (one reference held); see copy_text.
    void hold_text_snapshot(value_snapshot* snapshot) noexcept;
    value_snapshot* get_text_snapshot() const noexcept { return text_snapshot_; }

    // Parses text into the storage by data type (audio: volts, 10 V = 1.0).
    void set_value_from_text(const std::string& text);
    // The editor gives this plug a value while no engine thread runs (the graph being built, or
    // a module driven by a test); see the .cpp for where it goes. A running engine takes the
    // value in "pval" instead (ug_base::take_plug_value), and the editor first calls
    // prepare_text on the GUI thread.
    void set_default_from_text(const std::string& text);
    // GUI thread: tells the modules a value given to this plug reaches (through container walls)
    // of the text it is about to take (ug_base::on_input_text).
    void prepare_text(const std::string& text);
    // The output that holds the value the editor gives this plug: the output feeding an input
    // (through container walls to the plug inside), or a settable audio output itself. Null for
    // an input no wire feeds and for any other output.
    UPlug* value_holder() noexcept;
    // The text storages a text given to this plug reaches: its holder and every input the
    // holder feeds. 0 when it has no holder. Build time.
    int32_t text_storages() noexcept;

    // Typed views of the storage; only for plugs of the matching data type.
    int16_t& value_enum() const noexcept { return *static_cast<int16_t*>(storage); }
    std::string& value_text() const noexcept { return *static_cast<std::string*>(storage); }
    double& value_double() const noexcept { return *static_cast<double*>(storage); }
    bool& value_bool() const noexcept { return *static_cast<bool*>(storage); }
    float& value_float() const noexcept { return *static_cast<float*>(storage); }
    int32_t& value_int() const noexcept { return *static_cast<int32_t*>(storage); }
    midi_output* value_midi_output() const noexcept { return static_cast<midi_output*>(storage); }
    midi_input* value_midi_input() const noexcept { return static_cast<midi_input*>(storage); }
    BaseInputArray* input_array() const noexcept { return static_cast<BaseInputArray*>(storage); }
    // The storage as the value type T that visit_plug_value_type gives for the data type.
    template <class T>
    T& value() const noexcept {
        return *static_cast<T*>(storage);
    }

    ug_base* owner;                  // not owned
    void* storage = nullptr;         // owned when flags has PF_OWNS_STORAGE
    float** buffer_member = nullptr; // the owner's member that receives the samples at open
    int32_t direction;
    int32_t datatype;
    UPlug* partner = nullptr; // across a container wall; not owned
    uint32_t flags = 0;
    UPlug* proxy = nullptr;             // connections aimed here go to the end of the proxy chain
    std::vector<connector*> connectors; // owned
    state_type state = ST_STOP;
    // Time of the last ST_STATIC transmission; -1 when none since another state went out.
    sample_time static_time = -1;
    // Position in the owner's plug array, kept by ug_base::add_plug; -1 when not added.
    int32_t index = -1;
    // An audio output's block shared with other outputs, lent while the engine runs; not owned.
    USampBlock* lent_block = nullptr;

  private:
    void free_storage() noexcept;
    void move_to_block(USampBlock* block) noexcept;

    // An audio output's block other than its own storage while it runs on one; else null.
    USampBlock* block_in_use_ = nullptr;

    alignas(8) std::byte own_cell_[8] = {};
    value_snapshot* text_snapshot_ = nullptr;
};

// Follows proxy chains, joins output to input (through an adder when a single input gets its
// second wire) and copies the output's value into the input. Build time only.
void connect_plugs(UPlug* output, UPlug* input);

// Storage of a multi-input plug: one state per connected wire, keyed by the wire's source.
// Connecting and disconnecting (build time) add and remove elements.
class BaseInputArray {
  public:
    virtual ~BaseInputArray() = default;
    // The source plug's storage of element index.
    virtual const void* get_key(int32_t index) const noexcept = 0;
    virtual void remove_input(connector* c) = 0;
    virtual void add_input(UPlug* source) = 0;

    // Every element whose key is the source plug's storage takes the value.
    void set_value_for_plug(const UPlug* source, state_type value) noexcept;
    void set_state(size_t index, state_type value) noexcept {
        running_ += static_cast<int32_t>(value == ST_RUN) - static_cast<int32_t>(states_[index] == ST_RUN);
        states_[index] = value;
    }
    state_type state(size_t index) const noexcept { return states_[index]; }
    size_t size() const noexcept { return states_.size(); }
    // Whether an element streams. A voice's watcher asks at every report of one of its wires: the
    // count kept as the states change answers at once, however many wires the voice has.
    bool any_running() const noexcept { return running_ > 0; }
    void append_state() {
        states_.push_back(ST_STOP);
        by_key_.clear();
    }
    void erase_state(size_t index) {
        set_state(index, ST_STOP);
        states_.erase(states_.begin() + static_cast<std::ptrdiff_t>(index));
        by_key_.clear();
    }
    // Sorts the elements by key, so that a wire's report finds its elements without a walk over
    // all of them: with thousands of wires starting at once the walks added up to the square of
    // their number. Build time, once the wires are made; any later change of the wires drops the
    // order until this is called again, and the lookups walk meanwhile.
    void index_keys();
    // Calls f(index) for every element whose key is `key`, in ascending order of index.
    template <class F>
    void for_each_element_of(const void* key, F&& f) const noexcept {
        if (by_key_.size() != states_.size()) {
            for (size_t i = 0; i < states_.size(); ++i)
                if (get_key(static_cast<int32_t>(i)) == key) f(i);
            return;
        }
        auto it = std::lower_bound(by_key_.begin(), by_key_.end(), key, [](const keyed& k, const void* want) {
            return std::less<>{}(k.key, want);
        });
        for (; it != by_key_.end() && it->key == key; ++it) f(it->index);
    }

  private:
    struct keyed {
        const void* key;
        size_t index;
    };
    std::vector<state_type> states_;
    int32_t running_ = 0;       // elements of states_ at ST_RUN
    std::vector<keyed> by_key_; // by key, then index; empty when out of date
};

// A MIDI message stamped in engine samples.
struct midi_event {
    sample_time time = 0;
    int32_t spare = 0;
    int32_t midi = 0;
};

// The ring of MIDI events written on the MIDI input thread and read on the engine thread. When
// it is full the newest event is dropped and counted: the reader never loses what it has not
// read yet. It holds Size - 1 events.
template <int32_t Size>
class basic_midi_buffer {
  public:
    static constexpr int32_t size = Size;

    // Writer thread. Returns 1 when the write position wrapped to 0, else 0; a full ring keeps
    // what it holds, drops e and returns 0.
    int32_t push(const midi_event& e) noexcept {
        const int32_t w = write_.load(std::memory_order_relaxed);
        const int32_t next = (w + 1) % size;
        if (next == read_.load(std::memory_order_acquire)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
        events_[static_cast<size_t>(w)] = e;
        write_.store(next, std::memory_order_release);
        return next == 0 ? 1 : 0;
    }
    // Reader thread. The event at the read position, all zero when the ring is empty.
    midi_event peek() const noexcept {
        const int32_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return {};
        return events_[static_cast<size_t>(r)];
    }
    // Like peek, and moves past the event when there was one.
    midi_event pop() noexcept {
        const int32_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return {};
        const midi_event e = events_[static_cast<size_t>(r)];
        read_.store((r + 1) % size, std::memory_order_release);
        return e;
    }
    bool empty() const noexcept {
        return read_.load(std::memory_order_relaxed) == write_.load(std::memory_order_acquire);
    }
    // Any thread.
    int64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

  private:
    std::array<midi_event, size> events_{};
    std::atomic<int32_t> read_{0};
    std::atomic<int32_t> write_{0};
    std::atomic<int64_t> dropped_{0};
};

using UMidiBuffer = basic_midi_buffer<400>;

// What value_ramp (signal_utils.h) needs of the plug it drives.
void ramp_transmit_state(UPlug& plug, int64_t time, int32_t state) noexcept;
int64_t ramp_block_start(const UPlug& plug) noexcept;
int32_t ramp_block_size(const UPlug& plug) noexcept;

template <class F>
void visit_fed_text_storages(const UPlug& output, F&& f, int32_t depth) {
    for (const connector* c : output.connectors) {
        UPlug* in = c->input;
        if (!in->storage || in->datatype != DT_TEXT) continue;
        f(in->value_text());
        // A graph has no circles; the bound only keeps a faulty one from looping.
        if (const UPlug* on = forwarding_output(*in); on != nullptr && depth < 64)
            visit_fed_text_storages(*on, f, depth + 1);
    }
}

} // namespace kv
