// fuzz-link: kv_modules_sound
// Feeds arbitrary bytes to the SoundFont bank loader, then plays through every preset it accepted:
// selecting it on a channel and finding zones for many keys and velocities. Whatever the bytes,
// nothing may crash or read outside the bank, and every zone found must name a sample whose
// points lie inside the sample data.

#include "modules/sound/soundfont_bank.h"
#include "platform/framework/file.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::platform::MemFile file(std::vector<uint8_t>(data, data + size));
    auto* bank = new kv::CSoundFont;
    bank->add_ref();
    if (bank->Load(file) != 0) {
        check(!bank->load_error().empty() && bank->preset_count() == 0);
        bank->release();
        return 0;
    }
    for (size_t p = 0; p < bank->preset_count() && p < 64; ++p) {
        const kv::sf_preset_header& h = bank->preset_header(p);
        (void)bank->GetPresetName(h.bank, h.preset);
        (void)bank->GetPresetState(h.bank, h.preset);
        (void)bank->IsBankEmpty(h.bank);
        const int channel = static_cast<int>(p % 16);
        bank->SetBank(channel, h.bank);
        bank->SetProgram(channel, h.preset);
        for (int key = 0; key < 128; key += 7)
            for (int velocity = 1; velocity < 128; velocity += 21) {
                const kv::Qzone* z = bank->FindZone(channel, key, velocity);
                if (!z) continue;
                const auto id = static_cast<uint16_t>(z->GetGenerator(kv::sf_gen::sample_id));
                check(id < bank->sample_header_count());
                const kv::sf_sample_header& s = bank->GetSampleHeader(id);
                if ((s.sample_type & kv::sf_rom_sample) == 0)
                    check(s.start <= s.end && s.end <= bank->sample_count());
                if (s.loop_usable)
                    check(s.start <= s.loop_start && s.loop_start < s.loop_end && s.loop_end <= s.end);
            }
    }
    bank->release();
    return 0;
}
