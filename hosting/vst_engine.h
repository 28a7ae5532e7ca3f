#pragma once
// ug_vst_plugin: the engine side of a hosted VST 2 plug-in module. It feeds the plug-in with the
// module's audio inputs and MIDI, runs its processing routine on the module's audio outputs, sends
// the MIDI the plug-in produces out of "MIDI Out", works around two kinds of faulty plug-ins, and
// turns incoming MIDI controllers into parameter changes ("MIDI Automation").
//
// Plugs: "MIDI In", "Channel", "MIDI Out", then one "Signal in" per plug-in input and one
// "Signal Out" per plug-in output (the document side repeats them), then the three switches
// "ProcessReplacing Fix", "Data Alignment Fix", "MIDI Automation". The module finds its audio
// plugs and switches by kind and order, so it works however the plugs were numbered.
//
// Parameters: the module keeps its own record of each plug-in parameter (controller, NRPN, the
// 14-bit value learned from MIDI), given whole by the document side before the engine opens and
// kept up to date by "vprm" messages; it never reads or writes the document's parameters. Values
// the editor sends ("vprm") reach the plug-in here, on the engine thread, in the order they were
// sent together with program changes, so a value lands in the program it was set in. Values the
// module learns from MIDI, and those the plug-in automates while it processes, go back to the
// editor as "vprm" carrying the value.
//
// Threads: everything on the engine thread, including OnPluginMidi and OnPluginAutomate, which
// the plug-in calls from inside its processing; set_plugin on the thread that builds the graph;
// deliver_after_run on the thread that ends the engine, once the engine thread's run has returned.
// Nothing on the audio path allocates: MIDI waits in a fixed ring (a full ring drops and counts),
// the event records the plug-in receives are made up front, the parameter record and its
// controller lists have their room from set_plugin and open. The document side owns the wrapper
// and keeps it alive while the engine runs.

#include "engine/ug_base.h"
#include "platform/dynlib/guarded_buffers.h"
#include "platform/framework/audio_thread.h"
#include "platform/vst/vst2.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kv {

// Around a call the engine makes into the hosted plug-in: the plug-in's own code is not held to
// the engine's rules (many allocate as they play), so the audio mark is lifted for it.
class plugin_call_scope {
  public:
    plugin_call_scope() noexcept;
    ~plugin_call_scope();
    plugin_call_scope(const plugin_call_scope&) = delete;
    plugin_call_scope& operator=(const plugin_call_scope&) = delete;
    // True on a thread inside such a call.
    static bool active() noexcept;

  private:
    platform::audio_thread_exemption foreign_;
};

// In a host answer: when the plug-in asks from inside a call of the engine's, the mark is put
// back, so the answer is the engine thread's again and held to its rules.
class host_answer_scope {
  public:
    host_answer_scope() noexcept;
    host_answer_scope(const host_answer_scope&) = delete;
    host_answer_scope& operator=(const host_answer_scope&) = delete;

  private:
    std::optional<platform::audio_thread_scope> ours_;
};

class KvAudioMaster;
class VST_Wrapper;
struct hosted_parameter_change;

// What the engine side starts with of one plug-in parameter.
struct hosted_parameter_setup {
    bool present = false; // the document has an entry for it (it skips some)
    int32_t controller = -1;
    int32_t nrpn = 0;
};

class ug_vst_plugin final : public ug_module<ug_vst_plugin> {
  public:
    // Descriptor numbers, in plug-list order.
    enum : int32_t {
        plug_midi_in = 0,
        plug_channel,
        plug_midi_out,
        plug_signal_in,
        plug_signal_out,
        plug_replacing_fix,
        plug_alignment_fix,
        plug_midi_automation
    };
    // The plug-in is called with this many samples at a time while "Data Alignment Fix" is on.
    static constexpr int32_t aligned_frames = 32;
    // MIDI messages that can wait for the plug-in at once; more are dropped and counted.
    static constexpr int32_t midi_capacity = 1024;
    // Internal event: the parameters' controller numbers changed.
    static constexpr int32_t notify_rebuild_controllers = 8;
    // A 14-bit value of 127 x 128 reaches the plug-in as 1.0.
    static constexpr float held_value_scale = 1.0f / 16256.0f;

    ug_vst_plugin();
    ~ug_vst_plugin() override;

    // Given by the document side before the engine opens: the wrapper (not owned) and one entry
    // per plug-in parameter, copied.
    void set_plugin(VST_Wrapper* wrapper, std::span<const hosted_parameter_setup> parameters);

    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void close() override;
    void handle_internal_event(int32_t code, int32_t value) noexcept override;
    void handle_event(ug_event* e) noexcept override;
    void post_midi_event(sample_time time, int32_t midi, UPlug* input) noexcept override;
    // "vprm" from the editor: a value, a mapping or a program change.
    void on_message(int32_t id, my_input_stream& stream) noexcept override;

