#include "modules/sound/sf2_builder.h"
#include "modules/sound/soundfont_bank.h"

#include "platform/framework/file.h"
#include "support/temp_dir.h"
#include "tools/alloc_counter.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace kv {
namespace {

using test::sf2_builder;

// Two samples in 100 sample frames, one instrument with a global zone and two key splits, and a
// preset whose zone narrows the key range.
sf2_builder small_bank() {
    sf2_builder b;
    b.data.assign(100, 0);
    b.samples = {{"low", 0, 40, 10, 30, 48000, 60}, {"high", 50, 90, 60, 80, 48000, 72}};
    b.instruments = {{"keys",
                      {{{sf_gen::coarse_tune, 3}},
                       {{sf_gen::key_range, sf2_builder::range(0, 59)}, {sf_gen::sample_id, 0}},
                       {{sf_gen::key_range, sf2_builder::range(48, 72)}, {sf_gen::sample_id, 1}}}}};
    b.presets = {
        {"Keys", 0, 5, {{{sf_gen::key_range, sf2_builder::range(36, 60)}, {sf_gen::instrument, 0}}}}};
    return b;
}

struct loaded {
    std::unique_ptr<CSoundFont> bank = std::make_unique<CSoundFont>();
    int result = 0;
};

loaded load(const sf2_builder& b) {
    loaded l;
    platform::MemFile file(b.bytes());
    l.result = l.bank->Load(file);
    return l;
}

TEST(SoundFontBank, DamagedBanksAreRefusedWithAMessage) {
    struct crafted {
        const char* what;
        void (*damage)(sf2_builder&);
    };
    const crafted cases[] = {
        {"missing sample data", [](sf2_builder& b) { b.omit = {"smpl"}; }},
        {"missing modulators", [](sf2_builder& b) { b.omit = {"imod"}; }},
        {"missing sample headers", [](sf2_builder& b) { b.omit = {"shdr"}; }},
        {"partial generator record", [](sf2_builder& b) { b.replace["igen"] = std::vector<uint8_t>(6, 0); }},
        {"empty instrument list", [](sf2_builder& b) { b.replace["inst"] = {}; }},
        {"instrument past the end", [](sf2_builder& b) { b.presets[0].zones[0][1].second = 1; }},
        {"sample past the end", [](sf2_builder& b) { b.instruments[0].zones[1][1].second = 2; }},
        {"sample data too short", [](sf2_builder& b) { b.samples[1].end = 101; }},
        {"sample start after its end", [](sf2_builder& b) { b.samples[0].start = 41; }},
        {"partner past the end",
         [](sf2_builder& b) { b.samples[0].type = sf_left_sample, b.samples[0].link = 9; }},
        {"zero sample rate", [](sf2_builder& b) { b.samples[0].rate = 0; }},
        {"generator index past the end",
         [](sf2_builder& b) { b.replace["pbag"] = {0, 0, 0, 0, 9, 0, 0, 0}; }},
    };
    for (const crafted& c : cases) {
        sf2_builder b = small_bank();
        c.damage(b);
        loaded l = load(b);
        EXPECT_EQ(l.result, 1) << c.what;
        EXPECT_FALSE(l.bank->load_error().empty()) << c.what;
        EXPECT_EQ(l.bank->preset_count(), 0U) << c.what;
        l.bank->SetProgram(0, 5);
        EXPECT_EQ(l.bank->FindZone(0, 50, 64), nullptr) << c.what;
    }

    // A file of another form, and one cut short inside its chunks.
    std::vector<uint8_t> bytes = small_bank().bytes();
    std::vector<uint8_t> wave = bytes;
    wave[8] = 'W';
    platform::MemFile wave_file(wave);
    CSoundFont other_form;
    EXPECT_EQ(other_form.Load(wave_file), 1);
    for (const size_t cut : {size_t{7}, size_t{60}, bytes.size() - 3}) {
        platform::MemFile f(
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
        CSoundFont bank;
        EXPECT_EQ(bank.Load(f), 1) << cut;
    }
    CSoundFont missing;
    EXPECT_EQ(missing.Load("/nonexistent/bank.sf2"), 1);
    EXPECT_NE(missing.load_error().find("bank.sf2"), std::string::npos);
}

// A bank whose sample chunk is 64 MiB of a hole in a sparse file (the rest of the bank as usual):
// it loads holding its samples once, not a copy of the chunk beside them; the same bank cut short
// inside the chunk is refused.
TEST(SoundFontBank, ASparseSampleChunkCostsWhatItHoldsOnce) {
    constexpr uint32_t hole = 64u << 20;
    sf2_builder b = small_bank();
    b.data.clear(); // an empty "smpl" chunk, made 64 MiB below
    const std::vector<uint8_t> bytes = b.bytes();
    // "RIFF" size "sfbk" "LIST" size "sdta" "smpl" size, then the data.
    ASSERT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 28), "smpl");
    const auto grow = [&](std::vector<uint8_t>& head, size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, &head[at], 4);
        v += hole;
        std::memcpy(&head[at], &v, 4);
    };
    std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 32);
    grow(head, 4);
    grow(head, 16);
    grow(head, 28);
    test::TempDir dir;
    const std::string path = dir / "sparse.sf2";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        out.seekp(static_cast<std::streamoff>(32 + hole));
        out.write(reinterpret_cast<const char*>(bytes.data() + 32),
                  static_cast<std::streamsize>(bytes.size() - 32));
    }
    ASSERT_EQ(std::filesystem::file_size(path), bytes.size() + hole);

    CSoundFont bank;
    ASSERT_TRUE(test::install_allocation_counter());
    test::allocations_bytes = 0;
    test::allocations_counting = true;
    const int result = bank.Load(path);
    test::allocations_counting = false;
    ASSERT_EQ(result, 0) << bank.load_error();
    EXPECT_EQ(bank.sample_count(), hole / 2);
    EXPECT_EQ(bank.sample_data()[hole / 2 - 1], 0);
    EXPECT_LT(test::allocations_bytes.load(), size_t{hole} + hole / 4) << "bytes allocated while loading";

    std::filesystem::resize_file(path, 32 + hole / 2);
    CSoundFont cut;
    EXPECT_EQ(cut.Load(path), 1);
    EXPECT_EQ(cut.sample_count(), 0u);
}

