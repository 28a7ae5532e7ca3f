// The exported plug-in as a host meets it: the template copied as "<name>.so" beside its patch
// "<name>.dat", loaded by the program's own VST host. It must play what the render tool plays
// from the same patch, take the host's MIDI into the patch, stay silent (and say why) without a
// readable patch, and keep two instances at different rates apart, also when a host runs them on
// two threads at once.

#include "editors/module_families.h"
#include "hosting/vst_wrapper.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "platform/framework/user_services.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;

// The host the wrapper reports to: it keeps the MIDI the plug-in sends, as (offset, word).
class quiet_vst_host final : public VST_HostApp {
  public:
    void StartIdle() override {}
    void StopIdle() override {}
    void ProcessEvents(vst2::VstEvents* events) override {
        for (int32_t i = 0; events != nullptr && i < events->numEvents; ++i) {
            const auto* m = reinterpret_cast<const vst2::VstMidiEvent*>(events->events[i]);
            const auto byte = [m](int k) {
                return static_cast<int32_t>(static_cast<unsigned char>(m->midiData[k]));
            };
            midi.emplace_back(m->deltaFrames, byte(0) | byte(1) << 8 | byte(2) << 16);
        }
    }
    std::vector<std::pair<int32_t, int32_t>> midi;
    int SetTime(vst2::VstTimeInfo*) override { return 0; }
    vst2::VstTimeInfo* GetTimeInfo(int32_t) override { return nullptr; }
    int GetSampleRate() override { return 44100; }
    int GetBlockSize() override { return 64; }
    int OpenFileSelector(int, const std::string&, std::string&) override { return 0; }
    void OnAutomate(int, float) override {}
    bool IsAutoReloadEnabled() override { return false; }
    void UpdateDisplay() override {}
};

// The "Audio" plug of a pin module still waiting for its wire (each wire makes the next one).
CPlug2* spare_audio(CUG* module) {
    CPlug2* spare = nullptr;
    for (CPlug2* p : module->GetPlugs())
        if (p->get_name() == "Audio" && p->GetWireCount() == 0) spare = p;
    return spare;
}

// A synth container "Tone" holding two oscillators, each on its own channel of both the plug-in's
// output and the sound card (which the render tool records).
void build_tone(test::patch_builder& p) {
    auto* box = static_cast<CContainer*>(p.add("Container", "Tone", 40, 40));
    if (!p.ok) return;
    test::patch_builder in{*box};
    CUG* sine = in.add("Oscillator", "Sine", 40, 40);
    CUG* saw = in.add("Oscillator", "Saw", 40, 160);
    CUG* out = in.add("VST Output", "To Host", 240, 40);
    CUG* speakers = in.add("Audio Out", "Speakers", 240, 160);
    if (!in.ok) {
        p.ok = false;
        return;
    }
    in.set(sine, "Waveform", "0");
    in.set(sine, "Pitch", "5");
    in.set(saw, "Waveform", "1");
    in.set(saw, "Pitch", "3.3");
    box->SetPatchName(1, "Bright");
    box->AddWire(sine->FindPlug("Audio Out"), spare_audio(out));
    box->AddWire(saw->FindPlug("Audio Out"), spare_audio(out));
    in.wire(sine, "Audio Out", speakers, "Left (Mono)");
    in.wire(saw, "Audio Out", speakers, "Right");
    p.ok = in.ok;
}

