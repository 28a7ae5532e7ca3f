/*
 * Plays breakpoint tables through a real envelope module inside a small audio graph and compares
 * single output samples with levels worked out by hand. Each test builds an envelope_rig, which
 * publishes a first table and wires the gate, the overall level and a capture; changes are queued
 * for exact samples, the rig runs, and the capture is checked. A new table takes two steps:
 * publish hands it over, and a reload notification makes the envelope take it up. The tests for
 * refused and replaced tables rest on the gap between those two steps.
 */
#include "modules/sound/multistage_envelope.h"

#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::sound_test::multistage_envelope_test {
namespace {

// At 1024 Hz the rates below give per-sample steps that are powers of two, so every segment
// ends on an exact sample.
constexpr float rate = 1024.0f;
// Stands for a gate that stays up through the whole run; the rig then queues no fall at all.
constexpr int64_t never = -1;

// Short names keep the tables below readable as rows of level, rate per second and kind.
constexpr ms_point_kind o = ms_point_kind::ordinary;
constexpr ms_point_kind sus = ms_point_kind::sustain;
constexpr ms_point_kind end = ms_point_kind::end;

// Takes the points by value so a braced list can be moved in. The result is owned and const: once
// handed to publish, a test can no longer change the table.
std::unique_ptr<const ms_point_table> table(std::vector<ms_point> points) {
    auto t = std::make_unique<ms_point_table>();
    t->points = std::move(points);
    return t;
}

// Up to 1.0 in 64 samples, down to the 0.5 sustain in 64, on to 0.25 in 64, to 0 in 128.
const std::vector<ms_point> with_sustain = {
    {1.0f, 16.0f, o}, {0.5f, 8.0f, sus}, {0.25f, 4.0f, o}, {0.0f, 2.0f, end}};
// The same shape with the hold removed, so a difference in output between the two tables comes
// from the sustain kind alone.
const std::vector<ms_point> without_sustain = {
    {1.0f, 16.0f, o}, {0.5f, 8.0f, o}, {0.25f, 4.0f, o}, {0.0f, 2.0f, end}};

// One expected output value, with its position counted in samples from the start of the run.
struct check {
    int64_t at;
    float value;
};

// After construction env must be checked before anything else is used: if the module can't be made
// or has another type, the constructor returns early and gate, overall and out stay null.
struct envelope_rig {
    test::module_rig rig{rate, 32};
    ug_envelope_ms* env = nullptr;
    test::rig_source* gate = nullptr;
    test::rig_source* overall = nullptr;
    test::rig_capture* out = nullptr;

