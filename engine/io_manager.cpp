#include "engine/io_manager.h"

#include "common/helpers.h"
#include "engine/scheduler.h"
#include "platform/framework/audio_thread.h"
#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <exception>

namespace kv {

namespace {
// Once per program run, whatever the number of engine starts.
std::atomic<bool> g_setup_reminder_shown{false};
std::atomic<bool> g_no_input_reminder_shown{false};
// Attempts at reading the system clock and the MIDI output clock at one instant.
constexpr int k_clock_pair_attempts = 10;
constexpr int64_t k_render_pause_ms = 5;
} // namespace

// --- MidiStreamBuffer ----------------------------------------------------------------------------

bool MidiStreamBuffer::append(int64_t time_ms, uint32_t word) noexcept {
    if (count_ >= capacity) {
        ++dropped_;
        return false;
    }
    const int64_t delta = std::max<int64_t>(time_ms - last_time_, 0);
    last_time_ += delta;
    stream_event& e = events_[static_cast<size_t>(count_++)];
    e.delta_ms = static_cast<int32_t>(std::min<int64_t>(delta, INT32_MAX));
    e.stream_id = 0;
    e.event = word;
    return true;
}

bool MidiStreamBuffer::push(int64_t time_ms, uint32_t midi) noexcept {
    return append(time_ms, midi & 0x00FFFFFFu);
}

bool MidiStreamBuffer::push_nop(int64_t time_ms) noexcept {
    return append(time_ms, nop_event);
}

bool MidiStreamBuffer::send(platform::MidiOutput& output) const {
    int64_t time = start_time_;
    for (int32_t i = 0; i < count_; ++i) {
        const stream_event& e = events_[static_cast<size_t>(i)];
        time += e.delta_ms;
        // The output keeps time by itself; a no-operation event only keeps a period from being empty.
        if (e.event == nop_event) continue;
        if (!output.send_short_at(e.event, time)) return false;
    }
    return true;
}

void MidiStreamBuffer::reset(int64_t last_time) noexcept {
    start_time_ = last_time;
    last_time_ = last_time;
    count_ = 0;
}

// --- midi_out_thread -----------------------------------------------------------------------------

midi_out_thread::midi_out_thread() = default;

midi_out_thread::~midi_out_thread() {
    stop();
}

void midi_out_thread::start(platform::MidiOutput& output) {
    stop();
    output_ = &output;
    write_.store(0);
    read_.store(0);
    stopping_.store(false);
    failed_.store(false);
    error_.clear();
    measure_clock();
    thread_ = std::thread([this] { run(); });
}

void midi_out_thread::stop() noexcept {
    if (!thread_.joinable()) return;
    stopping_.store(true, std::memory_order_release);
    signal_.fetch_add(1, std::memory_order_release);
    signal_.notify_one();
    thread_.join();
    // The engine has stopped: what it queued since the last batch it could hand over goes out
    // from here.
    MidiStreamBuffer& rest = current();
    if (!failed_.load() && rest.count() > 0) {
        try {
            if (!rest.send(*output_)) failed_.store(true);
        } catch (...) {
            // The device's library may throw (no memory, a closed port); stop() is noexcept and
            // only records the failure.
            failed_.store(true);
        }
    }
}

bool midi_out_thread::publish() noexcept {
    const int64_t w = write_.load(std::memory_order_relaxed);
    if (w + 1 - read_.load(std::memory_order_acquire) >= batches) return false;
    const int64_t last = ring_[static_cast<size_t>(w % batches)].last_time();
    // The next slot was sent long ago (the check above): the thread no longer reads it.
    ring_[static_cast<size_t>((w + 1) % batches)].reset(last);
    write_.store(w + 1, std::memory_order_release);
    signal_.fetch_add(1, std::memory_order_release);
    signal_.notify_one();
    return true;
}

void midi_out_thread::measure_clock() noexcept {
    int64_t t = 0, p = 0;
    for (int attempt = 0; attempt < k_clock_pair_attempts; ++attempt) {
        t = platform::now_ms();
        p = output_->clock_ms();
        if (platform::now_ms() == t) break;
    }
    clock_lead_.store(t - p, std::memory_order_relaxed);
}

void midi_out_thread::run() noexcept {
    for (;;) {
        const uint32_t seen = signal_.load(std::memory_order_acquire);
        const int64_t w = write_.load(std::memory_order_acquire);
        for (int64_t r = read_.load(std::memory_order_relaxed); r < w; ++r) {
            if (!failed_.load(std::memory_order_relaxed)) {
                bool sent = false;
                try {
                    sent = ring_[static_cast<size_t>(r % batches)].send(*output_);
                    if (!sent) error_ = output_->error_text();
                } catch (...) {
                    // The device's library may throw; this thread must not end the program, it
                    // only stops sending and says why.
                    error_ = "MIDI output failed";
                }
                if (!sent) failed_.store(true, std::memory_order_release);
            }
            read_.store(r + 1, std::memory_order_release);
        }
        if (!failed_.load(std::memory_order_relaxed)) measure_clock();
        if (stopping_.load(std::memory_order_acquire) && read_.load() == write_.load()) return;
        signal_.wait(seen, std::memory_order_acquire);
    }
}

// --- UIoManager ----------------------------------------------------------------------------------

UIoManager::UIoManager(KvAudioMaster* master, io_manager_settings settings)
    : scheduler_(master), settings_(settings) {
    this->master = master;
}

UIoManager::~UIoManager() {
    if (opened_ && driver_) driver_->stop();
    close_midi();
    if (driver_) {
        driver_->dispose();
        // The application keeps the driver; it must not keep pointers into this run.
        driver_->attach_client(nullptr);
        driver_->attach_master(nullptr);
    }
}

void UIoManager::forget_reminders() noexcept {
    g_setup_reminder_shown = false;
    g_no_input_reminder_shown = false;
}

int32_t UIoManager::sample_rate() const noexcept {
    return static_cast<int32_t>(scheduler_->sample_rate());
}

int64_t UIoManager::whole_blocks(int64_t samples) const noexcept {
    const int64_t block = std::max<int64_t>(scheduler_->block_size(), 1);
    return std::max(block, samples / block * block);
}

void UIoManager::message_box(std::string_view text, unsigned style) noexcept {
    // An empty second part with a real address: the scheduler copies from it.
    scheduler_->message_box(text, std::string_view(""), static_cast<int32_t>(style));
}

void UIoManager::message_box(std::string_view first, std::string_view second) noexcept {
    scheduler_->message_box(first, second, 0);
}

void UIoManager::post_timed_event(int64_t interval, void (UIoManager::*f)() noexcept) noexcept {
    ug_event* e = scheduler_->make_event(scheduler_->clock + interval, UET_IO_FUNC);
    if (!e) return; // the pool counts the loss; the job ends
    e->function = event_function_of(f);
    scheduler_->add_event(e, false);
}

// --- open ----------------------------------------------------------------------------------------

bool UIoManager::open(IO_base* driver, const std::string& device_id, bool inputs_wanted,
                      bool outputs_wanted) {
    driver_ = driver;
    device_id_ = device_id;
    if (!driver_) {
        const std::string name = device_id.empty() ? std::string("the default ALSA device") : device_id;
        message_box("Audio Driver not Available : ", name);
        scheduler_->fail_run();
        return false;
    }
    driver_->attach_master(scheduler_);
    driver_->attach_client(this);
    if (driver_->open(device_id, inputs_wanted, outputs_wanted)) {
        opened_ = true;
        scheduler_->set_sample_rate(static_cast<float>(driver_->get_sample_rate()));
        // A device without a buffer length would never let the engine's clock advance.
        if (scheduler_->choose_block_size(driver_->get_block_size())) return true;
        opened_ = false; // released with the manager like any device that failed to open
        message_box("The audio device reported a buffer of less than one sample.");
    } else {
        message_box(driver_->get_error_text());
    }
    scheduler_->fail_run();
    return false;
}

// --- run -----------------------------------------------------------------------------------------

void UIoManager::reset() noexcept {
    smoothed_driver_offset_ = 0;
    latency_ = driver_->get_latency();
    if (sound_in_) sound_in_->bind_device(driver_);
}

bool UIoManager::start_devices() noexcept {
    // Never due: the scheduler's list is never empty at a block boundary.
    scheduler_->add_event(scheduler_->make_event(never_time, UET_SENTINEL), false);
    reset();
    if (!open_midi()) {
        scheduler_->fail_run();
        return false;
    }
    start_time_ = platform::now_ms();
    last_measurement_time_ = start_time_;
    timing_interval_ = whole_blocks(sample_rate() / 4);

    if (!driver_->start()) {
        message_box(driver_->get_error_text());
        scheduler_->fail_run();
        return false;
    }
    if (sound_out_taker* out = live_output_.load()) out->bind_device(driver_);

    if (midi_in_) {
        if (!midi_in_->start()) {
            // The run goes on without timing updates.
            message_box(midi_in_->error_text());
            return true;
        }
        midi_in_start_offset_ = platform::now_ms() - start_time_;
    }
    update_timing();
    if (driver_->is_real_time())
        measure_cpu_load();
    else
        measure_render_speed();
    return true;
}

bool UIoManager::paced_by_device() const noexcept {
    return driver_ != nullptr && driver_->is_real_time();
}

void UIoManager::run() noexcept {
    run_entered_.store(true, std::memory_order_release);
    if (!driver_) return;
    try {
        start_devices();
        // A device that paces the engine is served at real-time priority; an offline render
        // runs flat out and must not starve the rest of the machine. Where the device's own
        // thread runs the blocks, this thread only looks for the end now and then: raised, it
        // would preempt the blocks it waits for each time it wakes.
        if (driver_->is_real_time() && driver_->runs_engine_in_run())
            platform::request_realtime_scheduling("engine");
        // Only now may a device's callback run the scheduler: everything above wrote its lists.
        driver_->set_armed(true);
        driver_->run();
    } catch (const std::exception& e) {
        message_box("Sound engine stopped: ", e.what());
        scheduler_->run_failed = true;
        scheduler_->stop_requested = true;
    } catch (...) {
        // A device or driver library may throw anything; it must not unwind out of the engine's
        // thread: the engine stops and says so.
        message_box("Sound engine stopped.");
        scheduler_->run_failed = true;
        scheduler_->stop_requested = true;
    }
}

void UIoManager::stop() noexcept {
    try {
        if (driver_) {
            driver_->set_armed(false);
            driver_->stop();
        }
    } catch (...) {
        // A driver that fails to stop is disposed of with the manager.
    }
    close_midi();
    opened_ = false;
}

bool UIoManager::has_playing_live_output() const noexcept {
    const sound_out_taker* out = live_output_.load();
    return out && out->is_audible();
}

void UIoManager::stop_live_output() noexcept {
    if (sound_out_taker* out = live_output_.load()) out->stop_output();
}

void UIoManager::add_idle_time(int32_t ms) noexcept {
    idle_counter_.fetch_add(ms, std::memory_order_relaxed);
}

// --- MIDI devices --------------------------------------------------------------------------------

bool UIoManager::open_midi() noexcept {
    try {
        midi_out_offset_ = 0;
        // The device's own MIDI is timed by the same callback as the audio: no offsets, no thread.
        device_midi_ = dynamic_cast<device_midi_driver*>(driver_);
        if (device_midi_ && !device_midi_->has_device_midi()) device_midi_ = nullptr;
        if (device_midi_) {
            if (midi_in_receiver* module = midi_in_module_.load()) {
                realtime_reference_ = true;
                device_midi_->route_device_midi_in(module);
            }
            return true;
        }
        std::vector<platform::MidiDeviceInfo> inputs, outputs;
        if (settings_.midi) {
            inputs = settings_.midi->input_devices();
            outputs = settings_.midi->output_devices();
        }
        const auto ni = static_cast<int32_t>(inputs.size());
        const auto no = static_cast<int32_t>(outputs.size());
        int32_t in_index = settings_.midi_in_index;
        int32_t out_index = settings_.midi_out_index;
        if (((no > 0 && (out_index == -2 || out_index >= no)) || (ni > 0 && in_index >= ni)) &&
            !g_setup_reminder_shown.exchange(true))
            message_box(midi_setup_reminder, platform::mb_icon_information);
        // For this run only: the application keeps the indices it was given.
        in_index = std::min(in_index, ni - 1);
        out_index = std::min(out_index, no - 1);
        if (out_index < 0) midi_out_active_ = false;

        if (midi_in_module_.load()) {
            if (in_index >= 0) {
                realtime_reference_ = true;
                midi_in_start_offset_ = 0;
                std::string error;
                midi_in_ = settings_.midi->open_input(inputs[static_cast<size_t>(in_index)].id, this, error);
                if (!midi_in_) {
                    message_box("MIDI Driver:", error);
                    return false;
                }
            } else if (!g_no_input_reminder_shown.exchange(true)) {
                // The machine's set-up, not the document's: the run goes on without MIDI input.
                message_box(no_midi_input_text, platform::mb_icon_warning);
            }
        }
        if (!midi_out_active_) return true;

        std::string error;
        midi_out_ = settings_.midi->open_output(outputs[static_cast<size_t>(out_index)].id, error);
        if (!midi_out_) {
            message_box(error);
            scheduler_->request_stop();
            return false;
        }
        midi_out_thread_ = std::make_unique<midi_out_thread>();
        midi_out_thread_->start(*midi_out_);
        midi_out_offset_ = latency_;
        flush_interval_ = whole_blocks(driver_->get_block_size());
        flush_midi_out();
        return true;
    } catch (const std::exception& e) {
        message_box("MIDI Driver:", e.what());
        return false;
    }
}

void UIoManager::close_midi() noexcept {
    if (device_midi_) {
        device_midi_->route_device_midi_in(nullptr);
        device_midi_ = nullptr;
    }
    try {
        if (midi_in_) {
            // Returns once no callback runs any more, so nothing reaches the module after this.
            midi_in_->stop();
            midi_in_.reset();
        }
        midi_out_thread_.reset();
        midi_out_.reset();
    } catch (...) {
        // Stopping a device may throw from its library; close_midi is noexcept and lets go of
        // the devices all the same.
        midi_in_.reset();
        midi_out_thread_.reset();
        midi_out_.reset();
    }
}

void UIoManager::on_midi_in(uint32_t midi, int64_t time_ms) noexcept {
    midi_in_receiver* module = midi_in_module_.load(std::memory_order_acquire);
    if (!module) return;
    const int64_t ms = std::max<int64_t>(time_ms + midi_in_offset_.load(std::memory_order_relaxed), 0);
    midi_event e;
    e.time = ms_to_samples(ms, sample_rate());
    e.midi = static_cast<int32_t>(midi);
    module->queue_midi(e);
}

void UIoManager::queue_midi_out(sample_time time, int32_t midi) noexcept {
    if (device_midi_) {
        if (midi_out_active_ && !device_midi_->send_device_midi(time, midi))
            dropped_midi_out_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!midi_out_active_ || !midi_out_thread_) return;
    const int64_t ms = samples_to_ms(time, sample_rate()) + midi_out_offset_;
    if (!midi_out_thread_->current().push(ms, static_cast<uint32_t>(midi)))
        dropped_midi_out_.fetch_add(1, std::memory_order_relaxed);
}

// --- timed functions -----------------------------------------------------------------------------

void UIoManager::update_timing() noexcept {
    smoothed_driver_offset_ = (smoothed_driver_offset_ + driver_->get_timing_offset()) / 2;
    if (midi_out_thread_) {
        stream_offset_ = midi_out_thread_->clock_lead() - start_time_;
        midi_out_offset_ = 2 * latency_ - stream_offset_ + smoothed_driver_offset_;
    }
    if (midi_in_)
        midi_in_offset_.store(midi_in_start_offset_ + latency_ - smoothed_driver_offset_ + 1,
                              std::memory_order_relaxed);
    post_timed_event(timing_interval_, &UIoManager::update_timing);
}

void UIoManager::flush_midi_out() noexcept {
    if (!midi_out_thread_) return;
    MidiStreamBuffer& batch = midi_out_thread_->current();
    if (batch.count() == 0)
        batch.push_nop(samples_to_ms(scheduler_->clock, sample_rate()) + midi_out_offset_);
    midi_out_thread_->publish();
    if (midi_out_thread_->failed()) {
        message_box(midi_out_thread_->error_text());
        scheduler_->request_stop();
        return; // nothing more is sent in this run
    }
    post_timed_event(flush_interval_, &UIoManager::flush_midi_out);
}

void UIoManager::measure_cpu_load() noexcept {
    const int64_t now = platform::now_ms();
    const int64_t elapsed = now - last_measurement_time_;
    if (elapsed > 0) {
        const double idle = static_cast<double>(idle_counter_.exchange(0, std::memory_order_relaxed));
        load_.store(static_cast<float>(std::max(100.0 - idle * 100.0 / static_cast<double>(elapsed), 0.0)),
                    std::memory_order_relaxed);
        last_measurement_time_ = now;
    }
    post_timed_event(whole_blocks(sample_rate()), &UIoManager::measure_cpu_load);
}

void UIoManager::measure_render_speed() noexcept {
    float progress = 0.0f;
    if (measured_output_ && largest_time_limit_ > 0.0f)
        progress = static_cast<float>(measured_output_->get_time_rendered() * 100.0 / largest_time_limit_);
    load_.store(progress, std::memory_order_relaxed);
    post_timed_event(whole_blocks(static_cast<int64_t>(sample_rate()) * 2),
                     &UIoManager::measure_render_speed);
    // An offline render otherwise keeps a processor busy without a pause; the driver takes it
    // between spans, never inside the engine's audio work.
    pause_ms_.store(k_render_pause_ms, std::memory_order_relaxed);
}

// --- registrations -------------------------------------------------------------------------------

void UIoManager::register_sound_in(sound_in_taker* module) noexcept {
    if (!sound_in_) {
        sound_in_ = module;
        realtime_reference_ = true;
        return;
    }
    message_box("You can't use more than 1 Sound In Module, please delete one.");
}

bool UIoManager::register_sound_out(sound_out_taker* module, float time_limit) noexcept {
    if (time_limit > 0.0f) {
        if (time_limit > largest_time_limit_) {
            measured_output_ = module;
            largest_time_limit_ = time_limit;
        }
        return true;
    }
    if (!live_output_.load()) {
        live_output_.store(module);
        realtime_reference_ = true;
        return true;
    }
    message_box("You have more than 1 Live Audio Out Module, delete all but one.");
    scheduler_->fail_run();
    return false;
}

void UIoManager::register_midi_in(midi_in_receiver* module) noexcept {
    if (!midi_in_module_.load()) {
        midi_in_module_.store(module, std::memory_order_release);
        return;
    }
    message_box("You can't use more than 1 Live MIDI In Module, please delete one.");
}

void UIoManager::set_midi_out_active() noexcept {
    midi_out_active_ = true;
    realtime_reference_ = true;
}

} // namespace kv
