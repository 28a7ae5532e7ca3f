// kv_realtime_w1: plays a document through a running JACK server for a while, with its notes
// played live by a keyboard client of this program, and reports how long each of the engine's
// periods took against the time a period lasts. Driven by bench/realtime_w1.py, which starts the
// server (the dummy backend, so that no sound card is needed) and writes the W1 document.
//
//   kv_realtime_w1 [--probe-cores LIST] [--gap-us N] [--tick-us N] [--gaps GAPS.txt]
//                  DOCUMENT.kv1 VOICES SECONDS [PERIODS.txt [SERVER.log]]
//
// The server is the one JACK_DEFAULT_SERVER names. Three clients of this process take part:
// "kvrt" (the engine, through the program's own JACK driver), "kvrt-keys" (plays the voice
// workload W1's notes for VOICES voices into the engine's MIDI input: every voice v starts key
// w1_key(v, t) at second t and lets it go 0.8 s later) and "kvrt-trivial" (copies one input to
// one output and nothing else: a client whose lateness can only be the machine's). Each client's
// period is timed from inside its process callback.
//
// This machine is virtual and reports no stolen time: while the host keeps a core, the clock goes on
// and the time is charged to the thread that was on the core, as if it ran. Probes on the cores of
// --probe-cores (one of which runs the engine) tell those times apart. A spinning probe of the lowest
// priority on each core reads the clock without a break and records every gap longer than --gap-us
// (default 10), with the processor time it was charged meanwhile beyond its running: that much of the
// gap the core was away from this system (the host had it). The spinner cannot watch the engine's own
// periods, which it gives way to; a ticking probe above every other thread on each core can: it
// sleeps until every --tick-us (default 1000; 0 for none) and records each wake later than --gap-us,
// which only the host (or the kernel with interrupts off) can cause; but each wake costs the core
// tens of microseconds here and interrupts the engine now and then. GAPS.txt receives both probes'
// records, "kind core start_ns ns switches ticks away_ns" a line (kind s: spinner, t: ticker; start_ns
// on the monotonic clock, for the ticker the time it should have woken; for the spinner, its switches
// off the core for threads other than the ticker, the ticker's wakes on its core since its last gap
// and the time of the gap the core was away; 0 0 0 for the ticker).
//
// The report on standard output is one "name value" pair a line (see print_figures); PERIODS.txt,
// when given, receives the engine's periods, "start_ns ns cpu_ns faults switches note_ons core_first
// core_last instructions major_faults" a line (start_ns on the monotonic clock, the cores from sched_getcpu
// at the period's start and end, instructions -1 where this machine has no such counter); SERVER.log, the
// file the server writes its messages to, is measured when the notes start and when the run ends, so that the
// reports the server made during the run can be told from those of the set-up. Exit codes: 0 played, 1 bad
// use, 2 the document could not be read, 3 the server or the engine did not run.

#include "editors/module_families.h"
#include "engine/audio_driver.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/driver_asio.h"
#include "model/base/model_services.h"
#include "model/document/document.h"
#include "model/document/storage/imbedded_file.h"
#include "platform/audio/asio_host.h"
#include "platform/framework/user_services.h"
#include "tests/tools/w1_workload.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <linux/perf_event.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace kv;
using namespace std::chrono_literals;