    envelope_rig(const std::vector<ms_point>& points, int64_t gate_falls) {
        env = dynamic_cast<ug_envelope_ms*>(rig.add("Multistage Env"));
        if (env == nullptr) return;
        // Published before the first run, so no notification is needed for this table.
        env->publish(table(points));
        gate = rig.source(env, "Gate", 0.5f);
        overall = rig.source(env, "Overall Level", 1.0f);
        out = rig.capture(env, "Signal Out");
        // Sample 0 already sees the gate up at 0.5; the fall to 0 is queued here and takes place
        // during run.
        if (gate_falls != never) rig.at(gate_falls, [g = gate] { g->hold(0.0f); });
    }
    // Queued as the scheduler queues an editor notification; it wakes a sleeping envelope.
    void announce(sample_time t) const {
        // The event carries no table, just the reload code, so whatever was last published
        // successfully is what the envelope picks up.
        env->add_event(env->make_event(t, UET_UI_NOTIFY, ug_envelope_ms::reload_code, 0, 0), true);
    }
    // What the editor does after drawing: publish, then tell the module.
    void edit_at(sample_time t, const std::vector<ms_point>& points) {
        // The points are copied into the callback because it runs later, inside run. The callback
        // also holds this, so the rig must stay where it is until then.
        rig.at(t, [this, t, points] {
            env->publish(table(points));
            announce(t);
        });
    }
    void expect(const std::vector<check>& checks, const char* name) const {
        for (const check& c : checks) {
            // A failed ASSERT leaves this function, not the calling test. A negative position
            // turns into a huge size_t and fails here too, before the vector is indexed.
            ASSERT_LT(static_cast<size_t>(c.at), out->samples.size()) << name;
            EXPECT_FLOAT_EQ(out->samples[static_cast<size_t>(c.at)], c.value) << name << " at " << c.at;
        }
    }
};

// Expected values follow from step = rate / 1024 per sample, with the first step already in the
// segment's first sample. For the gate falling at 100: 36 steps of 1/128 from 1.0 give 0.71875 at
// sample 99, and 368 steps of 1/512 then reach 0 at sample 467.
TEST(MultistageEnvelopeTest, SegmentsFollowThePointsAndTheGate) {
    const struct {
        const char* name;
        std::vector<ms_point> points;
        int64_t gate_falls;
        std::vector<check> checks;
    } cases[] = {
        {"holds at the sustain point, then runs on to the end point",
         with_sustain,
         512,
         {{0, 1.0f / 64},
          {63, 1.0f},
          {64, 1.0f - 1.0f / 128},
          {127, 0.5f},
          {511, 0.5f},
          {512, 0.5f - 1.0f / 256},
          {575, 0.25f},
          {703, 0.0f},
          {1000, 0.0f}}},
        {"without a sustain point it never holds",
         without_sustain,
         never,
         {{63, 1.0f}, {127, 0.5f}, {191, 0.25f}, {192, 0.25f - 1.0f / 512}, {319, 0.0f}, {600, 0.0f}}},
        {"a gate falling before the sustain point jumps to the end point's segment",
         with_sustain,
         32,
         {{31, 0.5f}, {32, 0.5f - 1.0f / 512}, {287, 0.0f}, {400, 0.0f}}},
        {"without a sustain point a falling gate skips to the end point's segment",
         without_sustain,
         100,
         {{99, 0.71875f}, {100, 0.71875f - 1.0f / 512}, {467, 0.0f}, {600, 0.0f}}},
        {"a first point that ends the table ramps straight to its level and holds there",
         {{0.75f, 48.0f, end}, {0.0f, 10.0f, end}},
         never,
         {{0, 3.0f / 64}, {15, 0.75f}, {600, 0.75f}}},
        {"a flat segment completes in one sample",
         {{1.0f, 16.0f, o}, {0.25f, 0.0f, o}, {0.0f, 2.0f, end}},
         never,
         {{63, 1.0f}, {64, 0.25f}, {65, 0.25f - 1.0f / 512}, {192, 0.0f}}},
        {"the last sustain point before the end point is the one that holds",
         {{1.0f, 16.0f, sus}, {0.5f, 8.0f, sus}, {0.0f, 2.0f, end}, {0.75f, 1.0f, sus}},
         never,
         {{63, 1.0f}, {127, 0.5f}, {900, 0.5f}}},
    };
    for (const auto& c : cases) {
        envelope_rig r(c.points, c.gate_falls);
        ASSERT_NE(r.env, nullptr);
        r.rig.run(1024);
        r.expect(c.checks, c.name);
    }
}

// Rates slower and slower give segments longer and longer: one too slow to count in 32 bits
// keeps rising instead of jumping to its level at once.
TEST(MultistageEnvelopeTest, ASlowerRateNeverGivesAShorterSegment) {
    // At 1.0 per second, 512 samples climb to about 0.5. At 1e-7 the full rise would take about
    // 1.02e10 samples, more than 4294967295, so a wrapped or saturated count would show as an
    // early arrival at 1.0.
    const struct {
        float rate; // per second
        bool reaches_the_level;
    } cases[] = {{1024.0f, true}, {1.0f, false}, {1e-3f, false}, {1e-7f, false}, {1e-30f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        envelope_rig r({{1.0f, c.rate, sus}, {0.0f, 2.0f, end}}, never);
        ASSERT_NE(r.env, nullptr);
        r.rig.run(512);
        const float last = r.out->samples.back();
        EXPECT_EQ(last == 1.0f, c.reaches_the_level) << last;
        EXPECT_LE(last, 1.0f);
    }
}

TEST(MultistageEnvelopeTest, ANewTableTakesEffectWhereTheEnvelopeIs) {
    // For the envelope past the new end point: 22 steps of 1/256 below 0.5 give 0.4140625 at
    // sample 149. The new rate of 64 steps 1/16 a sample, so 0.75 lies 5.375 steps away, and the
    // exact level is expected on the fifth sample, 154.
    const struct {
        const char* name;
        std::vector<ms_point> before;
        std::vector<ms_point> after;
        sample_time edit;
        int64_t gate_falls;
        std::vector<check> checks;
    } cases[] = {
        {"a new sustain level glides there at the sustain point's rate, later segments follow the new table",
         with_sustain,
         {{1.0f, 16.0f, o}, {0.75f, 8.0f, sus}, {0.25f, 4.0f, o}, {0.0f, 2.0f, end}},
         300,
         600,
         {{299, 0.5f},
          {300, 0.5f + 1.0f / 128},
          {331, 0.75f},
          {599, 0.75f},
          {600, 0.75f - 1.0f / 256},
          {727, 0.25f}}},
        {"a segment in progress heads for its point's new level at its new rate",
         with_sustain,
         {{0.75f, 8.0f, o}, {0.5f, 8.0f, sus}, {0.0f, 2.0f, end}},
         32,
         never,
         {{31, 0.5f}, {32, 0.5f + 1.0f / 128}, {63, 0.75f}, {95, 0.5f}, {900, 0.5f}}},
        {"an envelope past the new end point moves back to the end point",
         without_sustain,
         {{1.0f, 16.0f, o}, {0.75f, 64.0f, end}},
         150,
         never,
         {{149, 0.4140625f}, {154, 0.75f}, {900, 0.75f}}},
        {"an unchanged sustain level stays where it is",
         with_sustain,
         with_sustain,
         300,
         never,
         {{299, 0.5f}, {300, 0.5f}, {900, 0.5f}}},
    };
    for (const auto& c : cases) {
        envelope_rig r(c.before, c.gate_falls);
        ASSERT_NE(r.env, nullptr);
        r.edit_at(c.edit, c.after);
        r.rig.run(1024);
        r.expect(c.checks, c.name);
    }
}

TEST(MultistageEnvelopeTest, ReplacedTablesAreFreedWhileTheEngineRunsOnItsOwnCopy) {
    envelope_rig r(with_sustain, 512);
    ASSERT_NE(r.env, nullptr);
    r.rig.run(100);
    // Published but not yet announced: the engine goes on with the points it took, and the
    // table it took them from is already gone.
    r.env->publish(table({{0.125f, 1.0f, sus}, {0.0f, 1.0f, end}}));
    // Read straight after publish with no run in between, so the old table has to be released by
    // publish itself and not by a later block.
    EXPECT_EQ(r.env->retired_tables(), 0u);
    r.rig.run(924);
    r.expect({{127, 0.5f}, {511, 0.5f}, {575, 0.25f}, {703, 0.0f}}, "old table");
    // Every voice copy reads the same tables.
    std::unique_ptr<ug_base> copy = r.env->clone();
    auto* voice = dynamic_cast<ug_envelope_ms*>(copy.get());
    ASSERT_NE(voice, nullptr);
    r.env->clones = nullptr; // the copy never joins the graph
    // Published through the copy but announced to the original. An end_seg of 0 shows the original
    // read this one-point table: the one published before it has its end point at index 1.
    voice->publish(table({{0.25f, 1.0f, end}}));
    r.rig.notify(r.env, ug_envelope_ms::reload_code, 0);
    EXPECT_EQ(r.env->end_seg, 0);
    EXPECT_EQ(r.env->sus_seg, 0);
}

TEST(MultistageEnvelopeTest, UnusableTablesAreRefusedAndTheOldOneStays) {
    // Fills every allowed place with ordinary points, so the end point lands at index max_points,
    // one past the last usable one.
    std::vector<ms_point> too_long(ms_point_table::max_points, ms_point{0.5f, 1.0f, o});
    too_long.push_back({0.0f, 1.0f, end});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        std::vector<ms_point> points;
    } cases[] = {
        {"empty", {}},
        {"no end point", {{1.0f, 1.0f, o}, {0.5f, 1.0f, sus}}},
        {"level not a number", {{nan, 1.0f, o}, {0.0f, 1.0f, end}}},
        {"infinite rate", {{1.0f, inf, o}, {0.0f, 1.0f, end}}},
        {"unknown kind", {{1.0f, 1.0f, static_cast<ms_point_kind>(5)}, {0.0f, 1.0f, end}}},
        {"end point beyond the points an envelope holds", too_long},
    };
    for (const auto& c : cases) {
        envelope_rig r(with_sustain, never);
        ASSERT_NE(r.env, nullptr);
        r.rig.run(200);
        EXPECT_THROW(r.env->publish(table(c.points)), std::invalid_argument) << c.name;
        // Announcing after the refusal makes the envelope reload, which proves the old table is
        // still the published one and not merely still cached. The level must stay at 0.5 through
        // the reload.
        r.announce(r.rig.now());
        r.rig.run(300);
        r.expect({{127, 0.5f}, {499, 0.5f}}, c.name);
    }
    envelope_rig r(with_sustain, never);
    ASSERT_NE(r.env, nullptr);
    EXPECT_THROW(r.env->publish(nullptr), std::invalid_argument);
    // Unused points after the end point are never looked at.
    EXPECT_NO_THROW(r.env->publish(table({{0.5f, 1.0f, end}, {nan, inf, static_cast<ms_point_kind>(9)}})));
}

TEST(MultistageEnvelopeTest, AVoiceCutOffForANewNoteFadesWithinFifteenSamples) {
    envelope_rig r(with_sustain, never);
    ASSERT_NE(r.env, nullptr);
    const sample_time t = 300;
    // As the note source sends it when the voice is taken for a new note.
    r.rig.at(t,
             [env = r.env, t] { env->add_event(env->make_event(t, UET_NOTE_RETRIGGER, 0, 64, 60), true); });
    r.rig.run(600);
    // Still above zero at the thirteenth sample and exactly zero at the fourteenth: the voice must
    // ramp down from 0.5, not be cut at once, which would click.
    EXPECT_GT(r.out->samples[t + 12], 0.0f);
    r.expect({{t - 1, 0.5f}, {t + 13, 0.0f}, {599, 0.0f}}, "forced release");
    // Having reached zero, the envelope must also have gone to sleep, so a silenced voice costs no
    // more processing.
    EXPECT_FALSE(r.rig.master().is_in_run_list(r.env));
}

TEST(MultistageEnvelopeTest, OverallLevelScalesHoldsAndRamps) {
    envelope_rig r(with_sustain, never);
    ASSERT_NE(r.env, nullptr);
    r.overall->hold(0.5f);
    r.rig.at(400, [s = r.overall] { s->hold(1.0f); });
    r.rig.at(600, [s = r.overall] { s->stream([](sample_time t) { return t % 2 == 0 ? 0.25f : 0.5f; }); });
    r.rig.run(800);
    // Each value is envelope times overall level. At the 0.5 sustain, a level of 0.5 gives 0.25
    // and a level of 1.0 gives 0.5 from sample 400 on; the stream then gives 0.125 on even samples
    // and 0.25 on odd ones.
    r.expect({{63, 0.5f}, {127, 0.25f}, {399, 0.25f}, {400, 0.5f}, {700, 0.125f}, {701, 0.25f}}, "overall");
}

} // namespace
} // namespace kv::sound_test::multistage_envelope_test