TEST(SoundFontBank, UnusableLoopsLeaveTheSampleUnlooped) {
    struct loop_case {
        uint32_t start, end;
        bool usable;
    };
    const loop_case cases[] = {
        {10, 30, true}, {0, 40, true}, {20, 20, false}, {30, 10, false}, {10, 41, false}};
    for (const loop_case& c : cases) {
        sf2_builder b = small_bank();
        b.samples[0].loop_start = c.start;
        b.samples[0].loop_end = c.end;
        loaded l = load(b);
        ASSERT_EQ(l.result, 0);
        EXPECT_EQ(l.bank->GetSampleHeader(0).loop_usable, c.usable) << c.start << "-" << c.end;
    }
}

TEST(SoundFontBank, ZonesAreFlattenedPerPreset) {
    loaded l = load(small_bank());
    ASSERT_EQ(l.result, 0) << l.bank->load_error();
    CSoundFont& bank = *l.bank;
    EXPECT_EQ(bank.sample_data()[-CSoundFont::pad_samples], 0);
    EXPECT_EQ(bank.sample_data()[100 + CSoundFont::pad_samples - 1], 0);

    EXPECT_EQ(bank.FindZone(0, 50, 64), nullptr) << "no program selected yet";
    bank.SetBank(0, 0);
    bank.SetProgram(0, 5);
    struct pick {
        int key;
        int sample; // -1: none
    };
    // Preset 36-60 over splits 0-59 and 48-72: the later split wins where both hold the key.
    for (const pick& p : {pick{35, -1}, pick{36, 0}, pick{47, 0}, pick{48, 1}, pick{60, 1}, pick{61, -1}}) {
        const Qzone* z = bank.FindZone(0, p.key, 100);
        if (p.sample < 0) {
            EXPECT_EQ(z, nullptr) << p.key;
            continue;
        }
        ASSERT_NE(z, nullptr) << p.key;
        EXPECT_EQ(z->GetGenerator(sf_gen::sample_id), p.sample) << p.key;
        EXPECT_EQ(z->GetGenerator(sf_gen::coarse_tune), 3) << "the global zone starts every split";
        EXPECT_EQ(z->GetGenerator(sf_gen::scale_tuning), 100);
    }
    const Qzone* high = bank.FindZone(0, 50, 100);
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(high->low(sf_gen::key_range), 48);
    EXPECT_EQ(high->high(sf_gen::key_range), 60);

    // Changing the program swaps the table whole: a zone a voice found stays readable.
    const Qzone copy = *high;
    bank.SetProgram(0, 6);
    EXPECT_EQ(bank.FindZone(0, 50, 100), nullptr);
    EXPECT_EQ(high->generators, copy.generators);
    EXPECT_EQ(bank.FindZone(1, 50, 100), nullptr) << "channels select separately";
    bank.SetProgram(0, 5);
    EXPECT_EQ(bank.FindZone(0, 50, 100), high);
    bank.SetProgram(0, 255);
    EXPECT_EQ(bank.FindZone(0, 50, 100), nullptr);
    bank.SetBank(0, 1);
    EXPECT_EQ(bank.FindZone(0, 50, 100), nullptr);
}

