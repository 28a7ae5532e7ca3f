// kv_sf2_presets: lists the presets of a SoundFont 2 bank, one "bank-program name" line each
// (three-digit numbers), ordered by bank and program. Exit status 1 with a message when the file is
// refused.

#include "modules/sound/soundfont_bank.h"
#include "platform/framework/program_start.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

int main(int argc, char** argv) {
    kv::platform::ignore_file_size_signal();
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv_sf2_presets FILE.sf2\n");
        return 2;
    }
    auto* bank = new kv::CSoundFont;
    bank->add_ref();
    if (bank->Load(argv[1]) != 0) {
        std::fprintf(stderr, "%s\n", bank->load_error().c_str());
        bank->release();
        return 1;
    }
    std::vector<const kv::sf_preset_header*> presets;
    for (size_t i = 0; i < bank->preset_count(); ++i) presets.push_back(&bank->preset_header(i));
    std::stable_sort(presets.begin(), presets.end(), [](const auto* a, const auto* b) {
        return std::tie(a->bank, a->preset) < std::tie(b->bank, b->preset);
    });
    for (const kv::sf_preset_header* p : presets)
        std::printf("%03d-%03d %s\n", p->bank, p->preset, bank->GetPresetName(p->bank, p->preset).c_str());
    bank->release();
    return 0;
}
