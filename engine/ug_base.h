#pragma once
// The engine-side module (unit generator). It owns its engine plugs, keeps a time-ordered list
// of pending events, takes part in the scheduler's run list and processes audio through a
// current sub-process that it swaps as the stream states of its inputs change: a module whose
// inputs have gone static runs one more engine block, so that its output buffers hold the
// settled signal, and then leaves the run list until an event arrives.
//
// Threads: everything runs on the thread that runs the scheduler (or on the graph builder before
// the engine thread starts), except send_notify and on_input_text, which the editor calls on the
// GUI thread: send_notify only writes into the editor-to-engine queue. Functions marked noexcept are on the
// audio path: they never allocate, lock, wait or throw. Plug creation, connection and clone run while the
// graph is built and may allocate.

#include "common/engine_module.h"
#include "engine/ug_event.h"
#include "engine/uplug.h"
#include "engine/voice_lanes.h"
#include "protocol/codec.h"
#include "protocol/message_stream.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace kv {

class engine_container;
class editor_twin;
class dsp_patch_manager;
class CUGLookupList;
class Voice;

// Modules start on a cache line: the scheduler reads the first line of every module in every
// piece (EventProcessor), and a module's own buffer pointers follow the base.
class alignas(64) ug_base : public EventProcessor, public dsp_msg_target, public engine_module {
  public:
    // A processing routine, called with (offset into the engine block, sample count).
    using process_func = module_routine;

    ug_base() noexcept;
    ~ug_base() override;

    // --- overridable operations, in the order every engine module shares ---
    void rearm() noexcept override;
    // Runs the current sub-process over n samples (n >= 1), cut at queued event times.
    void process_block(int32_t n) noexcept override;
    // Code 1: output plugs marked as changed, and the changed sources of inputs, send their
    // static state. Others: nothing.
    void handle_internal_event(int32_t code, int32_t value) noexcept override;
    void handle_event(ug_event* e) noexcept override;
    // A new module of the same class.
    virtual std::unique_ptr<ug_base> create_new() = 0;
    // A copy for a voice: create_new, then init_clone. Rewiring belongs to the voices.
    virtual std::unique_ptr<ug_base> clone();
    virtual void suspend() noexcept;
    virtual void resume() noexcept;
    virtual void post_midi_event(sample_time time, int32_t midi, UPlug* input) noexcept;
    virtual void post_plug_event(sample_time time, connector* c, state_type state) noexcept;
    virtual void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept;
    void list_plugs(InterfaceObjectArray& plugs) override;
    // Joins the run list, binds plug buffers and queues the initial states of the inputs. Runs
    // when the engine starts, before any block; may allocate.
    virtual void open();
    virtual void close();
    // Wakes a sleeping module before it handles an editor message. Modules handle messages on
    // the audio path, so their handlers never throw. "pval" is taken here for every module;
    // other ids go to on_message.
    // "cpur" is answered before any wake: whether the module and its copies sleep is part of the
    // answer.
    void on_dsp_message(int32_t id, my_input_stream& stream) noexcept override;
    // "pval": the value the user gave plug `value.plug_index` (an input no wire feeds, or a
    // settable output) becomes a value event on the output that holds it, so it reaches the
    // module as any value does. A text comes as a snapshot with the room its storages need.
    void take_plug_value(const plug_value& value) noexcept;
    // "noti" goes to the scheduler; other ids are ignored here.
    void on_message(int32_t id, my_input_stream& stream) noexcept override;
    // Makes the storage of the audio plugs and counts audio inputs and outputs.
    virtual void count_audio_plugs();
    // Told of each plug made from a catalogue descriptor.
    virtual void on_plug_created(int32_t index, UPlug* plug);
    // GUI thread: an input is about to take a value from the document (at graph build, or when the
    // editor changes it while the engine runs), before the engine hears of it. A module that
    // derives data from the value (a curve table) prepares it here, off the audio path, and
    // publishes it as a snapshot: it never writes what the engine thread reads.
    virtual void on_input_text(UPlug& input, const std::string& text);
    // Build time, once the graph is whole: the spare buffers a text snapshot sent to this module
    // must bring so that no text storage it reaches grows on the engine thread. The base: the
    // most that a text given to one of its plugs reaches (UPlug::text_storages).
    virtual int32_t text_room() noexcept;
    // GUI thread, at graph build: the document's enumeration list of a list output, for modules
    // that choose among its items.
    virtual void on_output_list(UPlug& output, const std::string& list);
    virtual void on_program_change(int32_t channel, int32_t program) noexcept;
    // The engine-side patch manager of the nearest container up the chain that has one.
    virtual dsp_patch_manager* get_patch_manager() noexcept;
    // Whether the module may stop being run; the base: no event is queued.
    virtual bool events_empty() const noexcept;
    // Whether the module's audio outputs may take turns on blocks with other outputs
    // (engine/block_sharing.h): while it streams it writes every output sample of each piece it
    // runs and reads none it wrote before, and it calls keep_own_output_blocks in its turn before
    // it stops writing them. The base: no.
    virtual bool can_share_output_blocks() const noexcept;
    // Whether the module reads its audio inputs only at the samples of the piece it runs (or at
    // the instant of an event it handles), never samples of an earlier piece. The base: no.
    virtual bool reads_inputs_within_piece() const noexcept;
    // The routines of this class that can run for several voices' copies at once; none here.
    virtual lane_routine_table lane_routines() const noexcept { return {}; }
    // Whether the class processes its blocks with ug_base::process_block (ug_module answers for
    // its class); the base: no.
    virtual bool runs_base_block() const noexcept { return false; }
    // runs_base_block as taken when the module opened.
    bool uses_base_block() const noexcept { return runs_base_block_; }

