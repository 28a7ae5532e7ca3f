#pragma once
// The engine scheduler: one exists while an engine exists. It owns the editor-to-engine queue,
// the table of message receivers and the event pool; keeps the sample clock; chooses the engine
// block size from the device buffer; keeps the run list of modules in processing order and runs
// it piece by piece when a driver asks for samples; meters the time modules take; answers
// time-info requests; and relays requests between the editor and the engine.
//
// Threads:
// - process_span, run_modules, the run list, every event list and the event pool belong to the
//   thread that runs the engine (the engine thread, or the driver's callback thread while the
//   engine thread waits; never both). These are noexcept and never allocate, lock or wait.
// - send_notify, request_stop, request_app_callback, request_restart and the editor queue's
//   writer run on the GUI thread; they meet the engine only through the queue and atomic flags.
// - Before the engine thread is launched (prepared), a committed editor message is drained at
//   once on the committing thread, so messages sent while the graph is built reach their
//   receivers before the engine runs.

#include "engine/debug_values.h"
#include "engine/engine_interfaces.h"
#include "engine/ug_event.h"
#include "protocol/editor_queue.h"
#include "protocol/lock_free_fifo.h"
#include "protocol/message_stream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kv {

class ug_base;
struct vst_export_wrapper; // modules/control/plugin_pins.h

// Host-style transport data handed to hosted plug-ins (the VST 2 time-info fields, in order).
struct engine_time_info {
    double sample_pos = 0;
    double sample_rate = 0;
    double nano_seconds = 0;
    double ppq_pos = 0;
    double tempo = 120.0;
    double bar_start_pos = 0;
    double cycle_start_pos = 0;
    double cycle_end_pos = 0;
    int32_t time_sig_numerator = 0;
    int32_t time_sig_denominator = 0;
    int32_t smpte_offset = 0;
    int32_t smpte_frame_rate = 0;
    int32_t samples_to_next_clock = 0;
    int32_t flags = 0;
};

// Time-info flag and request bits.
enum : int32_t {
    TI_PLAYING = 0x2,
    TI_NANOS_VALID = 0x100,
    TI_PPQ_POS_VALID = 0x200,
    TI_TEMPO_VALID = 0x400,
    TI_BARS_VALID = 0x800,
    TI_TIME_SIG_VALID = 0x2000,
    TI_SMPTE_VALID = 0x4000,
    TI_CLOCK_VALID = 0x8000,
};

// The device manager: it runs the driver loop that calls the scheduler, and keeps jobs at block
// boundaries in its own event list.
class engine_io_manager : public EventProcessor {
  public:
    // Returns when the device has stopped (after the scheduler's stop request). Engine thread.
    virtual void run_loop() noexcept = 0;
    virtual void stop() noexcept = 0;
    // A live sound-card output that plays takes a stop request over (it ends the run itself).
    virtual bool has_playing_live_output() const noexcept = 0;
    virtual void stop_live_output() noexcept = 0;
    // When set, editor notifications are placed at the sample matching their millisecond stamp.
    virtual bool has_realtime_reference() const noexcept = 0;
    // System milliseconds at sample time 0, and the output latency in milliseconds.
    virtual int64_t get_time_base() const noexcept = 0;
    virtual int64_t get_latency() const noexcept = 0;
    // The device plays as the clock goes (a sound card), not as fast as it can (a render).
    virtual bool paced_by_device() const noexcept { return false; }
};

class KvAudioMaster final : public EventProcessor, public dsp_msg_target, private queue_commit_listener {
  public:
    // Length of a CPU-metering window in performance-counter ticks (10 MHz: 50 ms).
    static constexpr int64_t metering_window_ticks = 500000;
    // While metering, modules are timed in about one piece in this many (see run_modules).
    static constexpr int32_t metering_stride = 16;

    // app: not owned, outlives the scheduler; null runs without an editor (nothing is sent).
    explicit KvAudioMaster(engine_host* app, int32_t event_capacity = ug_event_pool::default_capacity);
    ~KvAudioMaster() override;

