// The phase-distortion oscillator against a float64 port of its curves and a pure-cosine
// measurement in Python (osc_reference.py), rendered through the catalogue's module.

#include "modules/sound/oscillator_pd.h"

#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "support/temp_dir.h"
#include "tools/module_rig.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::oscillator_pd_test {
namespace {

std::string text(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g", v);
    return buffer;
}

struct pd_settings {
    double pitch_volts = 5.0;
    double depth_volts = 5.0;
    int wave1 = 0;
    int wave2 = -1;
};

std::vector<float> render(const pd_settings& s, int64_t count, float rate = 44100.0f) {
    test::module_rig rig(rate, 64);
    ug_base* pd = rig.add("Phase Dist Osc");
    rig.set(pd, "Pitch", text(s.pitch_volts));
    rig.set(pd, "Modulation Depth", text(s.depth_volts));
    rig.set(pd, "Wave1", std::to_string(s.wave1));
    rig.set(pd, "Wave2", std::to_string(s.wave2));
    test::rig_capture* out = rig.capture(pd, "Audio Out");
    rig.run(count);
    return out->samples;
}

TEST(PhaseDistOsc, CatalogueRecordAndPlugList) {
    test::register_catalogue();
    const Module_Info* record = ModuleFactory::Instance().FindModule("Phase Dist Osc");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetFlags(), MI_STRUCTURE_VIEW | MI_ENGINE_PLUG_LIST);
    EXPECT_EQ(record->GetLegacyNumber(), 87);
    EXPECT_EQ(ModuleFactory::Instance().FindModule("BI87"), record);
    const char* names[] = {"Pitch", "Modulation Depth", "Audio Out", "Wave1", "Wave2", "Freq Scale"};
    const int32_t directions[] = {DR_IN, DR_IN, DR_OUT, DR_IN, DR_IN, DR_PARAMETER};
    const int32_t types[] = {DT_FSAMPLE, DT_FSAMPLE, DT_FSAMPLE, DT_ENUM, DT_ENUM, DT_ENUM};
    const InterfaceObjectArray& plugs = record->GetPlugs();
    ASSERT_EQ(plugs.size(), 6u);
    for (size_t i = 0; i < plugs.size(); ++i) {
        EXPECT_EQ(plugs[i].get_name(), names[i]);
        EXPECT_EQ(plugs[i].get_direction(), directions[i]);
        EXPECT_EQ(plugs[i].get_datatype(), types[i]);
    }
    EXPECT_EQ(plugs[4].get_metadata(), "None=-1,Saw,Square,Pulse,Dbl Sine,Saw-Pulse,Reso1,Reso2,Reso3");
}

// Every wave, alone and alternating, at several depths (9.9 V acts as 9.7 V).
TEST(PhaseDistOsc, WavesMatchTheFloat64Port) {
    const pd_settings rows[] = {
        {5.0, 5.0, 0, -1}, {4.3, 9.9, 1, -1}, {5.2, 3.0, 2, -1}, {3.7, 6.0, 3, -1}, {5.0, 8.0, 4, -1},
        {4.0, 4.0, 5, -1}, {4.6, 6.5, 6, -1}, {4.1, 2.5, 7, -1}, {5.5, 7.0, 0, 6},  {4.4, 9.7, 3, 1},
    };
    for (const pd_settings& s : rows) {
        SCOPED_TRACE("waves " + std::to_string(s.wave1) + "/" + std::to_string(s.wave2) + " depth " +
                     text(s.depth_volts));
        test::TempDir dir;
        test::write_floats(dir / "out.raw", render(s, 6000));
        const test::judge_result r = test::run_python(
            "osc_reference.py", "pdport " + (dir / "out.raw") + " 44100 " + text(s.pitch_volts / 10) + " " +
                                    text(static_cast<float>(s.depth_volts / 10)) + " " +
                                    std::to_string(s.wave1) + " " + std::to_string(s.wave2));
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
}

// Depth 0 makes every shaped wave a plain cosine, the double sine one at twice the pitch.
TEST(PhaseDistOsc, DepthZeroIsAPureCosine) {
    struct row {
        int wave;
        double hz;
    };
    for (const row r : {row{0, 440.0}, row{1, 440.0}, row{2, 440.0}, row{4, 440.0}, row{3, 880.0}}) {
        SCOPED_TRACE(r.wave);
        pd_settings s;
        s.wave1 = r.wave;
        s.depth_volts = 0.0;
        test::TempDir dir;
        test::write_floats(dir / "out.raw", render(s, 3 * 48000, 48000.0f));
        const test::judge_result j =
            test::run_python("osc_reference.py", "pd " + (dir / "out.raw") + " 48000 " + text(r.hz));
        EXPECT_EQ(j.exit_code, 0) << j.output;
    }
}

// Wave2 equal to Wave1 sounds like None; values outside the lists play the saw and no second
// wave; a pitch beyond the cosine table gives silence.
TEST(PhaseDistOsc, WaveChoicesAndRange) {
    pd_settings plain;
    plain.wave1 = 1;
    pd_settings twice = plain;
    twice.wave2 = 1;
    EXPECT_EQ(render(plain, 3000), render(twice, 3000));

    pd_settings saw;
    pd_settings bad = saw;
    bad.wave1 = 12;
    bad.wave2 = 30;
    EXPECT_EQ(render(saw, 3000), render(bad, 3000));

    pd_settings high;
    high.pitch_volts = 5.0 + std::log2(0.46 * 44100.0 / 440.0);
    for (float x : render(high, 2000)) ASSERT_EQ(x, 0.0f);
}

} // namespace
} // namespace kv::oscillator_pd_test