    // The scheduler's call for a piece of n samples at offset pos into the engine block: the
    // block of a module without queued events runs here, without the virtual call.
    void run_block(int32_t pos, int32_t n) noexcept {
        if (runs_base_block_ && !has_events()) [[likely]] {
            const sample_time end = clock + n;
            (this->*routine())(pos, n);
            clock = end;
        } else {
            process_block(n);
        }
    }

    // --- polyphony (build time) ---
    // True when an input carries the voice signal on a plug that counts for polyphony.
    virtual bool has_marked_input();
    // Marks the module as lying downstream of the note source and carries the mark on through
    // every output connection, marking the inputs it reaches.
    virtual void propagate_downstream_flag();
    // Marks a downstream module as feeding a voice input and carries the mark to its sources.
    virtual void propagate_upstream_flag();
    // Drum voice marks: -1 unmarked, a voice number, 0 for a conflict.
    virtual void propagate_voice_downstream(int32_t voice_mark);
    virtual void propagate_voice_upstream(int32_t voice_mark);
    // Repeats the prototype's connections for this clone: outputs go to the clones of
    // polyphonic modules (or to the modules themselves when they are not polyphonic), inputs
    // fed by modules that are not polyphonic are fed by them too.
    virtual void clone_wiring(ug_base* prototype, CUGLookupList& lookup);
    // The voice of the module's voice number in its container; null outside a voice list.
    Voice* get_voice() const noexcept;

    // --- plugs (build time) ---
    // One plug per own descriptor, leaving out spare plugs (0x48) and GUI plugs (0x400) that
    // are not patch-stored (0x8000).
    void create_plugs_from_descriptions();
    // Appends the plug; the module owns it from then on.
    UPlug* add_plug(std::unique_ptr<UPlug> plug);
    // A plug index outside the array throws std::invalid_argument.
    UPlug* get_plug(int32_t index) const;
    // The plug at the index of the own descriptor with that name; null when none.
    UPlug* get_plug_by_name(std::string_view name);
    // The n-th plug (from 0) carrying the patch-parameter mark; null when there are fewer.
    UPlug* get_patch_parameter_plug(int32_t n) const noexcept;
    void delete_plugs();
    // Makes the storage of every plug, last first (modules that need all plugs prepared).
    void create_plug_buffers();
    engine_container* get_parent() const noexcept { return parent; }
    // The rate and block length of the engine this module runs in. Modules read them only
    // through these, never from a process-wide value, so two engines can run side by side.
    // A module not yet given to an engine reads the defaults a new engine starts with.
    float sample_rate() const noexcept;
    int32_t block_size() const noexcept;