    // --- rate and block size: this engine's own, set before its graph is built ---
    static constexpr float default_sample_rate = 44100.0f;
    static constexpr int32_t default_block_size = 96;
    // Samples per second of this engine; the device's rate once a device has opened.
    float sample_rate() const noexcept { return sample_rate_; }
    void set_sample_rate(float rate) noexcept { sample_rate_ = rate; }
    // Samples per engine block; every sample block of the engine's plugs holds one block.
    int32_t block_size() const noexcept { return block_size_; }
    // Sets the block size from the device's buffer length: blocks near 96 samples that divide
    // the buffer evenly. A buffer below 1 sample is refused (false, nothing changes).
    bool choose_block_size(int32_t buffer_samples) noexcept;
    // The block size choose_block_size gives for a buffer; 0 for a buffer below 1.
    static int32_t block_size_for(int32_t buffer_samples) noexcept;
    static constexpr int32_t engine_base_block() noexcept { return 96; }

    // --- debug values: the host's once it lends them (before the graph is built), else this
    // engine's own ---
    engine_debug_values& debug_values() const noexcept { return *debug_values_; }
    void use_debug_values(engine_debug_values& values) noexcept { debug_values_ = &values; }
    // The exported plug-in instance this engine runs in, whose pin modules announce themselves to
    // it (not owned); null in the editor. Set before the graph opens. Each instance of the plug-in
    // has its own engine and so its own wrapper.
    vst_export_wrapper* export_wrapper = nullptr;

    // --- the device manager ---
    // Takes ownership of the device manager the driver loop runs in.
    void set_io_manager(std::unique_ptr<engine_io_manager> manager) noexcept;
    engine_io_manager* get_io_manager() const noexcept { return io_manager_.get(); }

    // --- running ---
    // Called by the engine host just before it starts the engine thread: from then on editor
    // messages wait for the engine's next span instead of being handled at once.
    void mark_launched() noexcept {
        sort_targets();
        launched.store(true);
    }
    // The engine thread's body: attach, run the device loop until it stops, close. Nothing
    // escapes it: a failure is reported with "mbox" and ends the run.
    void run(ug_base* container) noexcept;
    // Resets the clocks and the run list and opens the container, which fills the run list.
    void attach_container(ug_base* container);
    // Asks the engine to stop; returns at once. Any thread.
    void request_stop() noexcept;
    // Stops a run that cannot go on (a device that does not start, a patch the run refuses, a
    // failure that ended it); whoever calls it has told the editor why. The engine host reports
    // such a run as failed. Any thread.
    void fail_run() noexcept;
    // Asks for the application's engine callback at the next span. Any thread.
    void request_app_callback() noexcept;
    // A device asked for a restart: "rest" goes to the editor at every span. Any thread.
    void request_restart() noexcept;

    // Called by the driver with n >= 1 samples; n < 1 does nothing.
    void process_span(int32_t n) noexcept;
    // Processes the run list for one piece of d samples.
    void run_modules(int32_t d) noexcept;

    // --- run list (modules in descending sort order) ---
    void insert_in_run_list(ug_base* m) noexcept;
    void remove_from_run_list(ug_base* m) noexcept;
    void requeue_if_sleeping(ug_base* m) noexcept;
    bool is_in_run_list(const ug_base* m) const noexcept;
    ug_base* get_run_list_head() const noexcept { return run_list_head_; }

    // --- messages ---
    void register_target(dsp_msg_target* target, int32_t handle);
    dsp_msg_target* find_target(int32_t handle) const noexcept;
    // The editor-to-engine queue (its messages are delivered by drain_ui_queue).
    ui_to_dsp_que& queue_from_editor() noexcept { return editor_queue_; }
    // Delivers every committed editor message (engine thread, or the GUI thread while prepared).
    void drain_ui_queue();
    void service_requests() noexcept;
    // GUI thread: queues "noti" (code, value) for the module.
    void send_notify(ug_base* module, int32_t code, int32_t value);
    // Reads a "noti" payload addressed to receiver or one of its voice copies and delivers it (see
    // the .cpp for the time; a suspended copy takes it at once).
    void on_gui_notify(ug_base* receiver, my_input_stream& stream) noexcept;
    // Engine-to-editor messages signed with the scheduler's handle. False when not sent.
    bool send_refresh() noexcept;
    bool message_box(std::string_view text, int32_t type = 0) noexcept;
    // "mbox" with the two texts joined, composed without allocating.
    bool message_box(std::string_view first, std::string_view second, int32_t type) noexcept;
    // An engine-to-editor message with no payload to handle.
    bool post_to_editor(int32_t handle, int32_t id) noexcept;
    // "povr": the plug-in library at path wrote outside a buffer it was handed and is
    // muted; the program tells the user and skips it from the next start on.
    bool report_plugin_overrun(std::string_view path) noexcept;

