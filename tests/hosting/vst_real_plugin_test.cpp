// A real plug-in built by others, from Debian's amsynth package (scripts/deps.sh installs it):
// the wrapper loads it, lists its parameters and plays a note that numpy judges.

#include "hosting/vst_wrapper.h"

#include <gtest/gtest.h>

#include "platform/dynlib/dynlib.h"
#include "platform/framework/disk_file.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "tools/reference_check.h"
#include "vst_test_host.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

// The synth leaves a few of its own objects behind when it is closed; they are its, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:amsynth_vst.so\n";
}

namespace kv {
namespace {

constexpr const char* k_real_folder = "/usr/lib/vst";
constexpr const char* k_real_synth = "/usr/lib/vst/amsynth_vst.so";

TEST(VstRealPlugin, ADebianSynthLoadsListsItsParametersAndPlaysTheNoteAsked) {
    ASSERT_TRUE(platform::DiskFile::exists(k_real_synth))
        << k_real_synth << " is missing: run scripts/deps.sh";
    // The synth keeps its presets below the user's home: here a folder of the test's.
    test::TempDir home;
    const char* old_home = std::getenv("HOME");
    const std::string kept_home = old_home != nullptr ? old_home : "";
    ::setenv("HOME", home.path().c_str(), 1);
    // Held for the whole run, so that what the synth leaves behind is still known as its own
    // when the leak check runs at the end.
    static auto* held = new platform::DynamicLibrary(); // never freed: it must outlive the exit
    if (!held->is_open()) {
        ASSERT_TRUE(held->open(k_real_synth)) << held->error();
    }
    platform::RecordingUserServices user;
    platform::set_user_services(&user);
    test::recording_vst_host host;
    {
        VST_Wrapper wrapper(host);
        ASSERT_EQ(wrapper.Load(k_real_synth, k_real_folder), 0)
            << (user.message_boxes.empty() ? "" : user.message_boxes.front().text);
        EXPECT_FALSE(wrapper.GetEffectName().empty());
        EXPECT_EQ(wrapper.GetNumInputs(), 0);
        ASSERT_EQ(wrapper.GetNumOutputs(), 2);

        // Its parameters have names of their own, shown within 20 plain characters.
        const int32_t count = wrapper.GetNumParams();
        ASSERT_GT(count, 10);
        std::set<std::string> names;
        for (int32_t i = 0; i < count; ++i) {
            const std::string name = wrapper.GetParameterName(i);
            EXPECT_FALSE(name.empty()) << i;
            EXPECT_LE(name.size(), 20U) << name;
            const float value = wrapper.GetParameter(i);
            EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << name << " = " << value;
            names.insert(name);
        }
        EXPECT_GT(names.size(), static_cast<size_t>(count) / 2);

        // One second at 48 kHz in blocks of 256, note A4 from the fifth block on.
        constexpr int32_t block = 256;
        constexpr int32_t onset_block = 4;
        wrapper.SetSampleRate(48000.0f);
        wrapper.SetBlockSize(block);
        wrapper.Resume();
        vst2::AEffect* effect = wrapper.GetEffect();
        std::vector<float> left(block);
        std::vector<float> right(block);
        float* outputs[2] = {left.data(), right.data()};
        std::vector<float> heard;
        for (int32_t b = 0; b < 188; ++b) {
            if (b == onset_block) {
                vst2::VstMidiEvent note{};
                note.type = vst2::vst_midi_type;
                note.byteSize = sizeof note;
                note.midiData[0] = static_cast<char>(0x90);
                note.midiData[1] = 69;
                note.midiData[2] = 100;
                vst2::VstEvents events{};
                events.numEvents = 1;
                events.events[0] = reinterpret_cast<vst2::VstEvent*>(&note);
                effect->dispatcher(effect, vst2::effProcessEvents, 0, 0, &events, 0.0f);
            }
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            if (wrapper.CanReplacing())
                effect->processReplacing(effect, nullptr, outputs, block);
            else
                effect->process(effect, nullptr, outputs, block);
            heard.insert(heard.end(), left.begin(), left.end());
        }
        wrapper.Suspend();

        test::TempDir dir;
        test::write_floats(dir / "synth.f32", heard);
        const test::judge_result verdict = test::run_judge(
            "/usr/bin/python3 '" + std::string(KV_SOURCE_DIR) + "/tests/hosting/vst_pitch_reference.py' '" +
            (dir / "synth.f32") + "' 48000 " + std::to_string(onset_block * block) + " 440");
        EXPECT_EQ(verdict.exit_code, 0) << verdict.output;
        std::printf("judge: %s", verdict.output.c_str());
        wrapper.Unload();
    }
    platform::set_user_services(nullptr);
    if (old_home != nullptr)
        ::setenv("HOME", kept_home.c_str(), 1);
    else
        ::unsetenv("HOME");
}

} // namespace
} // namespace kv
