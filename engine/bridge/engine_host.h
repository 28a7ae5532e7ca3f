#pragma once
// The application-side host of the audio engine: it starts and stops the engine (creating and
// destroying the scheduler), runs the engine thread, owns the engine-to-editor queue and drains
// it for the editor, keeps the list of document objects polled at idle and the lookup tables the
// engine modules share, and holds the option word. The application shell derives its
// application object from it and overrides the operations marked as the shell's.
//
// It needs no display: message boxes go through the platform's user services, and everything
// else the shell draws is reached through the virtual operations below.
//
// Threads:
// - Everything here is for the GUI thread, except: queue_to_editor, on_engine_callback and
//   OnEngineMessageQueued, which the thread that runs the scheduler calls; AddIdleObject, which
//   that thread may call too (it then posts "idle" to the GUI); GetSampleRate (any thread); and
//   FindOrCreateLookupTable, which the engine thread calls while the graph opens (never while the
//   GUI builds a graph, so the two never overlap).
// - The engine state is one atomic word that the engine thread moves from launched to running
//   and ended; the GUI waits on it with sleeps of the injectable clock.

#include "engine/bridge/document_engine.h"
#include "engine/debug_values.h"
#include "engine/engine_interfaces.h"
#include "model/base/ui_msg_target.h"
#include "model/document/objects/doc_services.h"
#include "platform/framework/handle_table.h"
#include "protocol/lock_free_fifo.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kv {

namespace platform {
class MidiSystem;
}

class CDocOb;
class IO_base;
class KvAudioMaster;
class KvException;
class LookupTable;
class UIoManager;
class ug_base;

