#pragma once
// The engine side of a container: a module that holds other engine modules in voices, opens and
// closes them, orders the whole graph for processing, refuses feedback paths, sums polyphonic
// signals where they meet modules that are not polyphonic, takes its own I/O plugs out of the
// signal path once the graph is built, and routes MIDI controller values to the panel controls
// it holds. ug_io_mod is the module behind a container's I/O plugs.
//
// The document side builds the graph: it makes the engine modules, adds them (add_module),
// connects their plugs and then finishes the top container with bypass_io_plugs, sort_modules and
// create_voices, each of which reaches the nested containers itself.
//
// Threads: building runs on the editor thread before the engine thread starts; it allocates and
// throws KvException (code 1: a feedback path, code 2: nested note sources) or
// std::invalid_argument for a broken graph. Event handling, controller dispatch and automation
// run on the engine thread and never allocate.

#include "engine/dsp_patch_parameter.h"
#include "engine/engine_interfaces.h"
#include "engine/engine_services.h"
#include "engine/ug_base.h"
#include "engine/voice.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace kv {

// What the container needs of a panel-control module (the control base implements it).
class controller_client {
  public:
    virtual ~controller_client() = default;
    // Its MIDI controller number: negative for none, 99 for NRPN, 101 for RPN.
    virtual int32_t get_midi_controller() const noexcept = 0;
    // Its RPN or NRPN number.
    virtual int32_t get_midi_parameter_number() const noexcept = 0;
    // Its current value, normalised 0 to 1.
    virtual float get_normalised_value() const noexcept = 0;
};

// What the container needs of its MIDI automation output module.
class automation_sink {
  public:
    virtual ~automation_sink() = default;
    // value_bits: the normalised value's float bits.
    virtual void send_controller(sample_time time, int32_t controller, int32_t parameter_number,
                                 int32_t value_bits) noexcept = 0;
    // A patch parameter's value (0 to 1) as the controller of its packed code.
    virtual void send_control_value(float x, int32_t code, bool patch_change) noexcept = 0;
};

// The engine-side patch manager, owned by its container and destroyed through the function given
// with it (its class lives with the patch parameters).
using patch_manager_ptr = std::unique_ptr<dsp_patch_manager, void (*)(dsp_patch_manager*)>;

// The events the graph under root may hold at once, for the event pool (see the .cpp for the
// count). Build time, once every voice exists.
int32_t event_room(const ug_base& root) noexcept;

class ug_io_mod : public ug_module<ug_io_mod> {
  public:
    ug_io_mod();
    void list_plugs(InterfaceObjectArray& plugs) override;
};