    // Once the engine's run has returned, on the thread that ends the engine (the GUI thread,
    // before the graph goes): the editor's "vprm" messages the engine never drained reach the
    // hosted plug-ins they address, in the order they were sent, so each plug-in holds every value
    // and program the editor set before the stop. The queue's other messages go with the engine.
    // Nothing while the engine may still drain the queue itself.
    static void deliver_after_run(KvAudioMaster& master);

    // MIDI the plug-in sends while it processes: out of "MIDI Out" at its sample.
    void OnPluginMidi(const vst2::VstEvents* events) noexcept;

    // The plug-in moved a parameter while it processed: the editor hears of the value.
    void OnPluginAutomate(int32_t index, float value) noexcept;

    // Messages dropped because the ring was full.
    int64_t dropped_midi() const noexcept { return dropped_; }
    // Engine thread: the value the module last gave the plug-in for a parameter (sent by the
    // editor or learned from MIDI); NaN before it gave one.
    float parameter_value(int32_t index) const noexcept;

  private:
    struct queued_midi {
        sample_time time;
        int32_t midi;
    };
    // The routine the engine runs: it checks the switches and calls one of the four.
    void process(int32_t pos, int32_t count) noexcept;
    void process_direct(int32_t pos, int32_t count, bool replacing) noexcept;
    void process_aligned(int32_t pos, int32_t count, bool replacing) noexcept;
    // Calls the plug-in's processing routine with the given pointers.
    void run_plugin(float** inputs, float** outputs, int32_t frames, bool replacing) noexcept;
    // After a call: false when the plug-in wrote into the guard room of a buffer it was handed,
    // and then it is muted (its outputs silent from this block on) and reported to the program.
    bool check_guards(const platform::guarded_buffers& in, const platform::guarded_buffers& out) noexcept;
    // Fills the event block with the queued messages before start + length and hands it to the
    // plug-in when it holds any.
    void send_events(sample_time start, int32_t length) noexcept;
    void build_controller_lists() noexcept;
    void on_controller(int32_t controller, int32_t value) noexcept;
    bool switch_on(int which) const noexcept;
    // Calls into the plug-in from the engine thread; nothing without a loaded plug-in.
    intptr_t call_plugin(int32_t opcode, int32_t index = 0, intptr_t value = 0) noexcept;
    void set_plugin_parameter(int32_t index, float value) noexcept;
    // Tells the editor of a change through the engine-to-editor queue (dropped when it is full).
    void send_to_editor(const hosted_parameter_change& change) noexcept;

    struct parameter_record {
        bool present = false;
        int32_t controller = -1;
        int32_t nrpn = 0;
        uint16_t held = 0; // the 14-bit value MIDI controllers build
        float value = 0.0f;
        bool value_given = false;
    };

    VST_Wrapper* wrapper_ = nullptr; // not owned
    std::vector<parameter_record> parameters_;
    midi_input midi_in_;
    midi_output midi_out_;

    // Audio: the plugs' sample buffers, taken at open, and the arrays handed to the plug-in.
    std::vector<UPlug*> audio_in_plugs_;
    std::vector<UPlug*> audio_out_plugs_;
    std::vector<float*> in_buffers_;
    std::vector<float*> out_buffers_;
    std::vector<float*> plugin_in_;
    std::vector<float*> plugin_out_;
    std::vector<float> silence_; // one engine block, for unconnected inputs
    // What the plug-in is handed without "Data Alignment Fix": one engine block per plug-in input
    // and output, the inputs copied in and the outputs copied out around each call.
    platform::guarded_buffers direct_in_;
    platform::guarded_buffers direct_out_;
    std::array<UPlug*, 3> switches_{};

    // Alignment: per input 32 samples being gathered; per output 64 floats, the plug-in writing
    // the upper 32 and samples not yet passed on kept just below them.
    static constexpr size_t align_buffer = static_cast<size_t>(aligned_frames) * 2;
    platform::guarded_buffers align_in_;
    platform::guarded_buffers align_out_;
    // The plug-in wrote outside a buffer it was handed: it is muted for the run.
    bool overran_ = false;
    int32_t fill_ = 0;                  // samples gathered in align_in_
    int32_t read_ = 2 * aligned_frames; // first sample of align_out_ not yet passed on

    // MIDI to the plug-in.
    std::array<queued_midi, midi_capacity> ring_{};
    int32_t ring_read_ = 0;
    int32_t ring_count_ = 0;
    int64_t dropped_ = 0;
    std::unique_ptr<std::byte[]> event_block_; // a VstEvents with room for midi_capacity pointers
    std::array<vst2::VstMidiEvent, midi_capacity> event_records_{};
    // Time of the first sample of the plug-in call under way, for the MIDI it sends.
    sample_time plugin_time_ = 0;

    // MIDI automation: the parameter indices filed under each controller number, in one array.
    std::vector<int32_t> controller_entries_;
    std::array<int32_t, 129> controller_start_{};
    uint16_t nrpn_ = 0xFFFF;
    uint16_t rpn_ = 0xFFFF;
};

} // namespace kv