int64_t now_ns() noexcept {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Records of a client's periods (their durations, or more), kept in room made before the run;
// periods beyond the room are counted but not kept.
template <class Record>
class record_log {
  public:
    explicit record_log(size_t room) : records_(room) {}
    void add(const Record& r) noexcept {
        const size_t n = count_.load(std::memory_order_relaxed);
        if (n < records_.size()) records_[n] = r;
        count_.store(n + 1, std::memory_order_release);
    }
    // The records so far, in order.
    std::vector<Record> records() const {
        const size_t n = std::min(count_.load(std::memory_order_acquire), records_.size());
        return {records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(n)};
    }
    void restart() noexcept { count_.store(0, std::memory_order_release); }

  private:
    std::vector<Record> records_;
    std::atomic<size_t> count_{0};
};

// Durations in nanoseconds.
using period_log = record_log<int64_t>;

// One of the engine's periods: its time on the clock and, read outside that time, the thread's
// processor time, page faults and involuntary switches off the processor during it. A period long
// on the clock but short in processor time spent its time waiting, not running this program.
struct engine_period {
    int64_t start = 0; // on the monotonic clock
    int64_t ns = 0;
    int64_t cpu_ns = 0;
    int32_t faults = 0;
    int32_t major_faults = 0; // of the faults, those that waited for a file's page to be read
    int32_t switches = 0;
    int32_t note_ons = 0;    // note-ons the engine took in this period
    int16_t core_first = -1; // the core at the period's start and at its end
    int16_t core_last = -1;
    int64_t instructions = -1; // retired in the period, kernel's included; -1 where not counted
};

// Instructions retired by the calling thread, from the processor's counter where the machine has one
// (a virtual machine often has none).
class instruction_counter {
  public:
    instruction_counter() = default;
    instruction_counter(const instruction_counter&) = delete;
    instruction_counter& operator=(const instruction_counter&) = delete;
    ~instruction_counter() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Opens the counter on the calling thread; 0, or the error number of the refusal.
    int open() noexcept {
        for (const bool user_only : {false, true}) {
            perf_event_attr about{};
            about.type = PERF_TYPE_HARDWARE;
            about.size = sizeof(about);
            about.config = PERF_COUNT_HW_INSTRUCTIONS;
            about.exclude_hv = 1;
            about.exclude_kernel = user_only ? 1 : 0;
            fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &about, 0, -1, -1, 0));
            if (fd_ >= 0) return 0;
            // Only a refusal of the kernel's share is worth the second try.
            if (errno != EACCES && errno != EPERM) break;
        }
        return errno;
    }
    int64_t read() const noexcept {
        uint64_t value = 0;
        if (fd_ < 0 || ::read(fd_, &value, sizeof(value)) != static_cast<ssize_t>(sizeof(value))) return -1;
        return static_cast<int64_t>(value);
    }

  private:
    int fd_ = -1;
};

