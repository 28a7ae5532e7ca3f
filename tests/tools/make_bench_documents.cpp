// kv_make_bench: writes the documents the engine benchmarks of bench/peers/ render, through the
// document model as a user would build them.
//
//   kv_make_bench voices N SECONDS DOCUMENT.kv1 SONG.mid RECORDING.wav
//   kv_make_bench chain COUNT DOCUMENT.kv1 [COLUMNS DX DY]
//   kv_make_bench soundfont VOICES DOCUMENT.kv1
//
// "voices": N voices (1 to 256) in one container (Polyphony N; above 128, in containers of 128
// voices, each behind a MIDI filter of its eight channels), each MIDI to CV -> saw oscillator ->
// state-variable low-pass at 1500 Hz (Q 1) -> ADSR (5 ms, 100 ms, 0.7, 200 ms) -> linear VCA,
// summed x 0.05 into a 16-bit stereo Wave Recorder file; and the Standard MIDI File that plays
// it (1 tick = 1 ms): every voice v starts a note each second t held for 0.8 s, key
// 36 + 2(v mod 16) + ((12 (v div 16)) mod 36) + 5(t mod 4), on channel v div 16 so that voices
// sharing a key stay apart.
// "chain": a saw through COUNT multipliers by 1 in a row into the sound output; rendering it for
// two lengths gives the engine's cost per module per block. The multipliers stand in rows of 40,
// 140 pixels apart and 100 between rows, or of COLUMNS, DX apart and DY between rows (a document
// whose every box lies within a screen, for the window benchmarks' rubber band).
// "soundfont": MIDI In -> a container of VOICES voices (1 to 256) holding a SoundFont Player ->
// both speakers (above 128, containers of five channels' voices); the bank and the song come with
// the render (--soundfont, --midi).
//
// Exit codes: 0 written, 1 bad use, 2 a document or the song could not be built or written.

#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/document/storage/imbedded_file.h"
#include "platform/framework/program_start.h"
#include "platform/framework/user_services.h"
#include "tests/tools/patch_builder.h"
#include "tests/tools/w1_workload.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kv;

using test::build_w1;
using test::patch_builder;
using test::quiet_host;
using test::w1_channel;
using test::w1_key;

bool save(CKorvantisDocBase& document, bool ok, const std::string& path) {
    if (!ok || !document.OnSaveDocument(path)) {
        std::fprintf(stderr, "kv_make_bench: %s was not written\n", path.c_str());
        return false;
    }
    return true;
}

bool write_voices(int voices, double seconds, const std::string& path, const std::string& recording) {
    CKorvantisDocBase document;
    if (!document.OnNewDocument()) return false;
    const bool built = build_w1(*document.GetMainContainer(), voices, seconds, recording, "kv_make_bench");
    document.SetOpenMessage("Voice benchmark W1: " + std::to_string(voices) + " voices");
    return save(document, built, path);
}

struct chain_layout {
    int columns = 40;
    int dx = 140;
    int dy = 100;
};

bool write_chain(int count, const chain_layout& layout, const std::string& path) {
    CKorvantisDocBase document;
    if (!document.OnNewDocument()) return false;
    patch_builder b{*document.GetMainContainer(), "kv_make_bench"};
    CUG* previous = b.add("Oscillator", "Oscillator", 0, 0);
    b.set(previous, "Waveform", "1");
    std::string output = "Audio Out";
    for (int i = 0; i < count && b.ok; ++i) {
        CUG* times_one = b.add("Multiply", "Multiply", layout.dx * (1 + i % layout.columns),
                               layout.dy * (i / layout.columns));
        b.set(times_one, "Input 2", "1"); // 1 V x 1 V / 10 V: a gain of 1
        b.wire(previous, output, times_one, "Input 1");
        previous = times_one;
        output = "Output";
    }
    CUG* speakers = b.add("Audio Out", "Audio Out", 0, 200);
    b.wire(previous, output, speakers, "Left (Mono)");
    b.wire(previous, output, speakers, "Right");
    document.SetOpenMessage("Engine overhead: " + std::to_string(count) + " multipliers by 1 in a row");
    return save(document, b.ok, path);
}

