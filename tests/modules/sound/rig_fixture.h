#pragma once
// The sound-module suites on the module rig: modules made by their catalogue ids, sources and
// probes wired by plug index (auto-extended plugs have no names of their own), and the run list
// watched block by block to see when a module goes to sleep.

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "platform/framework/audio_thread.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv::sound_test {

// A quiet NaN input, and a logic high (5 V on the 0.1-per-volt scale).
inline constexpr float nan = std::numeric_limits<float>::quiet_NaN();
inline constexpr float high = 0.5f;

using test::rig_source;

inline float volts(double v) {
    return static_cast<float>(v * 0.1);
}

// Records its input: every sample (index = sample time, from 0) and every state report with the
// input's sample at that instant.
class ug_probe : public ug_base {
  public:
    struct report {
        sample_time time;
        state_type state;
        float sample;
        bool operator==(const report&) const = default;
    };

    ug_probe() { set_sub_process(&ug_probe::record); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_probe>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "In", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", &in);
    }
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override {
        const platform::audio_thread_exemption instrument; // the test's record, not the module's
        reports.push_back({time, state, c->input->get_current_sample()});
    }
    // Reports later than t (the ones at open come at time 0).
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
        const platform::audio_thread_exemption instrument;
        samples.insert(samples.end(), in + pos, in + pos + count);
    }
};

class SoundModuleTest : public ::testing::Test {
  protected:
    // The module of that catalogue id, with extra auto-extended inputs and outputs made behind
    // its fixed plugs, as the graph build does for the plugs a document module carries.
    ug_base* add(const std::string& id, int32_t extra_inputs = 0, int32_t extra_outputs = 0) {
        ug_base* m = rig.add(id);
        if (!m || (extra_inputs == 0 && extra_outputs == 0)) return m;
        for (int32_t i = 0; i < extra_inputs; ++i) m->add_plug(std::make_unique<UPlug>(m, DR_IN, DT_FSAMPLE));
        for (int32_t i = 0; i < extra_outputs; ++i)
            m->add_plug(std::make_unique<UPlug>(m, DR_OUT, DT_FSAMPLE));
        m->create_plug_buffers();
        m->count_audio_plugs();
        return m;
    }
    template <class T>
    T* add(const std::string& id, int32_t extra_inputs = 0, int32_t extra_outputs = 0) {
        auto* m = dynamic_cast<T*>(add(id, extra_inputs, extra_outputs));
        EXPECT_NE(m, nullptr) << id;
        return m;
    }

    // A source on input plug `plug` of m holding v (sample units) from the start.
    rig_source* constant(float v, int32_t plug, ug_base* m) {
        auto s = std::make_unique<rig_source>();
        rig_source* raw = s.get();
        raw->level = v;
        test::make_plugs(*raw, rig.master());
        rig.container().add_module(std::move(s));
        connect_plugs(raw->plugs[0].get(), m->plugs[static_cast<size_t>(plug)].get());
        return raw;
    }
    // A source streaming f(t) from the start.
    rig_source* stream(std::function<float(sample_time)> f, int32_t plug, ug_base* m) {
        rig_source* s = constant(f(0), plug, m);
        rig.at(0, [s, f] { s->stream(f); });
        return s;
    }
    // A source holding `before`, then `after` from time t on, reported as a static change.
    rig_source* step(float before, float after, sample_time t, int32_t plug, ug_base* m) {
        rig_source* s = constant(before, plug, m);
        rig.at(t, [s, after] { s->hold(after); });
        return s;
    }
    ug_probe* watch(ug_base* m, int32_t plug) {
        auto p = std::make_unique<ug_probe>();
        ug_probe* raw = p.get();
        test::make_plugs(*raw, rig.master());
        rig.container().add_module(std::move(p));
        connect_plugs(m->plugs[static_cast<size_t>(plug)].get(), raw->plugs[0].get());
        return raw;
    }

    void start() { rig.start(); }
    // Runs whole blocks covering at least n more samples.
    void run(int64_t n) { rig.run((n + block - 1) / block * block); }
    bool awake(const ug_base* m) { return rig.master().is_in_run_list(m); }
    // Runs past time `after`, then block by block until m has left the run list; the start time
    // of the block in which it left (the time reached when it never did within max samples).
    sample_time run_until_asleep(const ug_base* m, sample_time after = -1, int64_t max = 100000) {
        while (rig.now() <= after) rig.run(block);
        for (int64_t done = 0; done < max; done += block) {
            const sample_time block_start = rig.now();
            rig.run(block);
            if (!awake(m)) return block_start;
        }
        return rig.now();
    }
    // The block in which a module that settles and then fills up to t leaves the run list.
    sample_time block_at_or_after(sample_time t) const { return (t + block - 1) / block * block; }

    test::module_rig rig;
    const int32_t block = rig.block_size();
};

} // namespace kv::sound_test