int64_t thread_cpu_ns() noexcept {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The program's JACK host with the engine's periods timed: it hands the host callbacks of its own
// that time each buffer switch (the engine's whole period: inputs in, the graph run, outputs out).
class timed_host final : public platform::AsioHost, private platform::AsioCallbacks {
  public:
    timed_host(std::unique_ptr<platform::AsioHost> inner, record_log<engine_period>& log)
        : inner_(std::move(inner)), log_(log) {}

    std::vector<std::string> driver_names() override { return inner_->driver_names(); }
    bool load_driver(std::string_view name) override { return inner_->load_driver(name); }
    std::string loaded_driver_name() const override { return inner_->loaded_driver_name(); }
    void remove_current_driver() override { inner_->remove_current_driver(); }
    platform::AsioResult init(platform::AsioDriverInfo& info) override { return inner_->init(info); }
    platform::AsioResult exit() override { return inner_->exit(); }
    platform::AsioResult start() override { return inner_->start(); }
    platform::AsioResult stop() override { return inner_->stop(); }
    platform::AsioResult get_channels(long& inputs, long& outputs) override {
        return inner_->get_channels(inputs, outputs);
    }
    platform::AsioResult get_latencies(long& input, long& output) override {
        return inner_->get_latencies(input, output);
    }
    platform::AsioResult get_buffer_size(long& min_size, long& max_size, long& preferred,
                                         long& granularity) override {
        return inner_->get_buffer_size(min_size, max_size, preferred, granularity);
    }
    platform::AsioResult get_sample_rate(double& rate) override { return inner_->get_sample_rate(rate); }
    platform::AsioResult get_sample_position(int64_t& position, int64_t& system_time_ns) noexcept override {
        return inner_->get_sample_position(position, system_time_ns);
    }
    platform::AsioResult get_channel_info(platform::AsioChannelInfo& info) override {
        return inner_->get_channel_info(info);
    }
    platform::AsioResult create_buffers(platform::AsioBufferInfo* infos, long count, long buffer_size,
                                        platform::AsioCallbacks* callbacks) override {
        outer_ = callbacks;
        return inner_->create_buffers(infos, count, buffer_size, this);
    }
    platform::AsioResult dispose_buffers() override { return inner_->dispose_buffers(); }
    platform::AsioResult control_panel() override { return inner_->control_panel(); }
    platform::AsioResult output_ready() noexcept override { return inner_->output_ready(); }
    bool has_midi() const noexcept override { return inner_->has_midi(); }
    bool write_midi(uint32_t frame, const uint8_t* data, size_t size) noexcept override {
        return inner_->write_midi(frame, data, size);
    }

    // Page faults the engine's thread has taken so far (read after each period, outside its time).
    long page_faults() const noexcept { return faults_.load(std::memory_order_acquire); }
    // Why the engine's instructions are not counted: empty when they are.
    std::string counter_problem() const {
        const int error = counter_error_.load(std::memory_order_acquire);
        return error < 0 ? "the engine ran no period" : error == 0 ? "" : std::strerror(error);
    }

  private:
    void buffer_switch(long index, bool direct_process) noexcept override {
        timed([&] { outer_->buffer_switch(index, direct_process); });
    }
    void buffer_switch_time_info(const platform::AsioTimeInfo& time, long index,
                                 bool direct_process) noexcept override {
        timed([&] { outer_->buffer_switch_time_info(time, index, direct_process); });
    }
    template <class Period>
    void timed(Period period) noexcept {
        // The counter belongs to the thread that opens it: the engine's, in its first period (which
        // the run does not count).
        if (!counter_tried_) {
            counter_tried_ = true;
            counter_error_.store(instructions_.open(), std::memory_order_release);
        }
        engine_period r;
        r.core_first = static_cast<int16_t>(::sched_getcpu());
        const int64_t instructions = instructions_.read();
        const int64_t cpu = thread_cpu_ns();
        r.start = now_ns();
        period();
        r.ns = now_ns() - r.start;
        r.cpu_ns = thread_cpu_ns() - cpu;
        if (instructions >= 0) r.instructions = instructions_.read() - instructions;
        r.core_last = static_cast<int16_t>(::sched_getcpu());
        rusage used{};
        if (::getrusage(RUSAGE_THREAD, &used) == 0) {
            const long faults = used.ru_minflt + used.ru_majflt;
            r.faults = static_cast<int32_t>(faults - faults_.load(std::memory_order_relaxed));
            r.major_faults = static_cast<int32_t>(used.ru_majflt - major_faults_);
            major_faults_ = used.ru_majflt;
            r.switches = static_cast<int32_t>(used.ru_nivcsw - switches_);
            switches_ = used.ru_nivcsw;
            faults_.store(faults, std::memory_order_release);
        }
        r.note_ons = note_ons_;
        note_ons_ = 0;
        log_.add(r);
    }
    void sample_rate_did_change(double rate) noexcept override { outer_->sample_rate_did_change(rate); }
    long message(long selector, long value) noexcept override { return outer_->message(selector, value); }
    void device_lost(const char* reason) noexcept override { outer_->device_lost(reason); }
    void midi_received(uint32_t frame, const uint8_t* data, size_t size) noexcept override {
        if (size >= 3 && (data[0] & 0xF0) == 0x90 && data[2] > 0) ++note_ons_;
        outer_->midi_received(frame, data, size);
    }

    std::unique_ptr<platform::AsioHost> inner_;
    record_log<engine_period>& log_;
    platform::AsioCallbacks* outer_ = nullptr;
    std::atomic<long> faults_{0};
    long switches_ = 0;
    long major_faults_ = 0;
    int32_t note_ons_ = 0; // since the last period was logged
    instruction_counter instructions_;
    bool counter_tried_ = false;
    std::atomic<int> counter_error_{-1};
};

// A time a probe did not run: from `start` for `ns`; for the ticker, `start` is when it should have
// woken.
struct probe_gap {
    int64_t start = 0;
    int64_t ns = 0;
    int32_t switches = 0;
    int32_t ticks = 0; // the ticker's wakes on the spinner's core since its last gap
    int64_t away = 0;  // of the spinner's gap, the time the core was away from this system
};

long thread_switches() noexcept {
    rusage used{};
    return ::getrusage(RUSAGE_THREAD, &used) == 0 ? used.ru_nvcsw + used.ru_nivcsw : 0;
}

bool pin_to(int core) noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return ::pthread_setaffinity_np(::pthread_self(), sizeof(set), &set) == 0;
}

// The two probes of one core, each on a thread of its own, from start() until stop().
class core_probe {
  public:
    // Room for the records of `seconds`: the spinner gives way a few times in each period, the
    // ticker is late at most at each of its wakes.
    core_probe(int core, int64_t gap_ns, int64_t tick_ns, int seconds)
        : core_(core), gap_ns_(gap_ns), tick_ns_(tick_ns), spins_(static_cast<size_t>(seconds) * 6000),
          ticks_(tick_ns > 0 ? static_cast<size_t>(seconds) * static_cast<size_t>(1000000000 / tick_ns + 1)
                             : 0) {}
    core_probe(const core_probe&) = delete;
    core_probe& operator=(const core_probe&) = delete;
    ~core_probe() { stop(); }