    // --- events ---
    // Queues a call of a member function of this module (or a derived class) at time.
    template <class T>
    void post_callback_event(sample_time time, void (T::*f)() noexcept) noexcept {
        post_call(time, event_function_of(f));
    }
    void post_prog_change_event(sample_time time, int32_t value) noexcept;
    // GUI thread: has the scheduler deliver (code, value) to handle_internal_event at the
    // sample matching now (at once while the engine is not running).
    void send_notify(int32_t code, int32_t value);
    // Writes the carried value of a plug event into the destination input's storage.
    void apply_plug_value_event(const ug_event* e) noexcept;
    // What the base block does at an instant t its events fall due (at or before t): the values
    // of every plug event due first, then each due event in order. The clock does not move; a
    // module whose class runs blocks of its own (uses_base_block false) is not handed to it.
    void handle_events_due(sample_time t) noexcept;
    // The rest of a piece, n samples from the clock at offset pos into the engine block, as the
    // base block runs it (cut at queued event times): for a module whose piece the lane group
    // began. Only for a module that uses the base block.
    void continue_block(int32_t pos, int32_t n) noexcept;

    // --- editor ---
    // Sends "refr" for the document twin unless one is already waiting.
    void request_gui_refresh() noexcept;
    // Sends "mbox" with "<module name> : <text>", or the text alone for a module without a name.
    void message_box(std::string_view text, int32_t type = 0) noexcept;
    // The document twin's title, else the id of the catalogue record that made the module (its
    // voice clones keep it); empty for a module made by neither.
    std::string_view get_name() const noexcept;
    // Build time (GUI thread): links the module to its document twin, the link the graph is built
    // through; null for modules the engine adds itself. Not owned. The engine thread never
    // reads the link: it reads only the twin's title and refresh flag, taken here.
    void set_editor_module(editor_twin* twin) noexcept;
    editor_twin* get_editor_module() const noexcept { return editor_module_; }
    // GUI thread, engine stopped: the document module has gone, so no refresh is asked for.
    void forget_document_module() noexcept;

    // --- shared output blocks (engine/block_sharing.h), in the module's turn ---
    // Streaming from now on: the outputs move onto their lent blocks.
    void use_shared_output_blocks() noexcept;
    // About to settle or sleep: the outputs move back onto their own blocks, which keep the
    // values the modules reading them see from then on.
    void keep_own_output_blocks() noexcept;

    // --- settling ---
    void set_polyphonic(bool on) noexcept;
    void restart_static_fill() noexcept;
    // The routine installed. Blocks call it through this copy: called in place, the field of the
    // base made the compiler warn of a temporary it could not see set.
    process_func routine() const noexcept { return sub_process; }
    // Installs a processing routine of this module's class.
    template <class T>
    void set_sub_process(void (T::*f)(int32_t, int32_t) noexcept) noexcept {
        sub_process = static_cast<process_func>(f);
    }
    // Renders nothing; leaves the run list when nothing is queued and the module may stop.
    void sub_process_idle(int32_t pos, int32_t count) noexcept;
    // Renders nothing and never leaves the run list (a new module's routine).
    void sub_process_nothing(int32_t pos, int32_t count) noexcept;
    // Leaves the run list when nothing is queued, without asking events_empty.
    void suspend_if_idle() noexcept;
    // After the outputs went static: one more sample of the current routine, then the last
    // output samples repeated for one engine block, then idle.
    void switch_to_static_fill() noexcept;
    void sub_process_static_first(int32_t pos, int32_t count) noexcept;
    void sub_process_static_fill(int32_t pos, int32_t count) noexcept;

    // --- fields (the routine, the lane group and what makes a turn plain, which the scheduler
    // reads of every module, lie in the first cache line with the base's) ---
    // Voice number of a clone; the voice mark while polyphony is worked out; -1 initially.
    int32_t voice = -1;
    std::vector<std::unique_ptr<UPlug>> plugs;  // index = plug number
    engine_container* parent = nullptr;         // not owned; null for the top container
    engine_container* program_domain = nullptr; // not owned
    // Clones made from this module, newest first; in a clone, the next clone of the prototype.
    ug_base* clones = nullptr; // not owned (the voices own clones)
    // Samples still to process after the inputs went static before the module may go idle.
    int32_t static_fill_count = 0;
    int32_t audio_inputs = 0;
    int32_t audio_outputs = 0;