class ug_container : public VoiceList,
                     public ug_module<ug_container>,
                     public engine_container,
                     public patch_param_host {
  public:
    ug_container();
    ~ug_container() override;

    void list_plugs(InterfaceObjectArray& plugs) override;

    // --- building ---
    // Takes the module into the last voice and makes this container its parent. A note source
    // in a container nested in one that holds a note source (either way round) throws
    // KvException code 2 naming the outer container.
    ug_base* add_module(std::unique_ptr<ug_base> module);
    ug_base* add_module_to_voice(int32_t voice, std::unique_ptr<ug_base> module);
    // Sub-containers first; then polyphony, and this container's plugs leave the signal path.
    void bypass_io_plugs();
    // Orders every module of this container and its sub-containers; throws KvException code 1
    // on a feedback path.
    void sort_modules();
    // Puts an adder between a polyphonic module's outputs and the single inputs of modules that
    // are not polyphonic, so that every voice feeds the adder.
    void insert_voice_adders(ug_base* module) override;

    // engine_container
    ug_base* create_adder(int32_t datatype) override;
    ug_base* get_patch_param_setter() override;
    ug_base* get_patch_param_watcher() override;
    // Nothing without a MIDI automation output module.
    void send_control_value(float x, int32_t code, bool patch_change) noexcept override;
    ug_base* get_io_mod() override;
    dsp_patch_manager* get_patch_manager() noexcept override;
    patch_param_host* get_param_host() noexcept override { return this; }
    Voice* voice_of(int32_t number) noexcept override {
        return number >= 0 && number < voice_count() ? &voice_at(number) : nullptr;
    }
    void set_patch_manager(patch_manager_ptr manager) noexcept { patch_manager = std::move(manager); }

    // A container below this one, at any depth, may hold a note source (false proves none does).
    bool has_note_source_below() const noexcept { return note_source_below_; }

    // --- running ---
    void open() override;
    void close() override;
    std::unique_ptr<ug_base> clone() override;
    void clone_wiring(ug_base* prototype, CUGLookupList& lookup) override;
    void handle_event(ug_event* e) noexcept override;

    // The clones clone() made inside this container, for the voice that wires them.
    CUGLookupList take_clone_lookup() noexcept override { return std::exchange(clone_lookup_, {}); }

    // --- MIDI controllers ---
    // Files the control under its controller number (99 and 101 under 6): at build time by the
    // module alone (a module that is no control is refused), and on the engine thread, when the
    // number changes, by the control naming itself as its client.
    void register_controller(ug_base* control);
    void register_controller(ug_base* control, controller_client& client);
    // When a control opens (before the engine runs; may allocate): one more control may be filed
    // here, so every controller list gets room for all of them, and moving any number of
    // controls onto one controller while playing never grows a list.
    void make_controller_room();
    void dispatch_controller(sample_time time, int32_t controller, int32_t rpn, int32_t nrpn,
                             float value) noexcept;
    void send_automation(sample_time time, int32_t controller, int32_t parameter_number,
                         float value) noexcept;
    void send_all_automation(sample_time time) noexcept;

    ug_base* automation_in = nullptr;          // not owned
    automation_sink* automation_out = nullptr; // not owned
    struct filed_control {
        ug_base* module;
        controller_client* client;
    };
    std::array<std::vector<filed_control>, 128> controllers;
    size_t controls_with_room = 0; // controls make_controller_room counted
    patch_manager_ptr patch_manager{nullptr, nullptr};

  protected:
    ug_base& owner_module() noexcept override { return *this; }
    engine_container& owner_container() noexcept override { return *this; }

  private:
    // Whether this container or a container in it, at any depth, holds a note source.
    bool holds_note_source(bool deep) const noexcept;
    void check_nested_note_sources(ug_base* module);
    void mark_note_sources_below(ug_base* added) noexcept;
    ug_base* find_in_voice0(uint32_t flag) const noexcept;
    // The module of voice 0 with the flag, kept from the last time it was looked for or made.
    ug_base* kept_in_voice0(ug_base*& kept, uint32_t flag) noexcept;
    // The parameter setter or watcher, made by the services record's maker (the control modules in
    // modules/control put their own there); null: a plain module with the setter's or watcher's
    // flags.
    ug_base* make_hidden_module(hidden_module_maker maker, uint32_t module_flags);

    // Clones made by clone(), kept until the cloning voice takes them.
    CUGLookupList clone_lookup_;
    // The output blocks the top container lends while the engine runs (engine/block_sharing.h).
    std::vector<std::unique_ptr<USampBlock>> shared_blocks_;
    // Values of two plugs that only the editor uses; each container keeps its own, so that one
    // engine's graph never writes into another's.
    bool midi_automation_ = false;
    int16_t show_controls_ = 0;
    // Set once a container below this one (at any depth) has held a note source; never cleared,
    // so a clear flag proves the search for a nested note source would find nothing, and a
    // container of many modules is not searched again for each note source that joins it.
    bool note_source_below_ = false;
    // The hidden modules of voice 0 (not owned): the parameter setter and watcher, the I/O module.
    ug_base* setter_ = nullptr;
    ug_base* watcher_ = nullptr;
    ug_base* io_mod_ = nullptr;
};

// The container nearest above the module that is an engine container (ug_container), or null.
ug_container* parent_container(const ug_base* module) noexcept;

} // namespace kv
