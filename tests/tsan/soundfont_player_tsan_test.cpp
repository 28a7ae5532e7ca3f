// The SoundFont player under two real threads. In each round a note sounds on MIDI channel 2
// while channel 1 changes program by MIDI on the engine thread and the GUI thread reloads the
// bank (in turn by the module and as an editor does: its own bank object offered, its reference
// then given up) and changes channel 1's program in the editor's choices. At the end of a round the
// instances take the newest bank (notification 9), which ends the note, and the next round plays
// it again. ThreadSanitizer must find no race, and every round's note must sound exactly as the
// first one did: a zone pulled away or a bank freed under a voice would change it or silence it.

#include "modules/control/soundfont_player.h"
#include "modules/sound/sf2_builder.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::soundfont_player_tsan_test {
namespace {

constexpr int32_t span = 128;
constexpr int rounds = 150;
constexpr int spans_per_round = 40;
constexpr int64_t round_length = int64_t{span} * spans_per_round;

// Program 0: a looping sine; program 1: a looping constant; both at full level while held.
std::string write_bank(const test::TempDir& folder) {
    test::sf2_builder b;
    for (int i = 0; i < 4000; ++i)
        b.data.push_back(
            static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * i / 100.0))));
    b.data.resize(b.data.size() + 46, 0);
    b.data.resize(b.data.size() + 2000, 8000);
    b.data.resize(b.data.size() + 46, 0);
    b.samples = {{"sine", 0, 4000, 100, 3900, 44100, 60}, {"level", 4046, 6046, 4100, 5900, 44100, 60}};
    b.instruments = {{"sine", {{{sf_gen::sample_modes, 1}, {sf_gen::sample_id, 0}}}},
                     {"level", {{{sf_gen::sample_modes, 1}, {sf_gen::sample_id, 1}}}}};
    b.presets = {{"sine", 0, 0, {{{sf_gen::instrument, 0}}}}, {"level", 0, 1, {{{sf_gen::instrument, 1}}}}};
    std::string path = folder / "kv_tsan_player.sf2";
    const std::vector<uint8_t> bytes = b.bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

int32_t note_on(int channel, int key, int velocity) {
    return 0x90 | channel | (key << 8) | (velocity << 16);
}
int32_t program_change(int channel, int program) {
    return 0xC0 | channel | (program << 8);
}

TEST(SoundFontPlayerThreads, ProgramChangesAndReloadsLeaveAnotherChannelsNoteAlone) {
    const test::TempDir folder;
    const std::string bank = write_bank(folder);
    test::module_rig rig(44100.0f, 64);
    rig.container().polyphony = 4;
    auto* player = dynamic_cast<ug_sample_player2*>(rig.add("Soundfont Player"));
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->load_bank(bank)) << player->load_error();
    test::rig_capture* out = rig.capture(player, "Left Out");
    test::rig_midi_source* midi = rig.midi_source(player, "MIDI In");
    rig.start();

    std::atomic<int> rounds_played{0};
    std::atomic<int> banks_taken{0};
    std::vector<sample_time> starts;
    starts.reserve(rounds);
    std::thread engine([&] {
        for (int r = 0; r < rounds; ++r) {
            starts.push_back(rig.now());
            midi->send(note_on(1, 60, 100));
            for (int s = 0; s < spans_per_round; ++s) {
                midi->send(program_change(0, (r + s) % 2));
                rig.run(span);
            }
            rounds_played.store(r + 1);
            // The GUI reloads and tells every instance; the next spans hear it and end the note.
            test::spin_until([&] { return banks_taken.load() > r; });
            rig.run(int64_t{2} * span);
        }
    });

    int reloads = 0;
    for (int r = 0; r < rounds; ++r) {
        // While the round plays: reloads the engine is not told of, and the editor's choice of
        // channel 1's program, which it is.
        const test::deadline give_up;
        while (rounds_played.load() <= r) {
            if (give_up.passed()) {
                ADD_FAILURE() << "the engine thread stopped in round " << r;
                break;
            }
            if (reloads % 2 == 0) {
                EXPECT_TRUE(player->load_bank(bank)) << player->load_error();
            } else {
                auto* own = new CSoundFont();
                own->add_ref();
                EXPECT_EQ(own->Load(bank), 0) << own->load_error();
                player->offer_bank(own);
                own->release();
            }
            ++reloads;
            rig.master().send_notify(player, soundfont_choice::notification,
                                     soundfont_choice{0, 0, reloads % 2, true}.word());
            rig.master().send_notify(player, 1, 0);
        }
        EXPECT_TRUE(player->load_bank(bank)) << player->load_error();
        for (ug_base* m = player; m != nullptr; m = m == player ? player->clones : m->clones)
            rig.master().send_notify(m, 9, 0);
        banks_taken.store(r + 1);
    }
    engine.join();
    EXPECT_GT(reloads, rounds);

    const std::vector<float>& s = out->samples;
    ASSERT_EQ(starts.size(), static_cast<size_t>(rounds));
    ASSERT_GE(s.size(), static_cast<size_t>(starts.back() + round_length));
    const auto first = static_cast<size_t>(starts[0]);
    float loudest = 0.0f;
    for (int64_t i = round_length / 2; i < round_length; ++i)
        loudest = std::max(loudest, std::fabs(s[first + static_cast<size_t>(i)]));
    EXPECT_GT(loudest, 0.1f) << "the first note sounds";
    int changed_rounds = 0;
    for (int r = 1; r < rounds; ++r) {
        const auto from = static_cast<size_t>(starts[static_cast<size_t>(r)]);
        for (int64_t i = 0; i < round_length; ++i)
            if (s[from + static_cast<size_t>(i)] != s[first + static_cast<size_t>(i)]) {
                ADD_FAILURE() << "round " << r << " differs at sample " << i << ": "
                              << s[from + static_cast<size_t>(i)] << " instead of "
                              << s[first + static_cast<size_t>(i)];
                ++changed_rounds;
                break;
            }
    }
    EXPECT_EQ(changed_rounds, 0);
}

} // namespace
} // namespace kv::soundfont_player_tsan_test