  protected:
    // Copies this module's links and plugs into a fresh clone.
    void init_clone(ug_base& clone);

  private:
    void post_call(sample_time time, event_function f) noexcept;
    // "cpur": sends the editor, with the serial it asked with, the ticks this module and its voice
    // copies spent since the last answer, setting each counter back to 0, and their states. A full
    // queue drops the answer; the editor asks again at the next metering window.
    void answer_cpu_report(int32_t serial) noexcept;
    // process_block when events are queued: the routine runs in pieces cut at their times.
    [[gnu::noinline]] void process_block_with_events(int32_t pos, int32_t n) noexcept;

    // The routine switch_to_static_fill keeps for its first sample.
    process_func kept_sub_process_ = nullptr;
    editor_twin* editor_module_ = nullptr;
    // Taken from the twin by set_editor_module.
    const std::string* twin_title_ = nullptr;           // owned by the link; null: no twin
    std::atomic<bool>* twin_refresh_pending_ = nullptr; // null: no twin or no document module
};

namespace detail {
template <class Routine>
struct routine_owner;
template <class C>
struct routine_owner<void (C::*)(int32_t, int32_t) noexcept> {
    using type = C;
};
} // namespace detail

// Routine, a member routine of a module class, made a plain function for routine_slot::install:
// the member call is made here, where the routine is known, and usually comes in line.
template <auto Routine>
void plain_routine_of(ug_base* module, int32_t pos, int32_t count) noexcept {
    using owner = typename detail::routine_owner<decltype(Routine)>::type;
    (static_cast<owner*>(module)->*Routine)(pos, count);
}

// Appends the descriptor of plug number `index` of a module's plug enum (the other arguments as
// InterfaceObject's). A list out of step with its enum throws std::logic_error naming the plug;
// the catalogue lists every module type's plugs when the program starts.
template <class... Args>
InterfaceObject& list_plug(InterfaceObjectArray& plugs, int32_t index, Args&&... args) {
    const auto position = static_cast<int32_t>(plugs.size());
    InterfaceObject& added = plugs.emplace_back(std::forward<Args>(args)...);
    if (position != index)
        throw std::logic_error("plug \"" + added.get_name() + "\" is numbered " + std::to_string(index) +
                               " but listed at " + std::to_string(position));
    return added;
}

// The base of every engine module class: `class ug_x final : public ug_module<ug_x>`, or
// `ug_module<ug_x, ug_shared>` below a shared base class. It makes the new module of the same class
// that voices clone from, and gives the catalogue its engine factory, so a module type is its class,
// its plug list and its catalogue row. A class that overrides create_new itself (to carry data a
// copy needs) still derives from it for the factory.
template <class Self, class Base = ug_base>
class ug_module : public Base {
  public:
    using module_class = Self;
    using Base::Base;
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<Self>(); }
    // Asked when the module opens. A class derived from Self without naming itself here may have
    // a block loop of its own: for its modules the answer is no.
    bool runs_base_block() const noexcept override {
        return std::is_same_v<decltype(&Self::process_block), void (ug_base::*)(int32_t) noexcept> &&
               typeid(*this) == typeid(Self);
    }
    // The catalogue's engine factory of the module type.
    static std::unique_ptr<engine_module> create() { return std::make_unique<Self>(); }
};

// True for a class that names itself in ug_module. A class derived from another module's class
// without doing so inherits its base's create and would register the base in its place.
template <class T>
inline constexpr bool is_own_module_class_v = std::is_same_v<typename T::module_class, T>;

// The catalogue's engine factory of module class T; a class that does not name itself in ug_module
// is refused when the registration row is compiled.
template <class T>
constexpr std::unique_ptr<engine_module> (*engine_factory())() {
    static_assert(is_own_module_class_v<T>, "a module class derives from ug_module<itself>");
    return &T::create;
}

} // namespace kv