TEST(SoundFontBank, GlobalPresetRangesNarrowOnlyTheirPreset) {
    sf2_builder b = small_bank();
    b.presets.push_back(
        {"Split", 0, 7, {{{sf_gen::velocity_range, sf2_builder::range(0, 63)}}, {{sf_gen::instrument, 0}}}});
    loaded l = load(b);
    ASSERT_EQ(l.result, 0) << l.bank->load_error();
    l.bank->SetBank(0, 0);
    l.bank->SetProgram(0, 5);
    l.bank->SetBank(1, 0);
    l.bank->SetProgram(1, 7);
    EXPECT_NE(l.bank->FindZone(0, 50, 100), nullptr);
    EXPECT_NE(l.bank->FindZone(1, 50, 63), nullptr);
    EXPECT_EQ(l.bank->FindZone(1, 50, 64), nullptr);
    EXPECT_NE(l.bank->FindZone(1, 70, 1), nullptr) << "the preset zone without instrument sets no key range";
}

// A preset of K zones, each naming the one instrument of K zones, each naming the one sample: a
// file of about 16 x K bytes whose preset reaches K x K zones.
sf2_builder square_bank(int k) {
    sf2_builder b;
    b.data.assign(64, 0);
    b.samples = {{"one", 0, 32, 8, 24, 44100, 60}};
    b.instruments = {
        {"wide", std::vector<sf2_builder::generators>(static_cast<size_t>(k), {{sf_gen::sample_id, 0}})}};
    b.presets = {{"Square", 0, 0,
                  std::vector<sf2_builder::generators>(static_cast<size_t>(k), {{sf_gen::instrument, 0}})}};
    return b;
}