// A synth container whose host MIDI drives a note converter; its gate and pitch go to the host,
// and the MIDI itself goes back to the host unchanged.
void build_keys(test::patch_builder& p) {
    auto* box = static_cast<CContainer*>(p.add("Container", "Keys", 40, 40));
    if (!p.ok) return;
    test::patch_builder in{*box};
    CUG* host_in = in.add("VST Input", "From Host", 40, 40);
    CUG* notes = in.add("Midi to CV", "Notes", 240, 40);
    CUG* out = in.add("VST Output", "To Host", 440, 40);
    if (!in.ok) {
        p.ok = false;
        return;
    }
    in.wire(host_in, "MIDI Out", notes, "MIDI In");
    in.wire(host_in, "MIDI Out", out, "MIDI In");
    box->AddWire(notes->FindPlug("Gate"), spare_audio(out));
    box->AddWire(notes->FindPlug("Pitch"), spare_audio(out));
    p.ok = in.ok;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::error_code error;
    std::vector<uint8_t> bytes(static_cast<size_t>(fs::file_size(path, error)));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The two channels of a 32-bit float WAV file written by the render tool.
std::array<std::vector<float>, 2> read_float_wav(const std::string& path) {
    const std::vector<uint8_t> bytes = file_bytes(path);
    std::array<std::vector<float>, 2> channels;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            const size_t frames = std::min<size_t>(size, bytes.size() - at - 8) / 8;
            for (size_t i = 0; i < frames; ++i)
                for (size_t ch = 0; ch < 2; ++ch) {
                    float v = 0;
                    std::memcpy(&v, &bytes[at + 8 + (i * 2 + ch) * 4], 4);
                    channels[ch].push_back(v);
                }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return channels;
}

// One loaded instance of the plug-in, driven block by block as a host drives it.
class host_instance {
  public:
    host_instance(const std::string& library, float rate, int32_t block) : wrapper_(host_), block_(block) {
        loaded = wrapper_.Load(library, fs::path(library).parent_path().string()) == 0;
        if (!loaded) return;
        wrapper_.SetSampleRate(rate);
        wrapper_.SetBlockSize(block);
        wrapper_.Resume();
        outputs_.assign(static_cast<size_t>(std::max(wrapper_.GetNumOutputs(), 0)),
                        std::vector<float>(static_cast<size_t>(block), 0.0f));
    }
    ~host_instance() {
        if (loaded) wrapper_.Suspend();
    }
    host_instance(const host_instance&) = delete;
    host_instance& operator=(const host_instance&) = delete;

    int32_t outputs() const noexcept { return wrapper_.GetNumOutputs(); }
    VST_Wrapper& wrapper() noexcept { return wrapper_; }
    // The plug-in's MIDI to the host so far: (offset in its block, word).
    const std::vector<std::pair<int32_t, int32_t>>& midi_heard() const noexcept { return host_.midi; }
    int32_t inputs() const noexcept { return wrapper_.GetNumInputs(); }

    // MIDI for the next block: (offset, status, data 1, data 2).
    void send_midi(const std::vector<std::array<int, 4>>& events) {
        std::vector<vst2::VstMidiEvent> midi(events.size());
        std::vector<vst2::VstEvent*> pointers;
        for (size_t i = 0; i < events.size(); ++i) {
            midi[i] = {};
            midi[i].type = vst2::vst_midi_type;
            midi[i].byteSize = sizeof(vst2::VstMidiEvent);
            midi[i].deltaFrames = events[i][0];
            for (int k = 0; k < 3; ++k)
                midi[i].midiData[k] = static_cast<char>(events[i][static_cast<size_t>(k + 1)]);
            pointers.push_back(reinterpret_cast<vst2::VstEvent*>(&midi[i]));
        }
        // The list runs on past its declared two entries.
        std::vector<uint8_t> list(sizeof(vst2::VstEvents) + pointers.size() * sizeof(void*), 0);
        auto* head = reinterpret_cast<vst2::VstEvents*>(list.data());
        head->numEvents = static_cast<int32_t>(pointers.size());
        std::memcpy(head->events, pointers.data(), pointers.size() * sizeof(void*));
        vst2::AEffect* effect = wrapper_.GetEffect();
        effect->dispatcher(effect, vst2::effProcessEvents, 0, 0, head, 0.0f);
    }

    // Runs blocks until `frames` frames were made; appends each output channel's samples.
    void play(int64_t frames, std::vector<std::vector<float>>& heard) {
        heard.resize(outputs_.size());
        vst2::AEffect* effect = wrapper_.GetEffect();
        std::vector<float*> out;
        for (auto& channel : outputs_) out.push_back(channel.data());
        std::vector<float> silence(static_cast<size_t>(block_), 0.0f);
        std::vector<float*> in(static_cast<size_t>(std::max(inputs(), 0)), silence.data());
        for (int64_t done = 0; done < frames; done += block_) {
            for (auto& channel : outputs_) std::fill(channel.begin(), channel.end(), 1.0f); // the host's junk
            effect->processReplacing(effect, in.data(), out.data(), block_);
            for (size_t ch = 0; ch < outputs_.size(); ++ch)
                heard[ch].insert(heard[ch].end(), outputs_[ch].begin(), outputs_[ch].end());
        }
    }

    bool loaded = false;

  private:
    quiet_vst_host host_;
    VST_Wrapper wrapper_;
    int32_t block_;
    std::vector<std::vector<float>> outputs_;
};

class ExportedPluginTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static const bool registered = [] {
            register_all_modules();
            return true;
        }();
        (void)registered;
    }
    void SetUp() override { platform::set_user_services(&ui); }
    void TearDown() override { platform::set_user_services(nullptr); }

    // The plug-in "<name>.so" (the template's bytes) with the patch the builder makes beside it.
    template <class Build>
    std::string export_patch(const std::string& name, Build build) {
        const std::string library = dir / (name + ".so");
        fs::copy_file(KV_VST_TEMPLATE_PATH, library);
        EXPECT_TRUE(test::save_document(dir / (name + ".dat"), build));
        return library;
    }

    std::array<std::vector<float>, 2> render(const std::string& patch, double seconds, int rate, int block) {
        const std::string wav = dir / ("render-" + std::to_string(rate) + ".wav");
        const test::judge_result r =
            test::run_judge(test::shell_quoted(KV_RENDER_PATH) + " " + test::shell_quoted(patch) + " " +
                            test::shell_quoted(wav) + " " + std::to_string(seconds) + " " +
                            std::to_string(rate) + " " + std::to_string(block));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return read_float_wav(wav);
    }

    platform::RecordingUserServices ui;
    test::TempDir dir;
};