    void start() {
        threads_.emplace_back([this] { spin(); });
        if (tick_ns_ > 0) threads_.emplace_back([this] { tick(); });
    }
    void stop() {
        stopping_.store(true, std::memory_order_relaxed);
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }
    void restart() {
        spins_.restart();
        ticks_.restart();
        wakes_.store(0, std::memory_order_relaxed);
    }
    int core() const noexcept { return core_; }
    std::vector<probe_gap> spin_gaps() const { return spins_.records(); }
    std::vector<probe_gap> late_ticks() const { return ticks_.records(); }
    long long wakes() const noexcept { return wakes_.load(std::memory_order_relaxed); }
    // What kept a probe from its core or its priority, or empty.
    std::string problem() const {
        const std::lock_guard<std::mutex> hold(problem_lock_);
        return problem_;
    }

  private:
    void refuse(const char* what) {
        const std::lock_guard<std::mutex> hold(problem_lock_);
        problem_ += (problem_.empty() ? "" : "; ") + std::string(what) + ": " + std::strerror(errno);
    }
    // Of the lowest priority, so that it runs only when nothing else of this system wants the core.
    void spin() {
        if (!pin_to(core_)) return refuse("the spinner could not be pinned");
        const sched_param none{};
        if (::sched_setscheduler(0, SCHED_IDLE, &none) != 0)
            refuse("the spinner could not take the idle class");
        long switches = thread_switches();
        long long ticks = wakes_.load(std::memory_order_relaxed);
        int64_t last = now_ns();
        int64_t counted_at = last; // the spinner's clock and processor time, read together
        int64_t counted_cpu = thread_cpu_ns();
        while (!stopping_.load(std::memory_order_relaxed)) {
            const int64_t now = now_ns();
            if (now - last > gap_ns_) {
                // This machine charges the time its host keeps the core to the thread that was on it:
                // processor time the spinner gained beyond its running up to the gap was an absence.
                const int64_t cpu = thread_cpu_ns();
                const int64_t away =
                    std::clamp(cpu - counted_cpu - (last - counted_at), int64_t{0}, now - last);
                // Each of the ticker's wakes switches the spinner out: those are not counted, or
                // every absence of the core that ends with a late tick would seem another thread's.
                const long after = thread_switches();
                const long long ticked = wakes_.load(std::memory_order_relaxed);
                const long others = std::max(0L, after - switches - static_cast<long>(ticked - ticks));
                spins_.add({last, now - last, static_cast<int32_t>(others),
                            static_cast<int32_t>(ticked - ticks), away});
                switches = after;
                ticks = ticked;
                counted_cpu = thread_cpu_ns();
                counted_at = now_ns();
                last = counted_at; // the look at the counters is not a gap
                continue;
            }
            last = now;
#if defined(__x86_64__) || defined(__i386__)
            // Leaves a sibling thread of the same physical core (the host's, perhaps) its share.
            __builtin_ia32_pause();
#endif
        }
    }
    // Above every thread of the audio server and its clients, so that only the host (or the kernel
    // with interrupts off) can make it wake late; it wakes for a few microseconds each time.
    void tick() {
        if (!pin_to(core_)) return refuse("the ticker could not be pinned");
        sched_param high{};
        high.sched_priority = std::max(1, ::sched_get_priority_max(SCHED_FIFO) - 9);
        if (::sched_setscheduler(0, SCHED_FIFO, &high) != 0)
            refuse("the ticker could not take real-time priority");
        int64_t due = now_ns() + tick_ns_;
        while (!stopping_.load(std::memory_order_relaxed)) {
            const timespec at{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            const int64_t woke = now_ns();
            wakes_.fetch_add(1, std::memory_order_relaxed);
            if (woke - due > gap_ns_) ticks_.add({due, woke - due, 0, 0, 0});
            // A long absence skips the ticks it missed rather than making up for them at once.
            due = std::max(due + tick_ns_, woke + tick_ns_ / 2);
        }
    }

    int core_;
    int64_t gap_ns_;
    int64_t tick_ns_;
    record_log<probe_gap> spins_;
    record_log<probe_gap> ticks_;
    std::atomic<long long> wakes_{0};
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
    mutable std::mutex problem_lock_;
    std::string problem_;
};

// "6,7" or "2-5"; empty when the text is not such a list of cores this machine has.
std::vector<int> parse_cores(const std::string& text) {
    std::vector<int> cores;
    const long count = ::sysconf(_SC_NPROCESSORS_CONF);
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, end - at);
        char* rest = nullptr;
        const long first = std::strtol(item.c_str(), &rest, 10);
        long last = first;
        if (rest == item.c_str()) return {};
        if (*rest == '-') {
            const char* from = rest + 1;
            last = std::strtol(from, &rest, 10);
            if (rest == from) return {};
        }
        if (*rest != '\0' || first < 0 || last < first || last >= count) return {};
        for (long c = first; c <= last; ++c) cores.push_back(static_cast<int>(c));
        at = end + 1;
    }
    std::sort(cores.begin(), cores.end());
    cores.erase(std::unique(cores.begin(), cores.end()), cores.end());
    return cores;
}

