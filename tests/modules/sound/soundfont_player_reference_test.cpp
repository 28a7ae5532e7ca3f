// The SoundFont player against FluidSynth: one small bank (looping sines split by velocity, and a
// stereo pair) and one song, rendered by a patch of the player through the render tool and by
// fluidsynth itself. The numpy judge beside this file checks that both give every note the pitch
// of the zone its key and velocity pick, on the sides a pair gives, starting within a block of the
// note-on, and without a click where the samples loop. Levels and envelopes differ by design.
// A bank the render tool cannot read is named in its one line of error.

#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "modules/sound/sf2_builder.h"
#include "modules/sound/soundfont_bank.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "tools/module_rig.h"
#include "tools/patch_builder.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::soundfont_player_reference_test {
namespace {

using test::sf2_builder;

std::vector<uint8_t> riff_chunk(const std::string& id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b(id.begin(), id.end());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The bank the judge expects (see sf_player_reference.py): sines recorded at 48 kHz with whole
// periods in their loops and sine data on both sides of each loop, so that a seam is invisible.
std::vector<uint8_t> comparison_bank() {
    sf2_builder b;
    constexpr uint32_t length = 4800;
    const auto sine = [&b](double period) {
        const auto start = static_cast<uint32_t>(b.data.size());
        for (uint32_t i = 0; i < length; ++i)
            b.data.push_back(
                static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * i / period))));
        b.data.resize(b.data.size() + 46, 0);
        return start;
    };
    const uint32_t low = sine(96);   // 500 Hz
    const uint32_t high = sine(64);  // 750 Hz
    const uint32_t left = sine(96);  // 500 Hz
    const uint32_t right = sine(80); // 600 Hz
    const auto looped = [](const char* name, uint32_t start, uint8_t root, uint16_t link, uint16_t type) {
        return sf2_builder::sample{name, start, start + length, start + 960, start + 3840, 48000,
                                   root, 0,     link,           type};
    };
    b.samples = {looped("low", low, 69, 0, sf_mono_sample), looped("high", high, 69, 0, sf_mono_sample),
                 looped("left", left, 90, 3, sf_left_sample), looped("right", right, 90, 2, sf_right_sample)};
    const auto zone = [](int keys_low, int keys_high, int velocity_low, int velocity_high, int16_t pan,
                         int16_t sample) {
        return sf2_builder::generators{
            {sf_gen::key_range, sf2_builder::range(keys_low, keys_high)},
            {sf_gen::velocity_range, sf2_builder::range(velocity_low, velocity_high)},
            {17, pan}, // pan: where the other player puts each side of a pair
            {sf_gen::sample_modes, 1},
            {sf_gen::sample_id, sample}};
    };
    b.instruments = {{"split",
                      {zone(0, 83, 0, 63, 0, 0), zone(0, 83, 64, 127, 0, 1), zone(84, 127, 0, 127, -500, 2),
                       zone(84, 127, 0, 127, 500, 3)}}};
    b.presets = {{"split", 0, 0, {{{sf_gen::instrument, 0}}}}};
    std::vector<uint8_t> bytes = b.bytes();
    // The other player wants the INFO list with the format version first in the form.
    std::vector<uint8_t> info = {'I', 'N', 'F', 'O'};
    for (const auto& c :
         {riff_chunk("ifil", {2, 0, 1, 0}), riff_chunk("isng", {'E', 'M', 'U', '8', '0', '0', '0', 0}),
          riff_chunk("INAM", {'k', 'v', ' ', 't', 'e', 's', 't', 0})})
        info.insert(info.end(), c.begin(), c.end());
    const std::vector<uint8_t> list = riff_chunk("LIST", info);
    std::vector<uint8_t> body(bytes.begin() + 8, bytes.end()); // "sfbk" and the two lists
    body.insert(body.begin() + 4, list.begin(), list.end());
    return riff_chunk("RIFF", body);
}

// MIDI In -> an eight-voice container holding the player -> both speakers, side by side.
void write_player_document(const std::string& path) {
    test::register_catalogue();
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    test::quiet_host host;
    program_model_services().documents = &host;
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        test::patch_builder p{*document.GetMainContainer(), "soundfont test"};
        CUG* keys = p.add("MIDI In", "Keyboard", 40, 40);
        auto* voices = static_cast<CContainer*>(p.add("Container", "Voices", 240, 40));
        CUG* speakers = p.add("Audio Out", "Speakers", 440, 40);
        ASSERT_TRUE(p.ok);
        p.set(voices, "Polyphony", "8");
        test::patch_builder inside{*voices, "soundfont test"};
        CUG* player = inside.add("Soundfont Player", "Player", 40, 40);
        p.wire_in(keys, "MIDI Data", voices, player, "MIDI In");
        p.wire_out(voices, player, "Left Out", speakers, "Left (Mono)");
        p.wire_out(voices, player, "Right Out", speakers, "Right");
        ASSERT_TRUE(p.ok && inside.ok);
        ASSERT_TRUE(document.OnSaveDocument(path));
    }
    program_model_services().documents = nullptr;
    platform::set_user_services(nullptr);
}

std::string render_command(const std::string& arguments) {
    return std::string("'") + KV_RENDER_PATH + "' " + arguments;
}

TEST(SoundFontPlayerReference, PitchZonesSidesOnsetsAndLoopsAgreeWithFluidSynth) {
    test::TempDir dir;
    const std::vector<uint8_t> bank_bytes = comparison_bank();
    const std::string bank = dir.write(
        "bank.sf2", std::string(reinterpret_cast<const char*>(bank_bytes.data()), bank_bytes.size()));
    const std::string song = dir / "song.mid";
    const std::string document = dir / "player.kv1";
    const std::string ours = dir / "ours.wav";
    const std::string theirs = dir / "fluidsynth.wav";
    const test::judge_result made = test::run_python("sf_player_reference.py", "song '" + song + "'");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    write_player_document(document);

    const test::judge_result rendered = test::run_judge(render_command(
        "--midi '" + song + "' --soundfont '" + bank + "' '" + document + "' '" + ours + "' 4.2 48000 64"));
    ASSERT_EQ(rendered.exit_code, 0) << rendered.output;
    // Effects off (reverb and chorus are no part of the comparison); float samples, so that its
    // output is as clean as ours where the loops are looked at.
    const test::judge_result reference = test::run_judge(
        "fluidsynth -ni -g 1 -R 0 -C 0 -O float -r 48000 -F '" + theirs + "' '" + bank + "' '" + song + "'");
    ASSERT_EQ(reference.exit_code, 0) << reference.output;

    const test::judge_result judged =
        test::run_python("sf_player_reference.py", "judge '" + ours + "' '" + theirs + "'");
    EXPECT_EQ(judged.exit_code, 0) << judged.output;
}

TEST(SoundFontPlayerReference, ABankTheRenderToolCannotReadIsNamed) {
    test::TempDir dir;
    const std::string document = dir / "player.kv1";
    const std::string out = dir / "out.wav";
    write_player_document(document);
    struct row {
        std::string bank;
        int exit_code;
    };
    const row rows[] = {
        {dir / "missing.sf2", 2},
        {dir.write("junk.sf2", std::string("RIFF\x04\0\0\0WAVE", 12)), 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.bank);
        const test::judge_result result = test::run_judge(
            render_command("--soundfont '" + r.bank + "' '" + document + "' '" + out + "' 0.5"));
        EXPECT_EQ(result.exit_code, r.exit_code) << result.output;
        EXPECT_NE(result.output.find(r.bank), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

} // namespace
} // namespace kv::soundfont_player_reference_test