// The render tool records the sound card's output, which fades in over its first 2 ms; from then
// on it carries the patch's samples unchanged.
constexpr size_t fade_in_frames = 10 * 48; // 10 ms at up to 48 kHz

void expect_same_sound(const std::vector<std::vector<float>>& heard,
                       const std::array<std::vector<float>, 2>& rendered, const char* what) {
    ASSERT_EQ(heard.size(), 2u) << what;
    double loudest = 0;
    for (size_t ch = 0; ch < 2; ++ch) {
        ASSERT_FALSE(rendered[ch].empty()) << what;
        ASSERT_GE(heard[ch].size(), rendered[ch].size()) << what;
        for (size_t i = fade_in_frames; i < rendered[ch].size(); ++i) {
            ASSERT_NEAR(heard[ch][i], rendered[ch][i], 1e-6) << what << ": channel " << ch << ", frame " << i;
            loudest = std::max(loudest, std::fabs(static_cast<double>(rendered[ch][i])));
        }
    }
    EXPECT_GT(loudest, 0.1) << what << ": the comparison is of silence";
}

TEST_F(ExportedPluginTest, PlaysWhatTheRenderToolPlaysFromTheSamePatch) {
    const std::string library = export_patch("tone", build_tone);
    EXPECT_EQ(file_bytes(library), file_bytes(KV_VST_TEMPLATE_PATH));
    const int rate = 48000;
    const int block = 64;
    const auto rendered = render(dir / "tone.dat", 0.25, rate, block);

    host_instance plugin(library, static_cast<float>(rate), block);
    ASSERT_TRUE(plugin.loaded) << (ui.message_boxes.empty() ? "" : ui.message_boxes.front().text);
    EXPECT_EQ(plugin.inputs(), 0);
    EXPECT_EQ(plugin.outputs(), 2);
    std::vector<std::vector<float>> heard;
    plugin.play(static_cast<int64_t>(rendered[0].size()), heard);
    expect_same_sound(heard, rendered, "one instance");

    // The programs are the container's patches, by their names.
    VST_Wrapper& w = plugin.wrapper();
    EXPECT_EQ(w.GetNumPrograms(), 64);
    EXPECT_EQ(w.GetProgramName(1), "Bright");
    w.SetProgram(1);
    EXPECT_EQ(w.GetProgram(), 1);
    EXPECT_EQ(w.GetCurrentProgramName(), "Bright");
}

// Two instances of one plug-in in one process, at two rates and with their blocks interleaved:
// each plays what the render tool plays at its own rate.
TEST_F(ExportedPluginTest, TwoInstancesAtDifferentRatesPlayIndependently) {
    const std::string library = export_patch("tone", build_tone);
    const int block = 96;
    const auto at_48k = render(dir / "tone.dat", 0.2, 48000, block);
    const auto at_22k = render(dir / "tone.dat", 0.2, 22050, block);

    host_instance fast(library, 48000.0f, block);
    host_instance slow(library, 22050.0f, block);
    ASSERT_TRUE(fast.loaded && slow.loaded);
    std::vector<std::vector<float>> heard_fast;
    std::vector<std::vector<float>> heard_slow;
    while (heard_fast.empty() || heard_fast[0].size() < at_48k[0].size() ||
           heard_slow[0].size() < at_22k[0].size()) {
        fast.play(block, heard_fast);
        slow.play(block, heard_slow);
    }
    expect_same_sound(heard_fast, at_48k, "48000 Hz instance");
    expect_same_sound(heard_slow, at_22k, "22050 Hz instance");
}