    // --- time info ---
    const engine_time_info& get_time_info(int32_t mask) noexcept;
    // Code 9 takes the record's tempo when tempo is valid; returns 1, or -1 for other codes.
    int32_t set_host_tempo(int32_t code, const engine_time_info& info) noexcept;

    // The device manager's scheduled jobs (UET_IO_FUNC).
    void handle_event(ug_event* e) noexcept override;

    // Sized by the engine host from the graph before the run (event_room); grown by it while the
    // engine runs when "evts" says the pool runs low. "evts" also tells the host of lost events.
    ug_event_pool& event_pool() noexcept { return pool_; }
    engine_host* get_app() const noexcept { return app_; }

    // Performance-counter ticks (10 MHz) from the injectable clock.
    static int64_t performance_counter() noexcept;

    // The engine's white-noise generator: its noise oscillators draw the next values of this one
    // sequence, which starts at 0 with the engine. Each engine has its own, so instances of an
    // exported plug-in never draw from each other's. Engine thread.
    uint32_t noise_state = 0;

    // --- shared state (the fields the engine and the editor meet through) ---
    sample_time block_start = 0; // sample time at which the current engine block began
    sample_time piece_end = 0;   // end time of the piece being run
    sample_time span_start = 0;  // clock at the start of the current driver request
    std::atomic<bool> service_pending{false};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> messages_pending{false};
    std::atomic<bool> app_callback_requested{false};
    std::atomic<bool> restart_requested{false};
    std::atomic<bool> running{false};
    std::atomic<bool> started{false};
    std::atomic<bool> prepared{true};
    std::atomic<bool> launched{false};
    // Set while the graph is built by a receiver whose message makes the patch unplayable (it
    // has told the editor why): the engine host does not start this engine.
    std::atomic<bool> start_refused{false};
    // Set by fail_run; never cleared for this engine.
    std::atomic<bool> run_failed{false};
    // Written by the engine before it sends "cpu"; read by the editor after "cpu".
    std::atomic<int64_t> last_window_ticks{0};
    // 0 measuring, 1 result ready ("cpu" sent), anything else: start a new window. The editor
    // writes 2 after it has read the result.
    std::atomic<int16_t> metering_state{0};
    // What the engine host's watchdog reads to tell a plug-in that never returns from a call
    // (engine_host.h): a count that grows at the end of every span and whenever the engine thread
    // enters or leaves a plug-in's code, and the path of the plug-in it is inside (null when
    // none; the text belongs to the plug-in's module, which outlives the call). Written by the
    // thread that runs the engine, plain stores that never wait.
    std::atomic<uint64_t> progress{0};
    std::atomic<const char*> inside_plugin{nullptr};

  private:
    void on_queue_commit() override;
    // Pieces to run before the next metered one: metering_stride / 2 to 3 × metering_stride / 2.
    int32_t next_metering_gap() noexcept;
    // End of a span: "evts" to the host when the event pool wants more or has lost events.
    void report_event_pool() noexcept;
    // The group table's slot of a sort order, growing the table while that is allowed; false
    // when the order is outside it.
    bool order_slot(int32_t order, size_t& slot);
    // The last module of the lowest order at or above the slot's; null when there is none.
    ug_base* last_of_order_at_least(size_t slot) const noexcept;
    void clear_groups() noexcept;