// Unfolding such a preset took 2 GB for 48 KB of file and failed with bad_alloc at 160 KB. A bank
// whose tables would outgrow a small multiple of its bytes is refused with the bound in the
// message; one just inside it plays.
TEST(SoundFontBank, PresetsThatUnfoldIntoTooManyZonesAreRefused) {
    struct shape {
        int k;
        size_t file_kb; // the file's size, to show the shape is the one reported
        bool accepted;
    };
    for (const shape& c : {shape{3000, 48, false}, shape{10000, 160, false}, shape{150, 3, true}}) {
        const sf2_builder b = square_bank(c.k);
        EXPECT_EQ((b.bytes().size() + 500) / 1000, c.file_kb) << c.k;
        loaded l = load(b);
        if (!c.accepted) {
            EXPECT_EQ(l.result, 1) << c.k;
            EXPECT_EQ(l.bank->preset_count(), 0U) << c.k;
            const std::string& error = l.bank->load_error();
            EXPECT_NE(error.find(std::to_string(c.k * c.k) + " instrument zones"), std::string::npos)
                << error;
            EXPECT_NE(error.find("times its size, at least 4.0 MB"), std::string::npos) << error;
            continue;
        }
        ASSERT_EQ(l.result, 0) << l.bank->load_error();
        l.bank->SetBank(0, 0);
        l.bank->SetProgram(0, 0);
        const Qzone* z = l.bank->FindZone(0, 60, 100);
        ASSERT_NE(z, nullptr) << c.k;
        EXPECT_EQ(z->GetGenerator(sf_gen::sample_id), 0);
    }
}

TEST(SoundFontBank, PresetQueries) {
    sf2_builder b = small_bank();
    b.samples.push_back({"rom", 0, 0, 0, 0, 48000, 60, 0, 0, static_cast<uint16_t>(sf_rom_sample | 1)});
    b.instruments.push_back({"rom", {{{sf_gen::sample_id, 2}}}});
    b.instruments.push_back({"empty", {}});
    b.presets.push_back({"Exactly twenty chars", 3, 1, {{{sf_gen::instrument, 1}}}});
    b.presets.push_back({"Nothing", 4, 0, {{{sf_gen::key_range, 0x7F00}, {sf_gen::instrument, 2}}}});
    loaded l = load(b);
    ASSERT_EQ(l.result, 0) << l.bank->load_error();
    const CSoundFont& bank = *l.bank;
    EXPECT_EQ(bank.GetPresetName(0, 5), "Keys");
    EXPECT_EQ(bank.GetPresetName(3, 1), "Exactly twenty chars");
    EXPECT_EQ(bank.GetPresetName(0, 1), "");
    EXPECT_EQ(bank.FindPreset(0, 0), nullptr) << "the terminal record is no preset";
    struct state {
        int bank, preset, state;
        bool empty;
    };
    for (const state& s :
         {state{0, 5, 0, false}, state{3, 1, 2, true}, state{4, 0, 1, true}, state{9, 9, 1, true}}) {
        EXPECT_EQ(bank.GetPresetState(s.bank, s.preset), s.state) << s.bank << ":" << s.preset;
        EXPECT_EQ(bank.IsBankEmpty(s.bank), s.empty) << s.bank;
    }
}

TEST(SoundFontBank, ReferenceCountDestroysOnLastRelease) {
    auto* bank = new CSoundFont;
    bank->add_ref();
    bank->add_ref();
    EXPECT_EQ(bank->reference_count(), 2);
    bank->release();
    EXPECT_EQ(bank->reference_count(), 1);
    bank->release(); // the sanitizer build reports the leak when this does not free it
}

#ifdef KV_SF2_PRESETS_PATH
// The preset listing agrees with the reference player's listing of a General MIDI bank.
TEST(SoundFontBank, PresetListingMatchesTheReferencePlayer) {
    const std::string bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(bank))
        GTEST_SKIP() << bank << " is not installed (package timgm6mb-soundfont)";
    if (test::run_judge("command -v fluidsynth").exit_code != 0)
        GTEST_SKIP() << "fluidsynth is not installed";
    const auto run = [](const std::string& command) {
        return test::run_judge(command + " 2>/dev/null").output;
    };
    const std::string ours = run(std::string("'") + KV_SF2_PRESETS_PATH + "' " + bank);
    const std::string theirs = run("echo 'inst 1' | fluidsynth -n -a file -o audio.file.name=/dev/null -q " +
                                   bank + " 2>/dev/null | grep -E '^[0-9]{3}-[0-9]{3} '");
    EXPECT_GT(ours.size(), 1000U);
    EXPECT_EQ(ours, theirs);
}
#endif

} // namespace
} // namespace kv
