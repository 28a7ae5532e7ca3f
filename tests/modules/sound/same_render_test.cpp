// A render is a function of its document, its song, the rate and the block size: rendered again it
// gives the same bytes. Played here through the render tool five times each: a General MIDI song
// whose channels strike keys other channels hold, the voice benchmark W1 (voices of one key on
// several channels), and the SoundFont benchmark's stereo pair with its notes spread over channels
// that share keys. And one key on two channels against FluidSynth: two separate notes, each
// ended by its own channel's note-off.

#include "model/base/model_services.h"
#include "model/document/container.h"
#include "support/temp_dir.h"
#include "tools/module_rig.h"
#include "tools/patch_builder.h"
#include "tools/reference_check.h"
#include "tools/w1_workload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::same_render_test {
namespace {

constexpr const char* gm_bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string render_tool() {
    return std::string("'") + KV_RENDER_PATH + "' ";
}

// MIDI In -> a container of `voices` voices holding the player -> both speakers.
bool write_player_document(const std::string& path, int voices) {
    return test::save_document(path, [voices](test::patch_builder& p) {
        CUG* keys = p.add("MIDI In", "Keyboard", 40, 40);
        auto* box = dynamic_cast<CContainer*>(p.add("Container", "Voices", 240, 40));
        CUG* speakers = p.add("Audio Out", "Speakers", 440, 40);
        if (box == nullptr) {
            p.ok = false;
            return;
        }
        p.set(box, "Polyphony", std::to_string(voices));
        test::patch_builder inside{*box};
        CUG* player = inside.add("Soundfont Player", "Player", 40, 40);
        p.wire_in(keys, "MIDI Data", box, player, "MIDI In");
        p.wire_out(box, player, "Left Out", speakers, "Left (Mono)");
        p.wire_out(box, player, "Right Out", speakers, "Right");
        p.ok = p.ok && inside.ok;
    });
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Renders `arguments` (which write `written`) five times; every render must give the bytes of
// the first.
void expect_five_same_renders(const std::string& arguments, const std::string& written) {
    std::string first;
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("render " + std::to_string(run + 1));
        std::filesystem::remove(written);
        const test::judge_result rendered = test::run_judge(render_tool() + arguments);
        ASSERT_EQ(rendered.exit_code, 0) << rendered.output;
        const std::string bytes = file_bytes(written);
        ASSERT_GT(bytes.size(), 1000u) << written;
        if (run == 0) {
            first = bytes;
            continue;
        }
        ASSERT_EQ(bytes.size(), first.size());
        const auto differs = std::mismatch(bytes.begin(), bytes.end(), first.begin());
        EXPECT_TRUE(differs.first == bytes.end())
            << "differs from the first render at byte " << (differs.first - bytes.begin());
    }
}

class SameRenderTest : public ::testing::Test {
  protected:
    void SetUp() override { test::register_catalogue(); }
    test::TempDir dir;
};

TEST_F(SameRenderTest, AGeneralMidiSongWithKeysSharedByChannelsRendersTheSameEveryTime) {
    ASSERT_TRUE(std::filesystem::exists(gm_bank)) << "scripts/deps.sh installs timgm6mb-soundfont";
    const std::string song = dir / "song.mid";
    const std::string document = dir / "gm.kv1";
    const std::string out = dir / "out.wav";
    const test::judge_result made = test::run_python("two_channel_reference.py", "song '" + song + "'");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    ASSERT_TRUE(write_player_document(document, 16));
    expect_five_same_renders("--midi '" + song + "' --soundfont '" + std::string(gm_bank) + "' '" + document +
                                 "' '" + out + "' 5.5 48000 64",
                             out);
}

TEST_F(SameRenderTest, TheVoiceBenchmarkRendersTheSameEveryTime) {
    // 40 voices: channels 1 to 3, which share keys.
    constexpr int voices = 40;
    constexpr int seconds = 3;
    const std::string song = dir / "w1.mid";
    const std::string document = dir / "w1.kv1";
    const std::string recording = dir / "w1.wav";
    ASSERT_TRUE(test::write_w1_song(song, voices, seconds));
    {
        platform::RecordingUserServices ui;
        platform::set_user_services(&ui);
        test::quiet_host host;
        program_model_services().documents = &host;
        {
            CKorvantisDocBase document_object;
            ASSERT_TRUE(document_object.OnNewDocument());
            ASSERT_TRUE(
                test::build_w1(*document_object.GetMainContainer(), voices, seconds, recording, "test"));
            ASSERT_TRUE(document_object.OnSaveDocument(document));
        }
        program_model_services().documents = nullptr;
        platform::set_user_services(nullptr);
    }
    expect_five_same_renders("--midi '" + song + "' '" + document + "' '" + (dir / "unused.wav") + "' " +
                                 std::to_string(seconds) + " 48000 64",
                             recording);
}

TEST_F(SameRenderTest, TheSoundFontBenchmarkRendersTheSameEveryTime) {
    // Its bank and song, from the benchmark's own script: 64 notes at once, keys 48 to 71 on the
    // first channels in turn, so that channels 1 to 3 hold the same keys.
    const std::string bank = dir / "pair.sf2";
    const std::string song = dir / "notes.mid";
    const std::string document = dir / "player.kv1";
    const std::string out = dir / "out.wav";
    const test::judge_result made =
        test::run_judge("/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" +
                        std::string(KV_SOURCE_DIR) + "/bench/peers'); import run_sf2; run_sf2.write_bank('" +
                        bank + "'); run_sf2.write_song('" + song + "', 64, 1)\"");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    ASSERT_TRUE(write_player_document(document, 64));
    expect_five_same_renders("--midi '" + song + "' --soundfont '" + bank + "' '" + document + "' '" + out +
                                 "' 1.5 48000 64",
                             out);
}

// Organ 1 held on channel 1 while channel 2 plays the same key (and, as a control, the key above):
// while both sound they are two notes, channel 2's note-off leaves channel 1's note sounding, and
// after channel 1's release nothing is left. Judged against FluidSynth by the script beside this
// file.
TEST_F(SameRenderTest, OneKeyOnTwoChannelsIsTwoNotesAsFluidSynthPlaysIt) {
    ASSERT_TRUE(std::filesystem::exists(gm_bank)) << "scripts/deps.sh installs timgm6mb-soundfont";
    const std::string document = dir / "organ.kv1";
    ASSERT_TRUE(write_player_document(document, 16));
    for (const int key : {60, 62}) {
        SCOPED_TRACE("channel 2 plays key " + std::to_string(key));
        const std::string song = dir / ("fixture" + std::to_string(key) + ".mid");
        const std::string ours = dir / ("ours" + std::to_string(key) + ".wav");
        const std::string theirs = dir / ("theirs" + std::to_string(key) + ".wav");
        const test::judge_result made =
            test::run_python("two_channel_reference.py", "fixture '" + song + "' " + std::to_string(key));
        ASSERT_EQ(made.exit_code, 0) << made.output;
        const test::judge_result rendered =
            test::run_judge(render_tool() + "--midi '" + song + "' --soundfont '" + gm_bank + "' '" +
                            document + "' '" + ours + "' 3 48000 64");
        ASSERT_EQ(rendered.exit_code, 0) << rendered.output;
        const test::judge_result reference =
            test::run_judge("fluidsynth -ni -g 1 -R 0 -C 0 -O float -r 48000 -F '" + theirs + "' '" +
                            gm_bank + "' '" + song + "'");
        ASSERT_EQ(reference.exit_code, 0) << reference.output;
        const test::judge_result judged =
            test::run_python("two_channel_reference.py", "judge '" + ours + "' '" + theirs + "'");
        EXPECT_EQ(judged.exit_code, 0) << judged.output;
    }
}

// The example synth's release, at the reading its Release slider is saved with, lasts as long in
// seconds whatever rate and block size the engine runs at (release_tails.py beside the shell's
// tests measures it from the rendered sound).
TEST_F(SameRenderTest, TheExampleSynthsReleaseLastsAsLongAtEveryRateAndBlock) {
    const std::string song = dir / "note.mid";
    const test::judge_result made = test::run_judge(
        "/usr/bin/python3 -c \"import mido; m = mido.MidiFile(ticks_per_beat=480); t = mido.MidiTrack(); "
        "m.tracks.append(t); t.append(mido.Message('note_on', note=60, velocity=100, time=480)); "
        "t.append(mido.Message('note_off', note=60, velocity=0, time=960)); m.save('" +
        song + "')\"");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::string example = std::string(KV_SOURCE_DIR) + "/examples/poly_synth.kv1";
    const std::string tails = std::string(KV_SOURCE_DIR) + "/tests/shell/release_tails.py";
    struct engine_setting {
        int rate;
        int block;
    };
    double first = 0.0;
    for (const engine_setting e :
         {engine_setting{44100, 96}, engine_setting{48000, 64}, engine_setting{96000, 256},
          engine_setting{22050, 32}, engine_setting{44100, 1024}}) {
        SCOPED_TRACE(std::to_string(e.rate) + " Hz, " + std::to_string(e.block) + " samples a buffer");
        const std::string out =
            dir / ("tail" + std::to_string(e.rate) + "_" + std::to_string(e.block) + ".wav");
        const test::judge_result rendered =
            test::run_judge(render_tool() + "--midi '" + song + "' '" + example + "' '" + out + "' 6 " +
                            std::to_string(e.rate) + " " + std::to_string(e.block));
        ASSERT_EQ(rendered.exit_code, 0) << rendered.output;
        const test::judge_result measured = test::run_judge("/usr/bin/python3 '" + tails + "' '" + out + "'");
        ASSERT_EQ(measured.exit_code, 0) << measured.output;
        const double tail = std::stod(measured.output);
        ASSERT_GT(tail, 0.0) << measured.output;
        if (first == 0.0) first = tail;
        EXPECT_NEAR(tail, first, 0.05 * first);
    }
}

} // namespace
} // namespace kv::same_render_test