// The song of bench/peers/run_sf2.py strikes 24 keys a channel on the melodic channels (1 to 16
// but 10); a container holds at most 128 voices, so above 128 notes each five channels' notes play
// in a container of their own behind a MIDI filter.
constexpr int sf_keys_per_channel = 24;
constexpr int sf_channels_per_container = 5;

int sf_melodic_channel(int index) { // 0-based, the drum channel (9) skipped
    return index < 9 ? index : index + 1;
}

bool write_soundfont(int voices, const std::string& path) {
    CKorvantisDocBase document;
    if (!document.OnNewDocument()) return false;
    patch_builder b{*document.GetMainContainer(), "kv_make_bench"};
    CUG* keys = b.add("MIDI In", "Keyboard", 40, 40);
    CUG* speakers = b.add("Audio Out", "Speakers", 440, 40);
    const int per_container = voices <= 128 ? voices : sf_keys_per_channel * sf_channels_per_container;
    bool ok = b.ok;
    for (int first = 0, k = 0; ok && first < voices; first += per_container, ++k) {
        auto* container = static_cast<CContainer*>(
            b.add("Container", "Voices " + std::to_string(k + 1), 240, 40 + 120 * k));
        if (!b.ok) return false;
        b.set(container, "Polyphony", std::to_string(std::min(per_container, voices - first)));
        patch_builder inside{*container, "kv_make_bench"};
        CUG* player = inside.add("Soundfont Player", "Player", 140, 40);
        if (voices <= 128) {
            b.wire_in(keys, "MIDI Data", container, player, "MIDI In");
        } else {
            CUG* channels = inside.add("MIDI Filter", "MIDI Filter", 20, 40);
            const int lowest = sf_melodic_channel(k * sf_channels_per_container);
            const int highest =
                sf_melodic_channel(k * sf_channels_per_container + sf_channels_per_container - 1);
            inside.set(channels, "Channel Lo", std::to_string(lowest + 1));
            inside.set(channels, "Channel Hi", std::to_string(highest + 1));
            inside.wire(channels, "MIDI Out", player, "MIDI In");
            b.wire_in(keys, "MIDI Data", container, channels, "MIDI In");
        }
        b.wire_out(container, player, "Left Out", speakers, "Left (Mono)");
        b.wire_out(container, player, "Right Out", speakers, "Right");
        ok = b.ok && inside.ok;
    }
    document.SetOpenMessage("SoundFont voices: " + std::to_string(voices));
    return save(document, ok, path);
}

bool parse_int(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: kv_make_bench voices N SECONDS DOCUMENT.kv1 SONG.mid RECORDING.wav\n"
                         "       kv_make_bench chain COUNT DOCUMENT.kv1 [COLUMNS DX DY]\n"
                         "       kv_make_bench soundfont VOICES DOCUMENT.kv1\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    kv::platform::ignore_file_size_signal();
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    int count = 0;
    int seconds = 0;
    chain_layout layout;
    if (mode == "voices") {
        if (argc != 7 || !parse_int(argv[2], 1, 256, count) || !parse_int(argv[3], 1, 3600, seconds))
            return usage();
    } else if (mode == "chain") {
        if ((argc != 4 && argc != 7) || !parse_int(argv[2], 1, 100000, count)) return usage();
        if (argc == 7 && (!parse_int(argv[4], 1, 1000, layout.columns) ||
                          !parse_int(argv[5], 1, 1000, layout.dx) || !parse_int(argv[6], 1, 1000, layout.dy)))
            return usage();
    } else if (mode == "soundfont") {
        if (argc != 4 || !parse_int(argv[2], 1, 256, count)) return usage();
    } else {
        return usage();
    }
    register_all_modules();
    platform::HeadlessUserServices ui;
    platform::set_user_services(&ui);
    quiet_host host;
    program_model_services().documents = &host;
    document_core_link link;
    program_model_services().document_links = &link;
    if (mode == "chain") return write_chain(count, layout, argv[3]) ? 0 : 2;
    if (mode == "soundfont") return write_soundfont(count, argv[3]) ? 0 : 2;
    const bool ok =
        write_voices(count, seconds, argv[4], argv[6]) && test::write_w1_song(argv[5], count, seconds);
    return ok ? 0 : 2;
}