    ug_event_pool pool_; // first: outlives every event list below
    engine_host* app_;
    engine_debug_values own_debug_values_;
    engine_debug_values* debug_values_ = &own_debug_values_; // not owned when lent
    ui_to_dsp_que editor_queue_;
    // Receivers by handle, sorted: the drain finds one per frame by a binary search in one block
    // of memory. Filled while the graph is built.
    // Joined in the order they were built, which is not the order of their handles: those that
    // come out of order are appended and the table is sorted once, at the next search or at the
    // launch, instead of making room for each one. The first registration under a handle stays.
    // While the table waits for its sort, a search goes through the index by handle: the graph
    // builder looks a module up after nearly every registration, and sorting the whole table each
    // time made a start grow with the square of the modules.
    struct target_entry {
        int32_t handle;
        uint32_t joined;
        dsp_msg_target* target;
    };
    void sort_targets() const noexcept;
    mutable std::vector<target_entry> targets_;
    mutable bool targets_sorted_ = true;
    std::unordered_map<int32_t, dsp_msg_target*> unsorted_index_;
    uint32_t targets_joined_ = 0;
    std::unique_ptr<engine_io_manager> io_manager_;
    ug_base* run_list_head_ = nullptr;
    // The run list's groups of equal sort order, so that a module joins behind its group without
    // a walk: the last module of each order (null for none), indexed by order - lowest_order_,
    // and a bit per order that has one. Sized while the container opens (the orders are known
    // then); a module of an order outside the table, which only a later change of order can
    // make, counts in untracked_, and while there is one every join walks the list instead.
    std::vector<ug_base*> group_tail_;
    std::vector<uint64_t> group_bits_;
    // Above this word of group_bits_ no bit has been set since the table was cleared or made: the
    // table keeps room for orders to come, which a search need not look through.
    size_t top_group_word_ = 0;
    int32_t lowest_order_ = 0;
    int32_t untracked_ = 0;
    bool groups_may_grow_ = false;
    ug_base* running_module_ = nullptr;
    // The walk takes the next module from the link it read before the running one's call, and
    // stores nothing else per module. A join or a leave while a module runs first pins the module
    // the walk takes next here and sets next_moved_, then keeps it right; the walk reads it back
    // only then.
    ug_base* next_to_run_ = nullptr;
    bool next_moved_ = false;
    // Before a join or a leave changes links in a walk: next_to_run_ holds the module taken next.
    void pin_next_to_run() noexcept;
    // The run list as the last walk found it, which a walk takes its modules from while nothing
    // joins or leaves. On the links each module's address comes in with the line of the one
    // before, so the walk can ask for the lines of the module two places ahead only; from the
    // array it asks for those of the module walk_lookahead places ahead at the cost of one load,
    // early enough for their wait to pass. The links stay the truth: a join or a leave marks the
    // array stale, a walk over the links writes it down again, and a join or a leave during a walk
    // over the array ends that walk on the links. Sized while the container opens, for every
    // module that joined then, and walk_lookahead null entries after the last module; a list
    // longer than that is always walked on its links.
    static constexpr size_t walk_lookahead = 6;
    std::vector<ug_base*> walk_order_;
    size_t walk_length_ = 0;
    size_t joins_while_opening_ = 0;
    bool walk_order_stale_ = true;
    // One unmetered turn after another over the links, from m to the list's end; when record is
    // set, each module is written into walk_order_ as far as it has room. The count of modules.
    size_t walk_links(ug_base* m, int32_t pos, int32_t d, bool record) noexcept;
    float sample_rate_ = default_sample_rate;
    int32_t block_size_ = default_block_size;
    int64_t window_end_ = 0;
    int64_t window_start_ = 0;
    // Metering: pieces of the window run since the last metered one, the current one included,
    // still to be charged; countdown to the next metered piece; the counter at the end of the last
    // piece and the length of the last metered piece (to foresee the piece that ends a window).
    int32_t pieces_to_charge_ = 0;
    int32_t pieces_to_metered_ = 0;
    uint32_t metering_random_ = 0x9E3779B9u;
    int64_t last_piece_end_ = 0;
    int64_t last_metered_length_ = 0;
    // Ticks charged to modules in the current window.
    int64_t charged_in_window_ = 0;
    engine_time_info time_info_;
    bool growth_reported_ = false;
    int64_t drops_reported_ = 0;
    sample_time next_drop_report_ = 0;
};

// Marks the engine thread as inside a plug-in's code for the scope's life, where the engine
// host's watchdog sees it; nothing when master is null. Two stores each way.
class watched_plugin_call {
  public:
    watched_plugin_call(KvAudioMaster* master, const char* path) noexcept : master_(master) {
        if (master_ == nullptr) return;
        previous_ = master_->inside_plugin.exchange(path, std::memory_order_relaxed);
        master_->progress.fetch_add(1, std::memory_order_release);
    }
    ~watched_plugin_call() {
        if (master_ == nullptr) return;
        master_->inside_plugin.store(previous_, std::memory_order_relaxed);
        master_->progress.fetch_add(1, std::memory_order_release);
    }
    watched_plugin_call(const watched_plugin_call&) = delete;
    watched_plugin_call& operator=(const watched_plugin_call&) = delete;

  private:
    KvAudioMaster* master_;
    const char* previous_ = nullptr;
};

} // namespace kv
