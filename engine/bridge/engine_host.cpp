#include "engine/bridge/engine_host.h"

#include "engine/bridge/graph_builder.h"
#include "engine/engine_services.h"

#include "engine/io_manager.h"
#include "engine/kv_exception.h"
#include "engine/scheduler.h"
#include "engine/signal_utils.h"
#include "engine/ug_base.h"
#include "engine/ug_container.h"
#include "engine/uplug.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/doc_ob.h"
#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"
#include "platform/settings/profile.h"
#include "protocol/codec.h"
#include "protocol/value_snapshot.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

namespace kv {

namespace {
// Steps from an engine module the engine inserted itself to one that has a document twin.
constexpr int k_twin_search_steps = 4;

// The document module an engine module stands for: its own twin, else the twin of the module its
// last connected output feeds (an adder, say, stands for the module it adds into).
editor_twin* find_document_module(const ug_base* m) {
    for (int step = 0; m && step <= k_twin_search_steps; ++step) {
        if (editor_twin* twin = m->get_editor_module()) return twin;
        const ug_base* next = nullptr;
        for (auto it = m->plugs.rbegin(); it != m->plugs.rend(); ++it) {
            const UPlug& p = **it;
            if (p.direction == DR_OUT && p.is_connected()) {
                next = p.connectors.front()->input->owner;
                break;
            }
        }
        m = next;
    }
    return nullptr;
}
} // namespace

CKorvantisAppBase::CKorvantisAppBase() : gui_thread_(std::this_thread::get_id()), queue_(this) {}

CKorvantisAppBase::~CKorvantisAppBase() {
    lost_events_shown_ = true; // no message box while the program ends
    StopEngine();
    if (engine_busy()) {
        // The engine thread still uses the scheduler and the graph: leave them to the ending
        // program rather than pull them from under it.
        engine_thread_.detach();
        (void)scheduler_.release();
    }
}

// --- interface operations ------------------------------------------------------------------------

void CKorvantisAppBase::Initialize() {
    ModuleFactory::Instance().BuildFileTypes();
}

void CKorvantisAppBase::SetSampleRate(float rate) {
    sample_rate_.store(rate, std::memory_order_relaxed);
}

float CKorvantisAppBase::GetSampleRate() const noexcept {
    return sample_rate_.load(std::memory_order_relaxed);
}

void CKorvantisAppBase::LoadEngineSettings() {
    using platform::GetProfileInt;
    using platform::profile_section;
    SetSampleRate(static_cast<float>(
        GetProfileInt(profile_section, "SRATE", static_cast<int>(KvAudioMaster::default_sample_rate))));
    current_midi_out = GetProfileInt(profile_section, "CurrentMidiOutDev", -2);
    current_midi_in = GetProfileInt(profile_section, "CurrentMidiInDev", -2);
    audio_out_id = platform::GetProfileString(profile_section, "Audio Out GUID");
}

void CKorvantisAppBase::SetOption(int32_t bits, bool on) noexcept {
    if (on)
        options_.fetch_or(bits);
    else
        options_.fetch_and(~bits);
}

bool CKorvantisAppBase::GetOption(int32_t bits) const noexcept {
    return (options_.load() & bits) != 0;
}

// --- engine --------------------------------------------------------------------------------------

bool CKorvantisAppBase::engine_busy() const noexcept {
    const engine_state s = state_.load(std::memory_order_acquire);
    return s == engine_state::launched || s == engine_state::running;
}

bool CKorvantisAppBase::IsAudioRunning() const noexcept {
    return scheduler_ && scheduler_->running.load();
}

bool CKorvantisAppBase::IsAudioEnding() const noexcept {
    return scheduler_ && scheduler_->stop_requested.load();
}

float CKorvantisAppBase::GetCpuLoad() const noexcept {
    return scheduler_ && io_manager_ ? io_manager_->get_load() : 0.0f;
}

bool CKorvantisAppBase::open_audio(IO_base* driver, const std::string& device_id, bool inputs_wanted,
                                   bool outputs_wanted) {
    if (!scheduler_) return false;
    io_manager_settings settings;
    settings.midi = midi_system;
    settings.midi_in_index = current_midi_in;
    settings.midi_out_index = current_midi_out;
    auto manager = std::make_unique<UIoManager>(scheduler_.get(), settings);
    io_manager_ = manager.get();
    scheduler_->set_io_manager(std::move(manager));
    return io_manager_->open(driver, device_id, inputs_wanted, outputs_wanted);
}

void CKorvantisAppBase::PlayActiveDocument() {
    if (engine_graph_builder* container = GetFirstDocumentContainer()) StartEngine(container);
}

void CKorvantisAppBase::OnSpaceKey() {
    if (IsAudioRunning())
        StopEngine();
    else
        PlayActiveDocument();
}

void CKorvantisAppBase::StartEngine(engine_graph_builder* container) {
    // One stop covers a running engine, a prepared one and one kept after a time-out; an engine
    // that still does not stop has been reported and stays, so nothing new can start.
    if (scheduler_) StopEngine();
    if (scheduler_) return;

    playing_ = container;
    last_run_failed_ = false;
    failure_reason_.clear();
    if (!PrepareEngine()) {
        last_run_failed_ = true;
        // Show what the device manager reported now, before a later stop discards it.
        if (scheduler_) PumpEngineMessages();
        return;
    }

    KvAudioMaster* master = scheduler_.get();
    ug_base* root = graph_;
    state_.store(engine_state::launched, std::memory_order_release);
    master->mark_launched();
    try {
        engine_thread_ = std::thread([this, master, root]() noexcept {
            if (InitEngineThread()) {
                state_.store(engine_state::running, std::memory_order_release);
                master->run(root);
            }
            state_.store(engine_state::ended, std::memory_order_release);
        });
    } catch (const std::exception& e) {
        state_.store(engine_state::ended, std::memory_order_release);
        show_failure(e.what(), platform::mb_ok);
        last_run_failed_ = true;
        TearDownEngine();
        return;
    }

    // Nothing is reported when the engine is late: the start returns and the engine runs later.
    for (int32_t i = 0; i < wait_rounds && !master->started.load(); ++i) platform::sleep_ms(wait_step_ms);
}

bool CKorvantisAppBase::PrepareEngine() {
    if (!playing_ || scheduler_) return false;
    scheduler_ = std::make_unique<KvAudioMaster>(this);
    scheduler_->set_sample_rate(GetSampleRate());
    scheduler_->use_debug_values(debug_values_);
    last_events_ = {};
    lost_events_shown_ = false;
    state_.store(engine_state::prepared, std::memory_order_release);
    // A device that fails has reported itself; the prepared engine stays until the next start or stop.
    if (!OpenAudioIo()) return false;
    try {
        // The modules queue their start-up events (patch parameters' values, say) while the graph
        // is built, before its size is known: the pool grows with them until the engine runs.
        struct growing_while_built {
            ug_event_pool& pool;
            explicit growing_while_built(ug_event_pool& p) : pool(p) { pool.grow_at_once(true); }
            ~growing_while_built() { pool.grow_at_once(false); }
            growing_while_built(const growing_while_built&) = delete;
            growing_while_built& operator=(const growing_while_built&) = delete;
        };
        {
            const growing_while_built growing(scheduler_->event_pool());
            graph_ = playing_->build(*scheduler_);
        }
        // Room for every event the graph's modules and voices may hold at once, beside those the
        // build queued, made here: the engine thread never allocates one.
        ug_event_pool& pool = scheduler_->event_pool();
        if (graph_) pool.reserve(pool.in_use() + event_room(*graph_));
        if (!scheduler_->start_refused.load()) return true;
        // A receiver refused the patch while it was built and has said why: show it.
        PumpEngineMessages();
    } catch (const KvException& e) {
        show_graph_error(e);
    } catch (const std::exception& e) {
        show_failure(e.what(), platform::mb_ok);
    }
    TearDownEngine();
    return false;
}

void CKorvantisAppBase::StopEngine() {
    if (!scheduler_) return;
    // Its thread never comes back from the plug-in: nothing is waited for, nothing torn down.
    if (!hung_plugin_.empty()) return;
    KvAudioMaster* master = scheduler_.get();
    // A stop asked for before the run attached its graph is cleared by the attach: ask again then.
    bool attached = !io_manager_ || io_manager_->run_entered();
    master->request_stop();
    if (engine_busy()) {
        stopping_ = true;
        for (int32_t i = 0; i < wait_rounds && engine_busy() && hung_plugin_.empty(); ++i) {
            PumpEngineMessages();
            if (scheduler_.get() != master) break; // torn down meanwhile
            platform::sleep_ms(wait_step_ms);
            if (!attached && io_manager_->run_entered()) {
                attached = true;
                master->request_stop();
            }
        }
        stopping_ = false;
        if (scheduler_.get() != master || !hung_plugin_.empty()) return;
        if (engine_busy()) {
            platform::MessageBox(not_responding_text, {}, platform::mb_icon_warning);
            return;
        }
    }
    TearDownEngine();
}

void CKorvantisAppBase::TearDownEngine() {
    if (!scheduler_) return;
    // Only an engine that is prepared or has ended comes here; its thread is done or ending.
    if (engine_thread_.joinable()) engine_thread_.join();
    if (scheduler_->run_failed.load() || scheduler_->start_refused.load()) last_run_failed_ = true;
    // What the old engine sent is meaningless now, except why it ended: a run that fails as it
    // starts may end before the next pump. A pump that is reading the queue empties it when it
    // has finished its frame (and shows the message boxes it reaches).
    if (pumping_) {
        discard_after_pump_ = true;
    } else {
        show_last_words();
        queue_.reset();
    }
    if (playing_) playing_->delete_engine_graph();
    graph_ = nullptr;
    io_manager_ = nullptr;
    tell_lost_events(); // the last losses of the run, not yet told
    last_events_ = GetEventFigures();
    scheduler_.reset();
    state_.store(engine_state::none, std::memory_order_release);
    RedrawMainFrame();
    RefreshMainWindow();
}

void CKorvantisAppBase::RefreshAfterEngine() {
    if (scheduler_ && state_.load(std::memory_order_acquire) == engine_state::ended) TearDownEngine();
    RedrawMainFrame();
}

// --- graph errors --------------------------------------------------------------------------------

std::string CKorvantisAppBase::feedback_text(const KvException& e) {
    editor_twin* first = find_document_module(static_cast<const ug_base*>(e.data1()));
    editor_twin* second = find_document_module(static_cast<const ug_base*>(e.data2()));
    if (!first || !second || !playing_) return feedback_plain_text;
    // The path closes with the wires from the second module back into the first, whatever the
    // loop's length.
    const bool highlighted = playing_->highlight_wires_to(*first, *second);
    const char* marker = highlighted && ShowsPatchWindows() ? highlighted_marker : "";
    std::string text = "This patch contains a FEEDBACK path";
    text += marker;
    text += ", Please remove.\n ";
    text += playing_->container_title(*first) + "." + first->get_title() + " -> ";
    text += playing_->container_title(*second) + "." + second->get_title();
    return text;
}

void CKorvantisAppBase::show_graph_error(const KvException& e) {
    switch (e.code()) {
    case KvException::feedback_path:
        show_failure(feedback_text(e), platform::mb_ok);
        break;
    case KvException::nested_note_allocators:
        show_failure(duplicate_allocator_text, platform::mb_ok);
        break;
    default:
        show_failure(e.what(), platform::mb_ok);
        break;
    }
}

void CKorvantisAppBase::show_failure(const std::string& text, unsigned style) {
    // Warnings, notes and questions go along with a start without being why it failed.
    if (platform::reports_failure(style) && failure_reason_.empty()) failure_reason_ = text;
    platform::MessageBox(text, {}, style);
}

// --- messages ------------------------------------------------------------------------------------

void CKorvantisAppBase::on_message(int32_t id, my_input_stream& stream) {
    if (!last_words_ || id == msg_mbox || id == msg_povr) OnMessage(id, stream);
}

void CKorvantisAppBase::show_last_words() {
    // Only this host's own messages: the engine's modules are about to go.
    last_words_ = true;
    pumping_ = true;
    try {
        drain_dsp_to_ui(queue_,
                        [this](int32_t h) -> ui_msg_target* { return h == get_handle() ? this : nullptr; });
    } catch (...) {
        // A receiver's handler may throw (a message box that cannot be shown, no memory for its
        // text); the engine's teardown that follows must run whatever the last words did.
    }
    pumping_ = false;
    last_words_ = false;
}

ui_msg_target* CKorvantisAppBase::find_target(int32_t handle) noexcept {
    if (discard_after_pump_) return nullptr; // the engine that sent the rest is gone
    if (handle == get_handle()) return this;
    return ui_msg_target::find(handle);
}

void CKorvantisAppBase::watch_engine_progress() {
    if (!scheduler_ || !engine_busy() || !hung_plugin_.empty()) return;
    const uint64_t progress = scheduler_->progress.load(std::memory_order_acquire);
    const char* inside = scheduler_->inside_plugin.load(std::memory_order_relaxed);
    // Real time, whatever clock the program's waits use: a plug-in hangs in the machine's time.
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // An engine that waits for its device, or for a render's writer, is outside any plug-in.
    if (progress != watched_progress_ || inside == nullptr || watched_since_ns_ == 0) {
        watched_progress_ = progress;
        watched_since_ns_ = now;
        return;
    }
    if (now - watched_since_ns_ < static_cast<int64_t>(plugin_hang_ms) * 1000000) return;
    // The text is the plug-in module's, which stays while the engine thread is inside it.
    hung_plugin_ = inside;
    last_run_failed_ = true;
    scheduler_->request_stop();
    OnPluginHung(hung_plugin_);
}

std::string CKorvantisAppBase::plugin_hang_message(const std::string& path) {
    return "The plug-in " + path + " does not answer: it has not returned from the sound engine's call for " +
           std::to_string(plugin_hang_ms / 1000) + " seconds. The sound engine is stopped.";
}

std::string CKorvantisAppBase::plugin_overrun_message(const std::string& path) {
    return "The plug-in " + path +
           " wrote outside the sample buffers it was given. It is muted, and "
           "skipped from the next start on until its file changes.";
}

void CKorvantisAppBase::OnPluginHung(const std::string& path) {
    platform::MessageBox(plugin_hang_message(path), {}, platform::mb_icon_warning);
}

void CKorvantisAppBase::PumpEngineMessages() {
    // A modal message box shown from a message may pump again; the outer pump finishes the queue.
    if (pumping_) return;
    watch_engine_progress();
    pumping_ = true;
    try {
        drain_dsp_to_ui(queue_, [this](int32_t h) { return find_target(h); });
    } catch (...) {
        // Whatever a receiver's handler throws goes on to the caller; the pump must not stay
        // marked busy, or no message would be drained again.
        pumping_ = false;
        throw;
    }
    pumping_ = false;
    if (discard_after_pump_) {
        discard_after_pump_ = false;
        queue_.reset();
    }
    // The engine's end and restarts replace the engine, which must not happen inside the drain.
    if (std::exchange(refresh_after_pump_, false)) RefreshAfterEngine();
    if (std::exchange(restart_after_pump_, false) && !stopping_)
        if (engine_graph_builder* container = GetFirstDocumentContainer()) StartEngine(container);

    for (size_t i = 0; i < idle_list_.size();) {
        CDocOb* object = idle_list_[i];
        if (object->OnIdle()) {
            ++i;
            continue;
        }
        // OnIdle may have changed the list itself.
        auto it = std::find(idle_list_.begin(), idle_list_.end(), object);
        if (it != idle_list_.end()) idle_list_.erase(it);
    }
}

void CKorvantisAppBase::OnMessage(int32_t id, my_input_stream& stream) {
    if (id == msg_idle) {
        int32_t object_handle = 0;
        intptr_t address = 0;
        // A live handle proves that its object still exists, so the address may be followed.
        if (!read_idle(stream, object_handle, address) ||
            !platform::HandleTable::global().is_alive(static_cast<platform::ReceiverHandle>(object_handle)))
            return;
        auto* object = reinterpret_cast<CDocOb*>(address);
        if (object && object->get_handle() == object_handle) AddIdleObject(object);
    } else if (id == msg_mbox) {
        std::string text;
        int32_t type = 0;
        if (read_mbox(stream, text, type)) show_failure(text, static_cast<unsigned>(type));
    } else if (id == msg_povr) {
        std::string path;
        int32_t unused = 0;
        if (!read_mbox(stream, path, unused)) return;
        if (const auto refuse = program_engine_services().refuse_plugin) refuse(path, plugin_overrun_reason);
        // The run goes on without the plug-in's sound, which makes it a failed one.
        last_run_failed_ = true;
        show_failure(plugin_overrun_message(path), platform::mb_ok | platform::mb_icon_error);
    } else if (id == msg_free) {
        intptr_t address = 0;
        uint64_t serial = 0;
        if (!read_free(stream, address, serial) || !scheduler_) return;
        if (snapshot_store* store = scheduler_->queue_from_editor().snapshots())
            store->release(address, serial);
    } else if (id == msg_evts) {
        // The engine's event pool runs low (a block of events, made here, answers it) or lost events.
        if (scheduler_) scheduler_->event_pool().offer();
        tell_lost_events();
    } else if (id == msg_cpu) {
        if (scheduler_) get_engine_graph_link().OnCpuFigures(scheduler_.get());
    } else if (id == msg_refr) {
        if (pumping_)
            refresh_after_pump_ = true;
        else
            RefreshAfterEngine();
    } else if (id == msg_rest) {
        // A stop in progress wins over the device's wish for a restart.
        if (stopping_) return;
        if (pumping_)
            restart_after_pump_ = true;
        else if (engine_graph_builder* container = GetFirstDocumentContainer())
            StartEngine(container);
    }
}

CKorvantisAppBase::event_figures CKorvantisAppBase::GetEventFigures() const noexcept {
    if (!scheduler_) return last_events_;
    const ug_event_pool& pool = scheduler_->event_pool();
    return {pool.capacity(), pool.peak_in_use(), pool.dropped()};
}

void CKorvantisAppBase::tell_lost_events() {
    if (!scheduler_ || lost_events_shown_) return;
    const int64_t dropped = scheduler_->event_pool().dropped();
    if (dropped == 0) return;
    lost_events_shown_ = true;
    platform::MessageBox(lost_events_text + std::to_string(dropped) + ".", {}, platform::mb_icon_warning);
}

void CKorvantisAppBase::on_engine_callback() noexcept {
    // The scheduler exists for as long as its engine thread runs.
    if (scheduler_) return_retired_snapshots(*scheduler_);
}

// --- idle list -----------------------------------------------------------------------------------

void CKorvantisAppBase::AddIdleObject(CDocOb* object) {
    if (!object) return;
    if (std::this_thread::get_id() != gui_thread_) {
        // The thread that runs the scheduler is the queue's one writer.
        my_msg_que_output_stream s(queue_, get_handle(), msg_idle);
        write_idle(s, object->get_handle(), object);
        s.send();
        return;
    }
    if (object->OnIdle() && std::find(idle_list_.begin(), idle_list_.end(), object) == idle_list_.end())
        idle_list_.push_back(object);
}

void CKorvantisAppBase::RemoveIdleObject(CDocOb* object) {
    auto it = std::find(idle_list_.begin(), idle_list_.end(), object);
    if (it != idle_list_.end()) idle_list_.erase(it);
}

// --- lookup tables -------------------------------------------------------------------------------

LookupTable* CKorvantisAppBase::FindOrCreateLookupTable(const std::string& name, int32_t sample_rate_tag,
                                                        int32_t kind) {
    for (auto& entry : lookup_tables_) {
        if (entry->name != name) continue;
        if (entry->sample_rate_tag != sample_rate_tag) {
            // Whoever asks next fills it again for the new rate.
            if (auto* t = dynamic_cast<ULookup*>(entry->table.get())) t->filled = false;
            if (auto* t = dynamic_cast<ULookup_Integer*>(entry->table.get())) t->filled = false;
            entry->sample_rate_tag = sample_rate_tag;
        }
        return entry->table.get();
    }
    auto entry = std::make_unique<lookup_table_entry>();
    entry->name = name;
    entry->sample_rate_tag = sample_rate_tag;
    if (kind != 0)
        entry->table = std::make_unique<ULookup_Integer>();
    else
        entry->table = std::make_unique<ULookup>();
    lookup_tables_.push_back(std::move(entry));
    return lookup_tables_.back()->table.get();
}

} // namespace kv