class realtime_app final : public CKorvantisAppBase {
  public:
    explicit realtime_app(IO_base& driver) : driver_(driver) {}
    engine_graph_builder* GetFirstDocumentContainer() override { return builder; }
    bool OpenAudioIo() override { return open_audio(&driver_, "JACK", false, true); }
    engine_graph_builder* builder = nullptr;

  private:
    IO_base& driver_;
};

// A JACK client of this process; closes itself.
class client {
  public:
    client() = default;
    client(const client&) = delete;
    client& operator=(const client&) = delete;
    ~client() {
        if (handle != nullptr) jack_client_close(handle);
    }
    bool open(const char* name) {
        jack_status_t status{};
        handle = jack_client_open(name, JackNoStartServer, &status);
        if (handle != nullptr) jack_on_shutdown(handle, &client::on_shutdown, this);
        return handle != nullptr;
    }
    // The server's reports of late periods: every client hears of each one. Before activation.
    void count_xruns() { jack_set_xrun_callback(handle, &client::on_xrun, this); }
    bool connect(const std::string& from, const std::string& to) const {
        return jack_connect(handle, from.c_str(), to.c_str()) == 0;
    }

    jack_client_t* handle = nullptr;
    std::atomic<int> xruns{0};
    std::atomic<bool> gone{false};

