#pragma once
// The engine-side wrappers of module plug-ins. A module plug-in library makes engine objects of
// its own (model/catalogue/module_plugin_abi.h); the engine runs each inside a wrapper that is a module like
// every built-in one: ug_plugin around an object of the old generation (made by "main"), ug_plugin2
// around one of the new generation ("makeModule" kind 1). The wrapper lists the object's pins as
// its plugs, opens, wakes, clones and closes it, hands it its queued events and its blocks, and
// answers its calls back through the engine host callback.
//
// Ownership: a wrapper owns its plug-in object (the object is handed back to the plug-in with the
// destroy opcode when the wrapper dies, after its plugs are gone) and holds the library the object
// came from, so the library outlives every object made from it, whatever reloads happen meanwhile.
//
// Threads: made, listed, counted, cloned and deleted where the engine graph is built (GUI thread);
// opened, run, woken and closed on the engine thread, like every module (engine/ug_base.h). The
// plug-in's calls back arrive on the thread that called it. Nothing on the audio path allocates:
// the 8-bit copies of text plugs and the buffer for data from the editor are made at open, and a
// text longer than a copy holds is cut, which the module reports once. The host services that
// allocate (opcodes 16, 20 and 23: path completion and shared tables) are for the object's open;
// asked for from a block, an event, a wake or a data message they answer 0 and the module says so
// once.

#include "engine/scheduler.h"
#include "engine/ug_base.h"
#include "hosting/plugin_crash_marker.h"
#include "model/catalogue/module_info.h"
#include "model/catalogue/module_plugin_abi.h"
#include "platform/dynlib/guarded_buffers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class ModuleFactory;

class ug_plugin : public ug_base {
  public:
    // Longest 8-bit text a plug-in is handed or may hand over, terminator included.
    static constexpr size_t text_copy_size = 4096;
    // Pins shown by a wrapper without an object (the placeholder record "Plugin").
    static constexpr int32_t placeholder_pins = 20;

    // A bare wrapper: no record, no object. It lists the placeholder's pins and processes nothing.
    ug_plugin() noexcept;
    ~ug_plugin() override;
    ug_plugin(const ug_plugin&) = delete;
    ug_plugin& operator=(const ug_plugin&) = delete;

    // The engine factory of the placeholder record and of plug-in records: a bare wrapper.
    static std::unique_ptr<engine_module> create_bare() { return std::make_unique<ug_plugin>(); }
    // Makes the wrapper and plug-in object of the record's module type from its loaded library;
    // null when the library makes none of the right kind. with_flags gives the wrapper the
    // record's engine flags. Installed as the catalogue's engine-object maker.
    static std::unique_ptr<engine_module> make(Module_Info_Plugin& record, bool with_flags);

