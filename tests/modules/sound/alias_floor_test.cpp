// Information, no pass mark: the alias floor of the band-limited saw at 5 kHz beside Csound's
// vco2 saw at the same pitch and rate, both measured by the same Python script. The figures
// printed here are the ones quoted in docs/performance.md.

#include "support/temp_dir.h"
#include "tools/module_rig.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace kv {
namespace {

TEST(AliasFloor, SawAtFiveKilohertzBesideCsound) {
    test::TempDir dir;
    const double hz = 5000.0;
    char volts[32];
    std::snprintf(volts, sizeof volts, "%.9g", 5.0 + std::log2(hz / 440.0));

    test::module_rig rig(44100.0f, 96);
    ug_base* osc = rig.add("Oscillator");
    rig.set(osc, "Waveform", "1");
    rig.set(osc, "Pitch", volts);
    test::rig_capture* out = rig.capture(osc, "Audio Out");
    rig.run(44100 * 2);
    test::write_floats(dir / "saw.raw", out->samples);
    const test::judge_result ours =
        test::run_python("osc_reference.py", "alias " + (dir / "saw.raw") + " 44100 5000 Korvantis");
    ASSERT_EQ(ours.exit_code, 0) << ours.output;

    const std::string csd = dir.write("saw.csd", "<CsoundSynthesizer>\n<CsInstruments>\n"
                                                 "sr = 44100\nksmps = 32\nnchnls = 1\n0dbfs = 1\n"
                                                 "instr 1\na1 vco2 0.5, 5000\nout a1\nendin\n"
                                                 "</CsInstruments>\n<CsScore>\ni1 0 2\n</CsScore>\n"
                                                 "</CsoundSynthesizer>\n");
    const test::judge_result rendered =
        test::run_judge("csound -W -f --nodisplays -d -o '" + (dir / "vco2.wav") + "' '" + csd + "'");
    ASSERT_EQ(rendered.exit_code, 0) << rendered.output;
    const test::judge_result theirs =
        test::run_python("osc_reference.py", "alias " + (dir / "vco2.wav") + " 44100 5000 Csound-vco2");
    ASSERT_EQ(theirs.exit_code, 0) << theirs.output;
    std::printf("    %s    %s", ours.output.c_str(), theirs.output.c_str());
}

} // namespace
} // namespace kv
