#pragma once
// The module rig: runs any catalogue module offline inside a real engine container, the way a
// document's graph build would set it up, so that module tests see exactly what a patch sees.
//
//   test::module_rig rig(48000.0f, 64);        // rate and engine block size
//   ug_base* osc = rig.add("Oscillator");      // made by the catalogue's engine factory
//   rig.set(osc, "Waveform", "4");             // plug default as text (audio plugs in volts)
//   auto* pitch = rig.source(osc, "Pitch", 0.5f);      // a wired source, sample units
//   auto* out = rig.capture(osc, "Audio Out");         // samples and stream states
//   rig.at(480, [&] { pitch->stream([](sample_time t) { return 0.4f + 1e-6f * t; }); });
//   rig.run(4800);                              // out->samples now holds 4800 samples
//
// Everything runs on the test's thread, which plays the engine thread; actions given to `at`
// run between spans at exactly their sample time, so the events they send (stream states, MIDI,
// notifications) reach the module at that sample. Not a product feature.

#include "engine/scheduler.h"
#include "engine/ug_base.h"
#include "engine/ug_container.h"
#include "support/engine_run.h"
#include "tools/engine_harness.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

// Registers every built-in module type once per process (the program's start-up list).
void register_catalogue();

// A wired source for one input: holds a value (ST_STATIC) or streams a generator (ST_RUN).
// Values are in sample units (1.0 = 10 V). Called before the start, the calls set what the
// source does from sample 0 on.
class rig_source : public ug_base {
  public:
    explicit rig_source(int32_t datatype = DT_FSAMPLE);
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<rig_source>(datatype_); }
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;

    // From now on the output holds value; connected inputs hear ST_STATIC now.
    void hold(float value);
    // From now on the output streams generator(sample time); connected inputs hear ST_RUN now.
    void stream(std::function<float(sample_time)> generator);
    // Streams samples from now on, one per sample, and keeps repeating the last one (ST_RUN).
    void play(std::vector<float> samples);
    // Sends ST_STOP now (the value stays).
    void stop_stream();
    // For a non-audio input (enumeration, bool, float, double, int): a new value with ST_STATIC.
    void set_value_text(const std::string& text);

    float level = 0.0f;

  private:
    void sub_process_write(int32_t pos, int32_t count) noexcept;
    void report(state_type state);

    int32_t datatype_;
    float* out_ = nullptr;
    std::function<float(sample_time)> generator_;
    std::vector<float> played_;
    sample_time played_from_ = 0;
};

// A source of MIDI words for one MIDI input.
class rig_midi_source : public ug_base {
  public:
    rig_midi_source();
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<rig_midi_source>(); }
    void list_plugs(InterfaceObjectArray& plugs) override;
    // Sends a MIDI word (status | data1 << 8 | data2 << 16) now.
    void send(int32_t word);

    midi_output cell;
};

// What one output produced: every sample of the run, and every stream state it sent.
struct rig_capture {
    struct state_change {
        sample_time time;
        state_type state;
        bool operator==(const state_change&) const = default;
    };
    std::vector<float> samples;
    std::vector<state_change> states;
    // Samples from `from` (run time) on.
    std::vector<float> tail(size_t from) const {
        return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end()};
    }
};

class module_rig {
  public:
    explicit module_rig(float sample_rate = 44100.0f, int32_t block_size = 96);
    ~module_rig();
    module_rig(const module_rig&) = delete;
    module_rig& operator=(const module_rig&) = delete;

    // --- building (before start) ---
    // A module of the catalogue record with that id, its plugs made from its plug list. Fails the
    // test (and returns null) when the catalogue has no engine module of that id.
    ug_base* add(const std::string& module_id);
    // The same for an engine module made elsewhere (a document module's twin); the rig owns it.
    ug_base* adopt(std::unique_ptr<engine_module> made);
    // Gives an unwired input (or a parameter) its value as text, as a document's stored value
    // would: volts for audio plugs, the number for enumerations, "0"/"1" for bools.
    void set(ug_base* module, const std::string& plug, const std::string& text);
    void connect(ug_base* from, const std::string& output, ug_base* to, const std::string& input);
    // A source wired to an input, holding `value` (sample units for audio) from the start.
    rig_source* source(ug_base* module, const std::string& input, float value = 0.0f);
    rig_midi_source* midi_source(ug_base* module, const std::string& input);
    // Records an output from the start of the run.
    rig_capture* capture(ug_base* module, const std::string& output);
    // The same for a plug given itself: one of several plugs a module repeats under one name.
    void set(UPlug* plug, const std::string& text);
    rig_source* source(UPlug* input, float value = 0.0f);
    rig_capture* capture(UPlug* output);
    // The plug of that name; fails the test when absent.
    UPlug* plug(ug_base* module, const std::string& name);

    // --- running ---
    // Finishes the graph (defaults of unset inputs, voices, order) and opens it. run() starts
    // it when the test has not.
    void start();
    // Runs n more samples, calling every action that falls due at its sample time.
    void run(int64_t samples);
    // Queues an action to run at a sample time of the run (not before now).
    void at(sample_time time, std::function<void()> action);
    // Delivers an editor notification (code, value) to the module now, as the scheduler does
    // when the notification falls due (the module's handle_internal_event).
    void notify(ug_base* module, int32_t code, int32_t value);
    sample_time now() const noexcept { return now_; }

    float sample_rate() const noexcept { return rate_; }
    int32_t block_size() const noexcept { return block_; }
    KvAudioMaster& master() noexcept { return master_; }
    ug_container& container() noexcept { return top_; }
    fake_engine_host& host() noexcept { return host_; }

  private:
    class capture_module;
    template <class T, class... Args>
    T* add_own(Args&&... args);

    float rate_;
    int32_t block_;
    fake_engine_host host_;
    KvAudioMaster master_{&host_};
    ug_container top_;
    sample_time now_ = 0;
    int32_t next_handle_ = 1000;
    std::vector<std::pair<ug_base*, int32_t>> set_plugs_; // module, plug index
    std::multimap<sample_time, std::function<void()>> actions_;
    std::vector<std::unique_ptr<rig_capture>> captures_;
    engine_run run_; // last: its end closes the graph while the captures it writes are there
};

} // namespace kv::test
