// Every module type of the catalogue, made and opened in a container and fed a second of hostile
// input on every input with its settings at their limits, must keep to the audio path's rules (the
// audio-thread guard aborts on an allocation, a lock or a wait and the sanitizers on a bad access),
// give finite output for finite input, and give finite output again one block after a stretch of
// NaN and infinities ends. Leaks at close are the leak checker's to find.

#include "common/enum_list.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "protocol/value_snapshot.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::catalogue_sweep {
namespace {

using test::module_rig;

constexpr float rate = 22050.0f;
constexpr int32_t block = 96;
constexpr int64_t length = 22050; // one second

// What every audio input is fed.
enum class feed {
    noise,     // white noise over the full +-10 V
    impulses,  // a full-scale click now and then on silence
    extremes,  // finite but huge: +-1e30 and +-3.4e38 between ordinary values
    nonfinite, // noise, then NaN and infinities, then noise again
};

// Where every setting (enumerations, check boxes, numbers) is put.
enum class setting { defaults, lowest, highest };

struct sweep_case {
    std::string module;
    feed input;
    setting settings;
};

const char* name_of(feed f) {
    switch (f) {
    case feed::noise:
        return "noise";
    case feed::impulses:
        return "impulses";
    case feed::extremes:
        return "extremes";
    case feed::nonfinite:
        return "nonfinite";
    }
    return "?";
}

const char* name_of(setting s) {
    switch (s) {
    case setting::defaults:
        return "defaults";
    case setting::lowest:
        return "lowest";
    case setting::highest:
        return "highest";
    }
    return "?";
}

void PrintTo(const sweep_case& c, std::ostream* os) {
    *os << c.module << " fed " << name_of(c.input) << ", settings " << name_of(c.settings);
}

// The stretch of NaN and infinities in the nonfinite feed; afterwards the input is finite again.
constexpr int64_t bad_from = length / 4;
constexpr int64_t bad_to = length / 2 + 17; // not on a block boundary

float noise_at(sample_time t) {
    // A hash of the time: the same noise in every run, whatever the order of the cases.
    auto x = static_cast<uint32_t>(t) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float>(x) / 2147483648.0f - 1.0f;
}

float fed_at(feed f, sample_time t) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    switch (f) {
    case feed::noise:
        return noise_at(t);
    case feed::impulses:
        return t % 1000 == 0 ? 1.0f : (t % 1000 == 500 ? -1.0f : 0.0f);
    case feed::extremes: {
        static constexpr float values[] = {1e30f, -1e30f, 3.4e38f, -3.4e38f, 0.0f, 1.0f, -3.4e38f, 1e-30f};
        return values[static_cast<size_t>(t / 41) % std::size(values)];
    }
    case feed::nonfinite:
        if (t < bad_from || t >= bad_to) return noise_at(t);
        {
            static constexpr float values[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.5f};
            return values[static_cast<size_t>(t / 53) % std::size(values)];
        }
    }
    return 0.0f;
}

// Where finite input may give NaN or infinity, and why. By design: the output is the inputs'
// arithmetic, which finite extremes carry past the float range. Open: still to be mended.
struct unbounded_row {
    const char* module;
    feed input;
    const char* reason;
};
constexpr const char* arithmetic = "by design: a product or sum of finite extremes passes the float range";
constexpr const char* filter_state = "open: extremes overflow the filter's states";
constexpr unbounded_row unbounded[] = {
    {"Multiply", feed::extremes, arithmetic},
    // The quotient follows IEEE: x / 0 is infinite and 0 / 0 NaN.
    {"Divide", feed::impulses, "by design: the quotient of a zero divisor is infinite or NaN"},
    {"Divide", feed::extremes, arithmetic},
    {"Ring Modulator", feed::extremes, arithmetic},
    {"Level Adj", feed::extremes, arithmetic},
    {"Pan", feed::extremes, arithmetic},
    {"MIDI Adder(obsolete)", feed::extremes, arithmetic},
    {"Delay", feed::extremes, "open: extremes on the input and the feedback overflow the line"},
    {"Delay2", feed::extremes, "open: extremes on the input and the feedback overflow the line"},
    // Delay2 hands a bad sample on once, a delay time later (longer than a block here), and then
    // clears its line.
    {"Delay2", feed::nonfinite, "by design: a bad sample comes out once, a delay time after it went in"},
    {"1 Pole HP", feed::extremes, filter_state},
    {"1 Pole LP", feed::extremes, filter_state},
    {"Filter obs", feed::extremes, filter_state},
    {"Filter2 obsolete", feed::extremes, filter_state},
    {"Moog Filter", feed::extremes, filter_state},
    {"SV Filter", feed::extremes, filter_state},
    {"All Pass", feed::extremes, filter_state},
    {"Parametric EQ", feed::extremes, filter_state},
};