    // --- module operations ---
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_plugin>(); }
    // A new wrapper and object from the record, linked as this module's voice copy; a bare wrapper
    // (silent) when the library makes none.
    std::unique_ptr<ug_base> clone() override;
    void rearm() noexcept override;
    void resume() noexcept override;
    void process_block(int32_t n) noexcept override;
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void close() override;
    void on_message(int32_t id, my_input_stream& stream) noexcept override;
    void count_audio_plugs() override;
    bool events_empty() const noexcept override;

    // The engine host callback: what the plug-in object asks of the host. Unknown opcodes and
    // plug indexes the module does not have answer 0.
    virtual intptr_t HostCallback(int32_t opcode, intptr_t index, intptr_t value, void* data,
                                  float opt) noexcept;

    // Tells a temporary object that its information box is about to be shown.
    void before_info_box() noexcept { dispatch(KV_OP_BEFORE_INFO_BOX, 0, 0, nullptr); }

    void* plugin_object() const noexcept { return object_; }
    Module_Info_Plugin* record() const noexcept { return record_; }

  protected:
    ug_plugin(Module_Info_Plugin* record, Module_Info_Plugin::library_ptr library) noexcept;

    intptr_t dispatch(int32_t opcode, intptr_t index, intptr_t value, void* data,
                      float opt = 0.0f) const noexcept;
    // The record the plug-in is handed for an engine event; for a plug's change of state the
    // plug's recorded state is raised to at least static.
    PluginEvent build_event(const ug_event* e) noexcept;
    // Every plug value of the plug events due at time t goes into its variable (text plugs: the
    // host's text and the plug-in's 8-bit copy).
    void apply_values_at(sample_time t) noexcept;
    // Takes this module's routines into a voice copy (the new generation's may have changed).
    virtual void pass_routines_to(ug_plugin& /*copy*/) const noexcept {}

    Module_Info_Plugin* record_ = nullptr;
    Module_Info_Plugin::library_ptr library_;
    kv_dispatcher_fn dispatcher_ = nullptr;
    void* object_ = nullptr;

  private:
    // The host's side of one text plug.
    struct text_copy {
        int32_t plug_index = 0;
        std::unique_ptr<char[]> narrow; // text_copy_size bytes, made while the graph is built
        const char** target = nullptr;  // the plug-in's text pointer variable, or &own_target
        const char* own_target = nullptr;
    };
    struct pin_facts {
        std::string metadata;
        int32_t flags = 0;
    };

    text_copy* find_text_copy(int32_t plug_index) noexcept;
    text_copy& text_copy_of(int32_t plug_index, const char** target);
    // Rebuilds the plug-in's 8-bit copy of the plug's text.
    void refresh_text_copy(const UPlug& plug) noexcept;
    UPlug* plug_or_null(intptr_t index) const noexcept;
    int32_t midi_input_number(const UPlug* input) const noexcept;
    void report_cut_text() noexcept;
    intptr_t set_text_from_plugin(UPlug& plug, const char* text) noexcept;

    // Counts the calls into the object made from a block or event (the audio path), where the
    // host services that allocate (path completion, shared tables) answer 0.
    struct audio_path_scope {
        explicit audio_path_scope(const ug_plugin& wrapper) noexcept
            : depth(wrapper.audio_path_depth_), inside(wrapper.library_path()),
              watched(wrapper.master, wrapper.library_path()) {
            ++depth;
        }
        ~audio_path_scope() { --depth; }
        audio_path_scope(const audio_path_scope&) = delete;
        audio_path_scope& operator=(const audio_path_scope&) = delete;
        int& depth;
        plugin_scope inside;
        watched_plugin_call watched;
    };
    // The library's path for the crash marker; null without one.
    const char* library_path() const noexcept;
    // Around the object's calls of a block, [offset, offset + n): before them the object's audio
    // variables point at its guarded buffers, the inputs copied in; after them the guard rooms are
    // looked at and the outputs copied out. False when the object wrote outside a buffer: it is then
    // muted for the run (its outputs silent) and reported to the program.
    void enter_guarded(int32_t offset, int32_t n) noexcept;
    bool leave_guarded(int32_t offset, int32_t n) noexcept;
    // A muted object's block: its events go, its outputs stay silent.
    void skip_block(int32_t n) noexcept;
    // Whether an allocating service is asked for from the audio path; reports it once.
    bool refuse_on_audio_path() noexcept;

    kv_process_fn process_ = nullptr;
    // The object's own copies of its audio plugs' buffers, one engine block each with guard room
    // behind it, made at open; the plugs in the same order, and each plug's place among them (-1
    // for the plugs that are not audio).
    platform::guarded_buffers guarded_;
    std::vector<UPlug*> guarded_plugs_;
    std::vector<int32_t> guarded_place_;
    bool overran_ = false;
    mutable int audio_path_depth_ = 0;
    bool audio_path_reported_ = false;
    std::vector<text_copy> text_copies_;
    std::vector<UPlug*> midi_inputs_;
    // Metadata and flags of each engine plug's pin (file kinds of path completion).
    std::vector<pin_facts> pins_;
    // Bytes of the editor's data messages; made at open.
    std::unique_ptr<uint8_t[]> from_editor_;
    // Voice 0's wrapper of a cloned module; this one otherwise.
    ug_plugin* primary_ = this;
    bool rearmed_ = false;
    bool cut_reported_ = false;

    friend class ug_plugin2;
};

class ug_plugin2 final : public ug_plugin {
  public:
    // A bare wrapper of this class: no record, no object.
    std::unique_ptr<ug_base> create_new() override {
        return std::unique_ptr<ug_base>(new ug_plugin2(nullptr, nullptr));
    }
    void process_block(int32_t n) noexcept override;
    void handle_event(ug_event* e) noexcept override;
    // Opcode 22 takes the object's process routine again; the others are ug_plugin's.
    intptr_t HostCallback(int32_t opcode, intptr_t index, intptr_t value, void* data,
                          float opt) noexcept override;

  private:
    friend class ug_plugin;
    ug_plugin2(Module_Info_Plugin* record, Module_Info_Plugin::library_ptr library) noexcept
        : ug_plugin(record, std::move(library)) {}
    void pass_routines_to(ug_plugin& copy) const noexcept override;

    ModulePluginObject* object2_ = nullptr;
    void* effect_ = nullptr;
    kv_process_fn process2_ = nullptr;
    kv_event_fn event_ = nullptr;
};

// Installs the wrappers as the catalogue's plug-in engine objects and registers the placeholder
// record "Plugin". A start-up registration (editors/module_families.cpp).
void register_module_plugin_engine(ModuleFactory& catalogue);

// Forgets every shared table that plug-ins asked for (tests).
void clear_plugin_lookup_tables();

} // namespace kv