  private:
    static int on_xrun(void* arg) noexcept {
        static_cast<client*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    static void on_shutdown(void* arg) noexcept { static_cast<client*>(arg)->gone.store(true); }
};

// Plays W1's notes for `voices` voices from the first period after play() on, on its MIDI output.
class keyboard : public client {
  public:
    keyboard(int voices, int seconds, period_log& log) : voices_(voices), seconds_(seconds), log_(log) {}
    bool start() {
        if (!open("kvrt-keys")) return false;
        out_ = jack_port_register(handle, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        rate_ = jack_get_sample_rate(handle);
        jack_set_process_callback(handle, &keyboard::on_process, this);
        count_xruns();
        return out_ != nullptr && jack_activate(handle) == 0;
    }
    void play() { playing_.store(true, std::memory_order_release); }
    // The notes sent, ons and offs, and those the port had no room for.
    int sent() const { return sent_.load(); }
    int lost() const { return lost_.load(); }

  private:
    static int on_process(jack_nframes_t frames, void* arg) noexcept {
        auto* self = static_cast<keyboard*>(arg);
        const int64_t start = now_ns();
        self->process(frames);
        self->log_.add(now_ns() - start);
        return 0;
    }
    void process(jack_nframes_t frames) noexcept {
        void* out = jack_port_get_buffer(out_, frames);
        jack_midi_clear_buffer(out);
        if (!playing_.load(std::memory_order_acquire)) return;
        const int64_t end = position_ + frames;
        const int64_t held = static_cast<int64_t>(rate_) * 8 / 10;
        // Each second: its note-offs at 0.8 s, then the next second's note-ons on the second.
        for (int64_t second = position_ / rate_; second * rate_ < end && second <= seconds_; ++second) {
            const int64_t on = second * rate_;
            const int64_t off = on + held;
            if (off >= position_ && off < end && second < seconds_) send(out, off - position_, second, 0x80);
            if (on >= position_ && on < end && second < seconds_) send(out, on - position_, second, 0x90);
        }
        position_ = end;
    }
    void send(void* out, int64_t frame, int64_t second, uint8_t status) noexcept {
        for (int v = 0; v < voices_; ++v) {
            const uint8_t message[3] = {static_cast<uint8_t>(status | test::w1_channel(v)),
                                        static_cast<uint8_t>(test::w1_key(v, static_cast<int>(second))),
                                        static_cast<uint8_t>(status == 0x90 ? 127 : 0)};
            if (jack_midi_event_write(out, static_cast<jack_nframes_t>(frame), message, 3) == 0)
                sent_.fetch_add(1, std::memory_order_relaxed);
            else
                lost_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    int voices_;
    int64_t seconds_;
    period_log& log_;
    jack_port_t* out_ = nullptr;
    int64_t rate_ = 48000;
    int64_t position_ = 0;
    std::atomic<bool> playing_{false};
    std::atomic<int> sent_{0};
    std::atomic<int> lost_{0};
};

// Copies its input to its output: the least a client can do in a period.
class trivial : public client {
  public:
    explicit trivial(period_log& log) : log_(log) {}
    bool start() {
        if (!open("kvrt-trivial")) return false;
        in_ = jack_port_register(handle, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        out_ = jack_port_register(handle, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(handle, &trivial::on_process, this);
        return in_ != nullptr && out_ != nullptr && jack_activate(handle) == 0;
    }

  private:
    static int on_process(jack_nframes_t frames, void* arg) noexcept {
        auto* self = static_cast<trivial*>(arg);
        const int64_t start = now_ns();
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_, frames));
        auto* out = static_cast<float*>(jack_port_get_buffer(self->out_, frames));
        std::copy(in, in + frames, out);
        self->log_.add(now_ns() - start);
        return 0;
    }
    period_log& log_;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
};

// A tool never writes the files a document carries.
class no_extraction_host final : public document_host {
  public:
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>>) override {}
};

// The share of the period at the median, the 99th and 99.9th percentiles and the worst, and
// the longest periods with their number (counted from the first note on), which tells whether
// they are the periods where notes start (those of a multiple of a second).
void print_figures(const char* who, const std::vector<int64_t>& in_order, double period_ns, int xruns,
                   const std::vector<engine_period>* details = nullptr) {
    std::vector<int64_t> spans = in_order;
    std::sort(spans.begin(), spans.end());
    const auto share = [&](double q) {
        if (spans.empty()) return 0.0;
        const auto i = static_cast<size_t>(q * static_cast<double>(spans.size() - 1));
        return 100.0 * static_cast<double>(spans[i]) / period_ns;
    };
    std::printf("%s.periods %zu\n", who, spans.size());
    std::printf("%s.median_percent %.2f\n", who, share(0.5));
    std::printf("%s.p99_percent %.2f\n", who, share(0.99));
    std::printf("%s.p999_percent %.2f\n", who, share(0.999));
    std::printf("%s.worst_percent %.2f\n", who, share(1.0));
    std::printf("%s.xrun_callbacks %d\n", who, xruns);
    std::vector<size_t> longest(in_order.size());
    for (size_t i = 0; i < longest.size(); ++i) longest[i] = i;
    const size_t shown = std::min<size_t>(8, longest.size());
    std::partial_sort(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(shown), longest.end(),
                      [&](size_t a, size_t b) { return in_order[a] > in_order[b]; });
    std::printf("%s.longest", who);
    for (size_t i = 0; i < shown; ++i)
        std::printf(" %zu:%.0f", longest[i], 100.0 * static_cast<double>(in_order[longest[i]]) / period_ns);
    std::printf("\n");
    if (details == nullptr) return;
    // The same periods: processor time as a share of the period, page faults, involuntary switches.
    std::printf("%s.longest_details", who);
    for (size_t i = 0; i < shown; ++i) {
        const engine_period& r = (*details)[longest[i]];
        std::printf(" %zu:%.0f:%d:%d:%d", longest[i], 100.0 * static_cast<double>(r.cpu_ns) / period_ns,
                    r.faults, r.switches, r.note_ons);
    }
    std::printf("\n");
    long long faulting = 0;
    long long switches = 0;
    for (const engine_period& r : *details) {
        faulting += r.faults > 0 ? 1 : 0;
        switches += r.switches;
    }
    std::printf("%s.periods_with_faults %lld\n%s.involuntary_switches %lld\n", who, faulting, who, switches);
    // The periods in which notes started (W1 starts a note in every voice at once), against the rest.
    std::vector<int64_t> starting;
    std::vector<int64_t> others;
    for (size_t i = 0; i < details->size(); ++i)
        ((*details)[i].note_ons > 0 ? starting : others).push_back(in_order[i]);
    for (auto* part : {&starting, &others}) {
        std::sort(part->begin(), part->end());
        const bool s = part == &starting;
        const auto pick = [&](double q) {
            return part->empty()
                       ? 0.0
                       : 100.0 *
                             static_cast<double>(
                                 (*part)[static_cast<size_t>(q * static_cast<double>(part->size() - 1))]) /
                             period_ns;
        };
        std::printf("%s.%s %zu %.2f %.2f %.2f\n", who, s ? "note_start_periods" : "other_periods",
                    part->size(), pick(0.5), pick(0.999), pick(1.0));
    }
}

bool parse_int(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

long file_size(const char* path) {
    struct stat about {};
    return ::stat(path, &about) == 0 ? static_cast<long>(about.st_size) : -1;
}

int fail(int code, const std::string& line) {
    std::fprintf(stderr, "kv_realtime_w1: %s\n", line.c_str());
    return code;
}

template <class Done>
bool wait_for(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: kv_realtime_w1 [--probe-cores LIST] [--gap-us N] [--tick-us N] [--gaps GAPS.txt]\n"
        "                      DOCUMENT.kv1 VOICES SECONDS [PERIODS.txt [SERVER.log]]\n";
    std::vector<int> probe_cores;
    int gap_us = 10;
    int tick_us = 1000;
    const char* gaps_path = nullptr;
    int first = 1;
    for (; first + 1 < argc && std::strncmp(argv[first], "--", 2) == 0; first += 2) {
        const std::string option = argv[first];
        const char* value = argv[first + 1];
        bool good = false;
        if (option == "--probe-cores") {
            probe_cores = parse_cores(value);
            good = !probe_cores.empty();
        } else if (option == "--gap-us") {
            good = parse_int(value, 1, 100000, gap_us);
        } else if (option == "--tick-us") {
            good = parse_int(value, 0, 100000, tick_us);
        } else if (option == "--gaps") {
            gaps_path = value;
            good = true;
        }
        if (!good) {
            std::fprintf(stderr, "kv_realtime_w1: bad %s %s\n%s", option.c_str(), value, usage);
            return 1;
        }
    }
    const int positional = argc - first;
    char** args = argv + first;
    int voices = 0;
    int seconds = 0;
    if (positional < 3 || positional > 5 || !parse_int(args[1], 1, 256, voices) ||
        !parse_int(args[2], 1, 3600, seconds)) {
        std::fputs(usage, stderr);
        return 1;
    }
    jack_set_info_function([](const char*) {});

    register_all_modules();
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    no_extraction_host documents;
    program_model_services().documents = &documents;
    document_core_link link;
    program_model_services().document_links = &link;
    CKorvantisDocBase document;
    if (!document.OnOpenDocument(args[0]) || document.GetMainContainer() == nullptr)
        return fail(2, std::string(args[0]) + ": cannot be read");

    // Room for every period of the run and some to spare, whatever the server's period.
    const size_t room = static_cast<size_t>(seconds + 30) * 192000 / 16;
    record_log<engine_period> engine_log(room);
    period_log keys_log(room), trivial_log(room);
    keyboard keys(voices, seconds, keys_log);
    trivial beside(trivial_log);
    if (!keys.start() || !beside.start()) return fail(3, "no JACK server answers");
    const double rate = jack_get_sample_rate(keys.handle);
    const double period_ns = 1e9 * jack_get_buffer_size(keys.handle) / rate;

    timed_host host(platform::make_jack_asio_host("kvrt"), engine_log);
    IO_ASIO driver(host);
    realtime_app app(driver);
    app.SetSampleRate(static_cast<float>(rate));
    document_graph_builder builder(*document.GetMainContainer());
    app.builder = &builder;
    app.StartEngine(&builder);
    if (!wait_for([&] { return app.IsAudioRunning() && driver.is_armed(); }, 10000ms))
        return fail(3, "the engine did not start on the JACK server");
    if (!wait_for([&] { return keys.connect("kvrt-keys:out", "kvrt:midi_in"); }, 5000ms))
        return fail(3, "the keyboard could not be connected to the engine's MIDI input");
    // The system ports the dummy backend gives feed the trivial client, as a sound card would.
    beside.connect("system:capture_1", "kvrt-trivial:in");
    beside.connect("kvrt-trivial:out", "system:playback_1");
    std::vector<std::unique_ptr<core_probe>> probes;
    for (const int core : probe_cores) {
        probes.push_back(std::make_unique<core_probe>(core, int64_t{gap_us} * 1000, int64_t{tick_us} * 1000,
                                                      seconds + 30));
        probes.back()->start();
    }
    std::this_thread::sleep_for(200ms); // the connection takes effect at a period boundary
    engine_log.restart();
    keys_log.restart();
    trivial_log.restart();
    for (const auto& probe : probes) probe->restart();
    const int xruns_before = keys.xruns.load();
    const long faults_before = host.page_faults();
    const long log_start = positional == 5 ? file_size(args[4]) : -1;
    keys.play();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until && !keys.gone.load() &&
           app.GetEngineState() != CKorvantisAppBase::engine_state::ended) {
        app.PumpEngineMessages();
        std::this_thread::sleep_for(50ms);
    }
    for (const auto& probe : probes) probe->stop();
    const bool lost_server = keys.gone.load();
    // A run cut short (the engine stopped on its own) times fewer periods than it claims.
    const bool ended_early = std::chrono::steady_clock::now() < until;
    const int xruns = keys.xruns.load() - xruns_before;
    const long faults = host.page_faults() - faults_before;
    const long log_end = positional == 5 ? file_size(args[4]) : -1;
    std::printf("period_us %.1f\n", period_ns / 1000.0);
    const std::vector<engine_period> engine_periods = engine_log.records();
    std::vector<int64_t> engine_ns(engine_periods.size());
    for (size_t i = 0; i < engine_periods.size(); ++i) engine_ns[i] = engine_periods[i].ns;
    print_figures("engine", engine_ns, period_ns, xruns, &engine_periods);
    print_figures("keys", keys_log.records(), period_ns, xruns);
    print_figures("trivial", trivial_log.records(), period_ns, xruns);
    std::printf("notes.sent %d\nnotes.lost %d\n", keys.sent(), keys.lost());
    std::printf("engine.page_faults %ld\n", faults);
    std::printf("server_log.start %ld\nserver_log.end %ld\n", log_start, log_end);
    const CKorvantisAppBase::event_figures events = app.GetEventFigures();
    std::printf("events.lost %lld\n", static_cast<long long>(events.dropped));
    const std::string uncounted = host.counter_problem();
    std::printf("engine.instructions %s\n", uncounted.empty() ? "counted" : uncounted.c_str());
    for (const auto& probe : probes) {
        std::printf("probe.%d.wakes %lld\n", probe->core(), probe->wakes());
        if (!probe->problem().empty())
            std::printf("probe.%d.problem %s\n", probe->core(), probe->problem().c_str());
    }
    app.StopEngine();
    app.PumpEngineMessages();
    if (positional >= 4) {
        if (std::FILE* out = std::fopen(args[3], "w")) {
            for (const engine_period& r : engine_periods)
                std::fprintf(out, "%lld %lld %lld %d %d %d %d %d %lld %d\n", static_cast<long long>(r.start),
                             static_cast<long long>(r.ns), static_cast<long long>(r.cpu_ns), r.faults,
                             r.switches, r.note_ons, r.core_first, r.core_last,
                             static_cast<long long>(r.instructions), r.major_faults);
            std::fclose(out);
        }
    }
    if (gaps_path != nullptr) {
        if (std::FILE* out = std::fopen(gaps_path, "w")) {
            for (const auto& probe : probes) {
                for (const auto& [kind, gaps] :
                     {std::pair{'s', probe->spin_gaps()}, std::pair{'t', probe->late_ticks()}})
                    for (const probe_gap& g : gaps)
                        std::fprintf(out, "%c %d %lld %lld %d %d %lld\n", kind, probe->core(),
                                     static_cast<long long>(g.start), static_cast<long long>(g.ns),
                                     g.switches, g.ticks, static_cast<long long>(g.away));
            }
            std::fclose(out);
        }
    }
    if (lost_server) return fail(3, "the JACK server went away during the run");
    if (ended_early) return fail(3, "the engine stopped before the run's end");
    return 0;
}