// A host that runs its tracks on threads of their own: two instances made, started, played and
// closed at the same time, each on its own thread, each play what the render tool plays.
TEST_F(ExportedPluginTest, TwoInstancesOnTwoThreadsLoadAndPlayAtOnce) {
    const std::string library = export_patch("tone", build_tone);
    const int block = 64;
    const std::array<int, 2> rates = {48000, 32000};
    const std::array<std::array<std::vector<float>, 2>, 2> rendered = {
        render(dir / "tone.dat", 0.2, rates[0], block), render(dir / "tone.dat", 0.2, rates[1], block)};
    std::array<std::vector<std::vector<float>>, 2> heard;
    std::array<bool, 2> loaded{};
    std::barrier start(2);
    auto track = [&](size_t i) {
        start.arrive_and_wait();
        host_instance plugin(library, static_cast<float>(rates[i]), block);
        loaded[i] = plugin.loaded;
        if (plugin.loaded) plugin.play(static_cast<int64_t>(rendered[i][0].size()), heard[i]);
    };
    std::thread first(track, 0);
    std::thread second(track, 1);
    first.join();
    second.join();
    ASSERT_TRUE(loaded[0] && loaded[1]);
    expect_same_sound(heard[0], rendered[0], "48000 Hz instance");
    expect_same_sound(heard[1], rendered[1], "32000 Hz instance");
}

TEST_F(ExportedPluginTest, TheHostsMidiReachesTheSynth) {
    const std::string library = export_patch("keys", build_keys);
    const int block = 64;
    host_instance plugin(library, 44100.0f, block);
    ASSERT_TRUE(plugin.loaded);
    ASSERT_EQ(plugin.outputs(), 2);
    std::vector<std::vector<float>> heard;
    plugin.play(block, heard); // nothing played yet
    plugin.send_midi({{10, 0x90, 69, 100}});
    plugin.play(block, heard);
    plugin.play(3 * block, heard);
    plugin.send_midi({{20, 0x80, 69, 0}});
    plugin.play(4 * block, heard);

    const std::vector<float>& gate = heard[0];
    const std::vector<float>& pitch = heard[1];
    const size_t note_on = block + 10;
    const size_t note_off = 5 * block + 20;
    // The pitch follows the note on its own frame: A 440 is 5 V, a sample of 0.5.
    for (size_t i = 0; i < note_on; ++i) ASSERT_EQ(pitch[i], 0.0f) << "before the note, frame " << i;
    for (size_t i = note_on; i < pitch.size(); ++i) ASSERT_EQ(pitch[i], 0.5f) << "frame " << i;
    // The gate opens within the converter's retrigger gap and shuts on the note-off's frame.
    for (size_t i = 0; i < note_on; ++i) ASSERT_EQ(gate[i], 0.0f) << "before the note, frame " << i;
    for (size_t i = note_on + 8; i < note_off; ++i) ASSERT_GT(gate[i], 0.0f) << "frame " << i;
    for (size_t i = note_off; i < gate.size(); ++i)
        ASSERT_EQ(gate[i], 0.0f) << "after the note-off, frame " << i;
}

// Without a patch it can read, the plug-in still loads, plays silence and says why; nothing the
// host does with it crashes.
TEST_F(ExportedPluginTest, WithoutAReadablePatchItIsSilentAndSaysWhy) {
    struct patch_case {
        const char* name;
        std::string bytes; // empty: no file
        const char* said;
    };
    const std::vector<patch_case> cases = {
        {"missing", "", "the patch file is missing"},
        {"garbage", std::string(300, '\x5a'), "cannot be read"},
        {"truncated", "take the first half of a real patch", "cannot be read"},
    };
    ASSERT_TRUE(test::save_document(dir / "whole.kv1", build_tone));
    const std::vector<uint8_t> whole = file_bytes(dir / "whole.kv1");
    for (const patch_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string library = dir / (std::string(c.name) + ".so");
        fs::copy_file(KV_VST_TEMPLATE_PATH, library);
        std::string bytes = c.bytes;
        if (std::string(c.name) == "truncated") bytes.assign(whole.begin(), whole.begin() + whole.size() / 2);
        if (!bytes.empty()) dir.write(std::string(c.name) + ".dat", bytes);

        testing::internal::CaptureStderr();
        std::vector<std::vector<float>> heard;
        int32_t outputs = 0;
        {
            host_instance plugin(library, 44100.0f, 64);
            ASSERT_TRUE(plugin.loaded);
            outputs = plugin.outputs();
            plugin.send_midi({{0, 0x90, 60, 100}});
            plugin.play(256, heard);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(std::string(c.name) + ".dat"), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_GT(outputs, 0);
        for (const auto& channel : heard)
            for (float v : channel) ASSERT_EQ(v, 0.0f);
    }
}

} // namespace
} // namespace kv