class CKorvantisAppBase : public engine_host,
                          public ui_msg_target,
                          public idle_list,
                          public engine_program,
                          private queue_commit_listener {
  public:
    // Option word bits.
    enum : int32_t {
        OPT_TRACE_POLY_SETUP = 1,
        OPT_RANDOMISE_BLOCK_SIZE = 2,
        OPT_OUTPUT_BLOCK_BOUNDARY_CHECK = 4,
        OPT_DIRECTSOUND_EXCLUSIVE = 8,
        OPT_OUTPUT_VALUES_CHECK = 16,
    };

    // none: no scheduler; prepared: scheduler made, graph being built or built, no thread;
    // launched: the thread was started; running: the thread runs the engine; ended: the run has
    // returned (or the thread could not set itself up) and the engine waits to be torn down.
    enum class engine_state : int32_t { none, prepared, launched, running, ended };

    // Rounds of 10 ms that start and stop wait for the engine.
    static constexpr int32_t wait_rounds = 300;
    static constexpr int32_t wait_step_ms = 10;

    static constexpr const char* not_responding_text = "Sound Engine not responding. Please Save and Exit";
    // A plug-in that has not returned from a call of the engine's for this long is taken as hung:
    // longer than any real plug-in takes for one block, short enough that the user hears of it at
    // once.
    static constexpr int32_t plugin_hang_ms = 2000;
    // Why such a plug-in is kept from later runs.
    static constexpr const char* plugin_hang_reason = "it stopped answering while playing";
    static constexpr const char* feedback_plain_text = "This patch contains a FEEDBACK path, Please remove.";
    static constexpr const char* duplicate_allocator_text =
        "ERROR: You have more than one 'MidiToCv', 'Soundfont Player', or 'Drum Trigger' in same container "
        "(or in a sub-container).";
    static constexpr const char* highlighted_marker = " (highlighted in red)";

    CKorvantisAppBase();
    // Stops the engine first. An engine that does not stop is abandoned to the ending program.
    ~CKorvantisAppBase() override;
    CKorvantisAppBase(const CKorvantisAppBase&) = delete;
    CKorvantisAppBase& operator=(const CKorvantisAppBase&) = delete;

    // --- the application interface (the shell overrides these) ---
    // "idle", "mbox", "refr", "rest", "evts" (the event pool wants more or lost events) and
    // "free" (a snapshot the engine returns, deleted when this engine's store holds it); other ids
    // are ignored.
    virtual void OnMessage(int32_t id, my_input_stream& stream);
    virtual void RefreshMainWindow() {}
    // Drains the engine-to-editor queue, then polls the idle list. The shell calls it every 50 ms.
    virtual void PumpEngineMessages();
    virtual void SetSampleRate(float rate);
    virtual std::pair<int32_t, int32_t> GetWorkAreaSize() { return {1000, 1000}; }
    virtual void ReloadMenus() {}
    virtual void Initialize();
    // Opens the devices for the prepared engine (the shell: chooses the driver and calls
    // open_audio). True when the engine may go on.
    virtual bool OpenAudioIo() { return true; }
    // The main container of the first open document; null when no document is open.
    virtual engine_graph_builder* GetFirstDocumentContainer() = 0;
    // Told of every frame committed to the engine-to-editor queue, on the thread that wrote it.
    virtual void OnEngineMessageQueued() noexcept {}
    // Redraws the main frame (frame and contents).
    virtual void RedrawMainFrame() {}
    // Set-up of the engine thread, on that thread before it runs the engine; false ends the
    // thread without running.
    virtual bool InitEngineThread() noexcept { return true; }
    // The program shows the patch in windows, where the wires of a feedback path are drawn red;
    // a headless program has nothing to point at.
    virtual bool ShowsPatchWindows() const { return false; }
    // Told once, from the pump, when the engine thread has been inside one plug-in's call for
    // plugin_hang_ms (path: the plug-in's library). Such an engine can be neither stopped nor torn
    // down: its thread and graph stay as they are, no engine starts again in this run, and the
    // document's modules must not be deleted under it, so the program ends without tearing its
    // document down. The default shows plugin_hang_message.
    virtual void OnPluginHung(const std::string& path);
    // The plug-in the engine was found stuck in; empty while none was.
    const std::string& HungPlugin() const noexcept { return hung_plugin_; }
    // What the user is told about a plug-in that hangs.
    static std::string plugin_hang_message(const std::string& path);
    // What the user is told, and why it is refused from then on, of a plug-in the engine muted
    // for writing past the end of a buffer it was handed.
    static std::string plugin_overrun_message(const std::string& path);
    static constexpr const char* plugin_overrun_reason = "it wrote outside its sample buffers";

    // --- the engine ---
    // Stops any engine, then starts one on the container and waits up to 3 s for it to run.
    void StartEngine(engine_graph_builder* container);
    void StopEngine();
    void StopAudio() { StopEngine(); }
    void PlayActiveDocument();
    void OnSpaceKey();
    bool IsAudioRunning() const noexcept;
    // engine_program
    bool audio_running() const noexcept override { return IsAudioRunning(); }
    void stop_audio() override { StopAudio(); }
    void play_active_document() override { PlayActiveDocument(); }
    // The engine runs but has been asked to end (a stop, or a device that went away): it plays
    // nothing more.
    bool IsAudioEnding() const noexcept;
    float GetCpuLoad() const noexcept;
    engine_state GetEngineState() const noexcept { return state_.load(std::memory_order_acquire); }
    // True when the last start failed or its run ended on a failure (a device that did not
    // start, a patch the run refused); the reason was shown as a message box. Cleared by a start.
    bool LastRunFailed() const noexcept { return last_run_failed_; }
    // Why: the first error this host showed for the last start or its run (warnings and notes
    // shown meanwhile are not reasons); empty when none was shown. Cleared by a start.
    const std::string& LastFailureReason() const noexcept { return failure_reason_; }
    KvAudioMaster* GetScheduler() const noexcept { return scheduler_.get(); }
    // The event pool of the running engine, else of the last one: events it held, the most in
    // use at once, and the events it lost for want of room (the user is told once per run).
    struct event_figures {
        int32_t capacity = 0;
        int32_t peak = 0;
        int64_t dropped = 0;
    };
    event_figures GetEventFigures() const noexcept;
    static constexpr const char* lost_events_text =
        "The sound engine had no room for some events (notes, control changes) and lost them; what "
        "you hear may miss notes. Events lost: ";
    // What KvAudioMaster::open_audio does: makes the run's device manager and opens the driver
    // through it (driver not owned; null when no driver holds the device id).
    bool open_audio(IO_base* driver, const std::string& device_id, bool inputs_wanted, bool outputs_wanted);

    // --- engine_host ---
    int32_t get_handle() const noexcept override { return ui_msg_target::get_handle(); }
    dsp_to_ui_que& queue_to_editor() noexcept override { return queue_; }
    // Engine thread: sends the snapshot returns that waited for room in the editor queue.
    void on_engine_callback() noexcept override;

    // --- idle list ---
    void AddIdleObject(CDocOb* object);
    void RemoveIdleObject(CDocOb* object);
    void AddToIdleList(CDocOb& object) override { AddIdleObject(&object); }
    void RemoveFromIdleList(CDocOb& object) override { RemoveIdleObject(&object); }
    const std::vector<CDocOb*>& GetIdleList() const noexcept { return idle_list_; }

    // --- shared lookup tables ---
    // The table of that name; a new ULookup_Integer (kind nonzero) or ULookup when there is none.
    // A table found with another sample-rate tag is marked unfilled and takes the new tag.
    LookupTable* FindOrCreateLookupTable(const std::string& name, int32_t sample_rate_tag, int32_t kind);

    // --- options, grid, sample rate, devices ---
    void SetOption(int32_t bits, bool on) noexcept;
    bool GetOption(int32_t bits) const noexcept;
    int32_t GetGridSize() const noexcept { return snap_to_grid ? 8 : 1; }
    // The rate each new engine asks its device for; the device may run at another.
    float GetSampleRate() const noexcept;
    // Reads "SRATE", "CurrentMidiOutDev", "CurrentMidiInDev" and "Audio Out GUID".
    void LoadEngineSettings();
    // Records the calling thread as the GUI thread.
    void SetGuiThread() noexcept { gui_thread_ = std::this_thread::get_id(); }
    // This host's debug values, which every engine it starts reads (see engine/debug_values.h).
    engine_debug_values& GetDebugValues() noexcept { return debug_values_; }

    bool snap_to_grid = true;
    // Chosen MIDI devices (indices into the system's lists; -2 not chosen).
    int32_t current_midi_in = -2;
    int32_t current_midi_out = -2;
    // The chosen audio device id.
    std::string audio_out_id;
    // The program's MIDI system (not owned); null runs without MIDI devices.
    platform::MidiSystem* midi_system = nullptr;

  protected:
    bool PrepareEngine();
    void TearDownEngine();
    void RefreshAfterEngine();

  private:
    struct lookup_table_entry {
        std::unique_ptr<LookupTable> table;
        int32_t sample_rate_tag = -1;
        std::string name;
    };

    void on_message(int32_t id, my_input_stream& stream) override;
    // Shows the message boxes an engine that has ended left in the queue.
    void show_last_words();
    void on_queue_commit() override { OnEngineMessageQueued(); }
    ui_msg_target* find_target(int32_t handle) noexcept;
    bool engine_busy() const noexcept;
    void show_graph_error(const KvException& e);
    // Shows an error about the start or the run, and keeps the first as the failure's reason.
    void show_failure(const std::string& text, unsigned style);
    // Says once per run that the engine's event pool lost events.
    void tell_lost_events();
    // The watchdog: whether the engine thread has been inside the same plug-in call for
    // plugin_hang_ms; tells OnPluginHung the first time. It only reads what the engine thread
    // publishes (KvAudioMaster::progress and inside_plugin), so the engine never waits for it.
    void watch_engine_progress();
    std::string feedback_text(const KvException& e);

    std::thread::id gui_thread_;
    std::vector<CDocOb*> idle_list_;
    dsp_to_ui_que queue_;
    engine_debug_values debug_values_; // before the scheduler, which reads it to its end
    std::unique_ptr<KvAudioMaster> scheduler_;
    UIoManager* io_manager_ = nullptr; // owned by the scheduler
    engine_graph_builder* playing_ = nullptr;
    ug_base* graph_ = nullptr; // the playing container's engine module (the builder keeps it)
    std::thread engine_thread_;
    std::atomic<engine_state> state_{engine_state::none};
    std::vector<std::unique_ptr<lookup_table_entry>> lookup_tables_;
    std::atomic<int32_t> options_{OPT_OUTPUT_BLOCK_BOUNDARY_CHECK};
    std::atomic<float> sample_rate_{44100.0f};
    event_figures last_events_;
    bool lost_events_shown_ = false;
    // Re-entrancy of the pump (a modal message box may pump again) and work left for its end.
    bool pumping_ = false;
    bool refresh_after_pump_ = false;
    bool restart_after_pump_ = false;
    bool discard_after_pump_ = false;
    bool stopping_ = false;
    bool last_run_failed_ = false;
    std::string failure_reason_;
    bool last_words_ = false; // only message boxes are taken from the queue
    // The watchdog's last reading of the engine's progress and when it changed.
    uint64_t watched_progress_ = 0;
    int64_t watched_since_ns_ = 0;
    std::string hung_plugin_;
};

} // namespace kv
