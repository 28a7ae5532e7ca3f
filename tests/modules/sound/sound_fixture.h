#pragma once
// A small offline rig for the sound modules: signal sources that play a function of the sample
// time and report the stream states a test lists, probes that record every sample and every
// state report arriving downstream, and a fixture that builds, opens and steps the graph in an
// engine container through the real scheduler.

#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "model/interface_object.h"
#include "model/module_factory.h"
#include "modules/sound/sound_registration.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kv::sound_test {

inline float volts(double v) {
    return static_cast<float>(v * 0.1);
}

// Plays value(t) on "Out" and sends reports[k].second at time reports[k].first.
class ug_signal : public ug_base {
  public:
    ug_signal() { set_sub_process(&ug_signal::write); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_signal>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }

    std::function<float(sample_time)> value = [](sample_time) { return 0.0f; };
    std::vector<std::pair<sample_time, state_type>> reports;
    float* out = nullptr;

  private:
    void write(int32_t pos, int32_t count) noexcept {
        for (int32_t i = 0; i < count; ++i) {
            const sample_time t = clock + i;
            out[pos + i] = value(t);
            while (next_ < reports.size() && reports[next_].first <= t) {
                plugs[0]->transmit_state(t, reports[next_].second);
                ++next_;
            }
        }
    }
    size_t next_ = 0;
};

// A 64-bit setting that the test changes; the change reaches the module as a static report.
class ug_setting : public ug_base {
  public:
    ug_setting() { set_sub_process(&ug_setting::apply); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_setting>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(&value, "Out", DR_OUT, DT_DOUBLE, "0", "", 0, "", nullptr);
    }
    // Takes effect at time t.
    void change_at(sample_time t, double v) { pending.emplace_back(t, v); }

    double value = 0.0;
    std::vector<std::pair<sample_time, double>> pending;

  private:
    void apply(int32_t, int32_t count) noexcept {
        for (auto& [t, v] : pending) {
            if (t < clock || t >= clock + count) continue;
            value = v;
            plugs[0]->transmit_state(t, ST_STATIC);
        }
    }
};

// Records its input: every sample (index = sample time, from 0) and every state report.
class ug_probe : public ug_base {
  public:
    struct report {
        sample_time time;
        state_type state;
        float sample; // the input's sample at the report's time
        bool operator==(const report&) const = default;
    };

    ug_probe() { set_sub_process(&ug_probe::record); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_probe>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "In", DR_IN, DT_FSAMPLE, "0", "", 0, "", &in);
    }
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override {
        reports.push_back({time, state, c->input->get_current_sample()});
    }
    // Reports after the initial ones made at open.
    std::vector<report> reports_after(sample_time t) const {
        std::vector<report> r;
        for (const report& x : reports)
            if (x.time > t) r.push_back(x);
        return r;
    }

    std::vector<float> samples;
    std::vector<report> reports;
    float* in = nullptr;

  private:
    void record(int32_t pos, int32_t count) noexcept {
        samples.insert(samples.end(), in + pos, in + pos + count);
    }
};

class SoundModuleTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!ModuleFactory::Instance().FindModule("Divide"))
            register_sound_modules(ModuleFactory::Instance());
    }

    // A module as the graph builder makes it, with extra auto-extended inputs and outputs.
    template <class T>
    T* add(int32_t extra_inputs = 0, int32_t extra_outputs = 0) {
        auto m = std::make_unique<T>();
        T* raw = m.get();
        raw->master = &master;
        raw->create_plugs_from_descriptions();
        for (int32_t i = 0; i < extra_inputs; ++i)
            raw->add_plug(std::make_unique<UPlug>(raw, DR_IN, DT_FSAMPLE));
        for (int32_t i = 0; i < extra_outputs; ++i)
            raw->add_plug(std::make_unique<UPlug>(raw, DR_OUT, DT_FSAMPLE));
        raw->create_plug_buffers();
        raw->count_audio_plugs();
        top.add_module(std::move(m));
        return raw;
    }

    // A module made by its catalogue factory, as add() makes it.
    ug_base* add_from(EngineFactory factory, int32_t extra_inputs = 0, int32_t extra_outputs = 0) {
        std::unique_ptr<ug_base> m(dynamic_cast<ug_base*>(factory()));
        ug_base* raw = m.get();
        raw->master = &master;
        raw->create_plugs_from_descriptions();
        for (int32_t i = 0; i < extra_inputs; ++i)
            raw->add_plug(std::make_unique<UPlug>(raw, DR_IN, DT_FSAMPLE));
        for (int32_t i = 0; i < extra_outputs; ++i)
            raw->add_plug(std::make_unique<UPlug>(raw, DR_OUT, DT_FSAMPLE));
        raw->create_plug_buffers();
        raw->count_audio_plugs();
        top.add_module(std::move(m));
        return raw;
    }

    // A source holding v (in samples) from the start.
    ug_signal* constant(float v, int32_t to_plug, ug_base* m) {
        auto* s = add<ug_signal>();
        s->value = [v](sample_time) { return v; };
        connect_plugs(s->plugs[0].get(), m->plugs[static_cast<size_t>(to_plug)].get());
        return s;
    }
    // A source streaming f(t) from the start.
    ug_signal* stream(std::function<float(sample_time)> f, int32_t to_plug, ug_base* m) {
        auto* s = add<ug_signal>();
        s->value = std::move(f);
        s->reports = {{0, ST_RUN}};
        connect_plugs(s->plugs[0].get(), m->plugs[static_cast<size_t>(to_plug)].get());
        return s;
    }
    // A source that holds `before` and steps to `after` at time t, reporting a static change.
    ug_signal* step(float before, float after, sample_time t, int32_t to_plug, ug_base* m) {
        auto* s = add<ug_signal>();
        s->value = [=](sample_time now) { return now < t ? before : after; };
        s->reports = {{t, ST_STATIC}};
        connect_plugs(s->plugs[0].get(), m->plugs[static_cast<size_t>(to_plug)].get());
        return s;
    }
    ug_probe* watch(ug_base* m, int32_t plug) {
        auto* p = add<ug_probe>();
        connect_plugs(m->plugs[static_cast<size_t>(plug)].get(), p->plugs[0].get());
        return p;
    }

    void start() { test::open_graph(top, master); }
    // Runs whole blocks covering at least n samples.
    void run(int64_t n) {
        for (int64_t done = 0; done < n; done += engine_block_size) master.process_span(engine_block_size);
    }
    bool awake(const ug_base* m) const { return master.is_in_run_list(m); }
    // Runs past time `after`, then block by block until m has left the run list; the start time
    // of the block in which it left (the clock when none within max samples).
    sample_time run_until_asleep(const ug_base* m, sample_time after = -1, int64_t max = 100000) {
        while (master.clock <= after) master.process_span(engine_block_size);
        for (int64_t done = 0; done < max; done += engine_block_size) {
            const sample_time block_start = master.clock;
            master.process_span(engine_block_size);
            if (!awake(m)) return block_start;
        }
        return master.clock;
    }
    // The block in which a module that settles at t, then fills one block, leaves the run list:
    // the first block starting at or after t + fill.
    sample_time block_at_or_after(sample_time t) const { return (t + block - 1) / block * block; }

    const int32_t block = engine_block_size;
    KvAudioMaster master{nullptr};
    ug_container top;
};

} // namespace kv::sound_test
