// A program change on one channel of a SoundFont bank while another channel's notes look up and
// play their zones on the engine thread: no race, and a zone a voice holds stays whole.

#include "modules/sound/sf2_builder.h"
#include "modules/sound/soundfont_bank.h"
#include "platform/framework/file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kv {
namespace {

TEST(SoundFontThreads, ProgramChangeWhileAnotherChannelSounds) {
    test::sf2_builder b;
    b.data.assign(64, 1);
    b.samples = {{"a", 0, 30, 5, 25, 48000, 60}, {"b", 32, 62, 37, 57, 48000, 72}};
    b.instruments = {{"a", {{{sf_gen::coarse_tune, 1}, {sf_gen::sample_id, 0}}}},
                     {"b", {{{sf_gen::coarse_tune, 2}, {sf_gen::sample_id, 1}}}}};
    b.presets = {{"a", 0, 0, {{{sf_gen::instrument, 0}}}}, {"b", 0, 1, {{{sf_gen::instrument, 1}}}}};
    CSoundFont bank;
    platform::MemFile file(b.bytes());
    ASSERT_EQ(bank.Load(file), 0) << bank.load_error();
    for (const int channel : {0, 1}) {
        bank.SetBank(channel, 0);
        bank.SetProgram(channel, channel);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread engine([&] {
        while (!stop.load()) {
            // The sounding channel keeps its preset; the switching one shows either preset whole.
            for (const int channel : {1, 0}) {
                const Qzone* found = bank.FindZone(channel, 60, 100);
                if (!found) continue;
                const Qzone voice = *found;
                if (voice.GetGenerator(sf_gen::coarse_tune) != voice.GetGenerator(sf_gen::sample_id) + 1)
                    ++torn;
                if (channel == 1 && voice.GetGenerator(sf_gen::sample_id) != 1) ++torn;
            }
        }
    });
    for (int i = 0; i < 20000; ++i) bank.SetProgram(0, i % 2);
    stop.store(true);
    engine.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
} // namespace kv