const char* unbounded_reason(const sweep_case& c) {
    for (const unbounded_row& row : unbounded)
        if (c.module == row.module && c.input == row.input) return row.reason;
    return nullptr;
}

// Modules that need a device, a file or a plug-in of their own, and the containers.
bool swept(const Module_Info& record) {
    if (record.GetEngineFactory() == nullptr) return false;
    static const char* const skipped[] = {"Container", "Audio Out",   "Audio In",      "Sound In",
                                          "Sound Out", "Wave Player", "Wave Recorder", "Plugin"};
    for (const char* id : skipped)
        if (record.GetId() == id) return false;
    return true;
}

std::vector<sweep_case> catalogue_cases() {
    test::register_catalogue();
    std::vector<sweep_case> cases;
    for (const auto& [id, record] : ModuleFactory::Instance().GetRecords()) {
        if (!record || !swept(*record)) continue;
        for (const feed f : {feed::noise, feed::impulses, feed::extremes, feed::nonfinite})
            cases.push_back({id, f, setting::defaults});
        for (const setting s : {setting::lowest, setting::highest}) {
            cases.push_back({id, feed::noise, s});
            cases.push_back({id, feed::extremes, s});
        }
    }
    return cases;
}

// A setting's value at the lowest or highest end of what its plug offers; empty: leave it.
std::string limit_of(const InterfaceObject& d, setting s) {
    const bool high = s == setting::highest;
    switch (d.get_datatype()) {
    case DT_BOOL:
        return high ? "1" : "0";
    case DT_ENUM: {
        enum_value_table table;
        table.assign(d.get_metadata());
        const int32_t n = table.count();
        if (n <= 0) return {};
        int32_t lo = std::numeric_limits<int32_t>::max(), hi = std::numeric_limits<int32_t>::min();
        for (int32_t i = 0; i < n; ++i) {
            const float x = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
            const int32_t v = table.normalised_to_value(x);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        return std::to_string(high ? hi : lo);
    }
    case DT_INT:
    case DT_FLOAT:
    case DT_DOUBLE:
    case DT_FSAMPLE: {
        if (d.get_metadata().empty()) return {};
        plug_range r;
        d.get_range(r);
        // Written high end first.
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", high ? std::max(r.v[0], r.v[1]) : std::min(r.v[0], r.v[1]));
        return text;
    }
    default:
        return {};
    }
}

struct swept_run {
    std::vector<std::string> names;
    std::vector<std::vector<float>> outputs;
};

swept_run render(const sweep_case& c) {
    module_rig rig(rate, block);
    swept_run r;
    ug_base* m = rig.add(c.module);
    if (m == nullptr) return r;
    InterfaceObjectArray descriptions;
    m->list_plugs(descriptions);
    std::vector<test::rig_capture*> captures;
    const feed f = c.input;
    for (auto& p : m->plugs) {
        if (p->index < 0 || p->index >= static_cast<int32_t>(descriptions.size())) continue;
        const InterfaceObject& d = descriptions[static_cast<size_t>(p->index)];
        if (p->direction == DR_IN && p->datatype == DT_FSAMPLE && !p->is_connected()) {
            rig.source(p.get())->stream([f](sample_time t) { return fed_at(f, t); });
        } else if (p->direction == DR_OUT && p->datatype == DT_FSAMPLE) {
            captures.push_back(rig.capture(p.get()));
            r.names.push_back(d.get_name());
        } else if ((p->direction == DR_IN || p->direction == DR_PARAMETER) &&
                   c.settings != setting::defaults) {
            const std::string text = limit_of(d, c.settings);
            if (!text.empty()) rig.set(p.get(), text);
        }
    }
    rig.run(length);
    for (const test::rig_capture* out : captures) r.outputs.push_back(out->samples);
    return r;
}

class CatalogueSweepTest : public ::testing::TestWithParam<sweep_case> {};

TEST_P(CatalogueSweepTest, SurvivesHostileInputAndGivesFiniteOutput) {
    const sweep_case& c = GetParam();
    const swept_run r = render(c);
    const char* unbounded_because = unbounded_reason(c);
    // Finite everywhere, except, for the nonfinite feed, during the bad stretch and the block in
    // which it ends and the one after.
    const auto finite_again = static_cast<size_t>((bad_to / block + 2) * block);
    bool all_finite = true;
    for (size_t o = 0; o < r.outputs.size(); ++o) {
        const std::vector<float>& out = r.outputs[o];
        for (size_t i = 0; i < out.size(); ++i) {
            if (c.input == feed::nonfinite && i >= static_cast<size_t>(bad_from) && i < finite_again)
                continue;
            if (!std::isfinite(out[i])) {
                all_finite = false;
                if (unbounded_because == nullptr)
                    ADD_FAILURE() << c.module << " output \"" << r.names[o] << "\" is " << out[i]
                                  << " at sample " << i;
                break;
            }
        }
    }
    // A row for a module that keeps its output finite after all would hide a later fault.
    if (unbounded_because != nullptr) {
        EXPECT_FALSE(all_finite) << c.module << " is listed as unbounded (" << unbounded_because
                                 << ") but its output stayed finite: its row can go";
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CatalogueSweepTest, ::testing::ValuesIn(catalogue_cases()),
                         [](const ::testing::TestParamInfo<sweep_case>& info) {
                             std::string name = info.param.module + "_" + name_of(info.param.input) + "_" +
                                                name_of(info.param.settings) + "_" +
                                                std::to_string(info.index);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// A volume far past 10 V on a curved response: the gain follows the law up to 60 dB and holds
// there, however the volume reaches the module (a static value or a stream) and on every curve.
struct huge_volume_case {
    const char* module;
    const char* curve_plug; // null: the module has one law
    const char* curve;
    bool streaming;
};

constexpr huge_volume_case huge_volume_cases[] = {
    {"VCA", "Response Curve", "0", false}, {"VCA", "Response Curve", "0", true},
    {"VCA", "Response Curve", "1", false}, {"VCA", "Response Curve", "1", true},
    {"VCA", "Response Curve", "2", false}, {"VCA", "Response Curve", "2", true},
    {"VCA", "Response Curve", "3", false}, {"VCA", "Response Curve", "3", true},
    {"Pan", nullptr, nullptr, false},      {"Pan", nullptr, nullptr, true},
};

TEST(CatalogueSweep, HugeVolumesHoldTheGainAtSixtyDecibels) {
    constexpr float signal_volts = 1.0f;
    constexpr float limit = 1000.0f; // 60 dB
    for (const huge_volume_case& c : huge_volume_cases) {
        for (const double volts : {88.0, 210.0, 310.0, 1e6, 3e38}) {
            SCOPED_TRACE(std::string(c.module) + ", curve " + (c.curve ? c.curve : "-") + ", " +
                         std::to_string(volts) + " V " + (c.streaming ? "streaming" : "static"));
            module_rig rig(rate, block);
            ug_base* m = rig.add(c.module);
            ASSERT_NE(m, nullptr);
            if (c.curve_plug != nullptr) rig.set(m, c.curve_plug, c.curve);
            const std::string signal_plug = std::string(c.module) == "VCA" ? "Signal" : "Input";
            rig.source(m, signal_plug)->stream([](sample_time t) {
                return signal_volts * 0.1f * static_cast<float>(std::sin(0.05 * static_cast<double>(t)));
            });
            if (c.streaming) {
                rig.source(m, "Volume")->stream([volts](sample_time t) {
                    // Just under and at the volume, so that the stream never settles.
                    return static_cast<float>(volts * 0.1 * (t % 2 == 0 ? 1.0 : 0.999));
                });
            } else {
                char text[32];
                std::snprintf(text, sizeof text, "%.9g", volts);
                rig.set(m, "Volume", text);
            }
            std::vector<test::rig_capture*> outs;
            for (auto& p : m->plugs)
                if (p->direction == DR_OUT && p->datatype == DT_FSAMPLE) outs.push_back(rig.capture(p.get()));
            rig.run(4 * block);
            double peak = 0.0;
            for (const test::rig_capture* out : outs) {
                for (size_t i = block; i < out->samples.size(); ++i) {
                    ASSERT_TRUE(std::isfinite(out->samples[i])) << "sample " << i;
                    peak = std::max(peak, std::fabs(static_cast<double>(out->samples[i])));
                }
            }
            EXPECT_LE(peak, limit * signal_volts * 0.1 * 1.0001);
            // Far enough up every law has reached the limit (a pan's position shares it out).
            if (volts >= 1e6) {
                EXPECT_GE(peak, 0.25 * limit * signal_volts * 0.1);
            }
        }
    }
}

} // namespace
} // namespace kv::catalogue_sweep
