// kv_render: plays a document offline, as fast as the machine allows, and writes what its sound
// outputs ("Audio Out" in Speaker mode) send to the device into a WAV file. A test tool, never
// installed; a thin driver under the program's own engine host, so the document runs exactly as
// it would on a sound card.
//
//   kv_render [--midi SONG.mid] [--soundfont BANK.sf2] DOCUMENT.kv1 OUT.wav SECONDS [RATE [BLOCK]]
//
// RATE defaults to 44100 Hz, BLOCK (the device buffer) to 96 samples. The file has two channels
// of 32-bit float samples. With --midi, the Standard MIDI File's channel messages reach the
// document's live MIDI input ("MIDI In") on the samples its tempo map puts them on, as if
// played on a keyboard, so a patch renders a song. With --soundfont, every SoundFont player of the
// document plays that bank, as if its editor had loaded it. Exit codes: 0 written, 1 bad use, 2
// the document, the MIDI file or the bank could not be read, 3 the engine did not run it (or the
// document has no MIDI input to play the song into, or no SoundFont player for the bank), 4 the
// file could not be written. On failure one line goes to standard error and no file is written.

#include "editors/editor_registration.h"
#include "engine/audio_driver.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/io_manager.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "engine/wav_file.h"
#include "model/document.h"
#include "model/imbedded_file.h"
#include "modules/control/smf_file.h"
#include "modules/control/soundfont_player.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kv;

// A device that is never late: each pass of its loop runs one buffer, until the requested
// length is rendered or the engine is asked to stop. It keeps the first two outputs.
class render_driver final : public IO_base {
  public:
    render_driver(int32_t rate, int32_t buffer, int64_t frames)
        : rate_(rate), buffer_(buffer), frames_(frames) {
        // Room for the whole render up front: the engine thread never allocates.
        left.assign(static_cast<size_t>(frames), 0.0f);
        right.assign(static_cast<size_t>(frames), 0.0f);
    }

    bool open(const std::string&, bool, bool) override { return true; }
    void enumerate() override {
        add_device("Render", "render");
        set_enumerated();
    }
    int32_t get_sample_rate() override { return rate_; }
    int32_t get_block_size() override { return buffer_; }
    int32_t get_latency() override { return 0; }
    bool is_real_time() override { return false; }
    int32_t output_channel_count() override { return 2; }
    int32_t input_channel_count() override { return 0; }

    void run() override {
        KvAudioMaster* master = get_master();
        auto* io = dynamic_cast<UIoManager*>(master->get_io_manager());
        midi_in_receiver* midi_in = io ? io->get_midi_in_module() : nullptr;
        if (!song.empty() && !midi_in) {
            no_midi_input.store(true);
            finished.store(true);
            return;
        }
        size_t next = 0;
        while (!master->stop_requested.load() && done_ < frames_) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(buffer_, frames_ - done_));
            // The messages of this buffer, handed over as the MIDI input's thread would.
            for (; next < song.size() && song[next].time < done_ + n; ++next) midi_in->queue_midi(song[next]);
            master->process_span(n);
            done_ += n;
        }
        finished.store(true);
    }

    // The outputs arrive as a stream, in as many pieces as the engine cuts a buffer into.
    void write_outputs(int32_t count, const float* const* channels) noexcept override {
        const auto at = static_cast<std::ptrdiff_t>(written_);
        const auto n = static_cast<std::ptrdiff_t>(std::min<int64_t>(count, frames_ - written_));
        if (n <= 0) return;
        if (channels[0]) std::copy(channels[0], channels[0] + n, left.begin() + at);
        if (channels[0] && channels[1]) std::copy(channels[1], channels[1] + n, right.begin() + at);
        written_ += n;
    }

    int64_t rendered() const noexcept { return done_; }

    std::vector<float> left;
    std::vector<float> right;
    std::vector<midi_event> song; // channel messages to play, by sample time
    std::atomic<bool> finished{false};
    std::atomic<bool> no_midi_input{false};

  private:
    int32_t rate_;
    int32_t buffer_;
    int64_t frames_;
    int64_t done_ = 0;    // samples the engine was asked for
    int64_t written_ = 0; // samples the sound outputs wrote
};

class render_app final : public CKorvantisAppBase {
  public:
    explicit render_app(render_driver& driver) : driver_(driver) {}
    engine_graph_builder* GetFirstDocumentContainer() override { return builder; }
    bool OpenAudioIo() override { return open_audio(&driver_, "render", false, true); }

    engine_graph_builder* builder = nullptr;

  private:
    render_driver& driver_;
};

// Builds the document's graph and hands the bank to each SoundFont player in it, before the engine
// opens them; a bank that cannot be read, or a document without a player, refuses the start.
class soundfont_graph_builder final : public engine_graph_builder {
  public:
    soundfont_graph_builder(engine_graph_builder& inner, std::string bank)
        : inner_(inner), bank_(std::move(bank)) {}

    ug_base* build(KvAudioMaster& master) override {
        ug_base* root = inner_.build(master);
        if (bank_.empty() || !root) return root;
        int32_t players = 0;
        load_into(*root, players);
        if (players == 0 && bank_error.empty())
            throw std::runtime_error("has no Soundfont Player to play " + bank_);
        if (!bank_error.empty()) throw std::runtime_error(bank_error);
        return root;
    }
    void delete_engine_graph() noexcept override { inner_.delete_engine_graph(); }
    bool highlight_wires_to(editor_twin& to, editor_twin& from) override {
        return inner_.highlight_wires_to(to, from);
    }
    std::string container_title(editor_twin& module) override { return inner_.container_title(module); }

    std::string bank_error;

  private:
    void load_into(ug_base& module, int32_t& players) {
        // Voice clones share their primary's bank.
        if (auto* player = dynamic_cast<ug_sample_player2*>(&module); player && player->is_primary()) {
            ++players;
            if (!player->load_bank(bank_) && bank_error.empty()) bank_error = player->load_error();
        }
        if (auto* container = dynamic_cast<ug_container*>(&module))
            for (const auto& voice : container->voices)
                for (const auto& m : voice->modules) load_into(*m, players);
    }

    engine_graph_builder& inner_;
    std::string bank_;
};

// A tool never writes the files a document carries.
class no_extraction_host final : public document_host {
  public:
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>>) override {}
};

// The first line of the first message the program showed, or the fallback.
std::string first_message(const platform::RecordingUserServices& ui, const std::string& fallback) {
    if (ui.message_boxes.empty()) return fallback;
    std::string text = ui.message_boxes.front().text;
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

int fail(int code, const std::string& line) {
    std::fprintf(stderr, "kv_render: %s\n", line.c_str());
    return code;
}

// The song's channel messages on the samples its tempo map gives them at the rate, timed as the
// MIDI file player times them (120 beats a minute until the first tempo).
std::vector<midi_event> time_song(const smf_song& song, double rate) {
    std::vector<midi_event> out;
    out.reserve(song.events.size());
    double samples_per_tick = 0.0;
    const auto set_bpm = [&](double bpm) {
        bpm = std::clamp(bpm, 10.0, 300.0);
        samples_per_tick = song.ticks_per_quarter > 0 ? rate * 60.0 / (song.ticks_per_quarter * bpm)
                                                      : rate / song.ticks_per_second;
    };
    set_bpm(120.0);
    double origin = 0.0;
    uint64_t origin_tick = 0;
    for (const smf_event& e : song.events) {
        const double at = origin + static_cast<double>(e.tick - origin_tick) * samples_per_tick;
        if (e.kind == smf_event::tempo) {
            origin = at;
            origin_tick = e.tick;
            const uint32_t whole_bpm = 60000000u / e.data; // whole beats, as the player reads them
            set_bpm(static_cast<double>(whole_bpm));
            continue;
        }
        midi_event m;
        m.time = static_cast<sample_time>(std::floor(at + 1e-7));
        m.midi = static_cast<int32_t>(e.data);
        out.push_back(m);
    }
    return out;
}

bool parse_number(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv) {
    std::string midi_path;
    std::string bank_path;
    while (argc > 2 && (std::string(argv[1]) == "--midi" || std::string(argv[1]) == "--soundfont")) {
        (std::string(argv[1]) == "--midi" ? midi_path : bank_path) = argv[2];
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: kv_render [--midi SONG.mid] [--soundfont BANK.sf2] DOCUMENT.kv1 OUT.wav "
                             "SECONDS [RATE [BLOCK]]\n");
        return 1;
    }
    double seconds = 0;
    double rate = 44100;
    double block = 96;
    if (!parse_number(argv[3], seconds) || !(seconds > 0 && seconds <= 3600) ||
        (argc > 4 && (!parse_number(argv[4], rate) || !(rate >= 1000 && rate <= 384000))) ||
        (argc > 5 && (!parse_number(argv[5], block) || !(block >= 1 && block <= 8192))))
        return fail(1, "SECONDS must lie in (0, 3600], RATE in [1000, 384000] and BLOCK in [1, 8192]");
    const std::string document_path = argv[1];
    const std::string out_path = argv[2];
    smf_song song;
    if (!midi_path.empty()) {
        std::ifstream in(midi_path, std::ios::binary);
        if (!in) return fail(2, midi_path + ": cannot be read");
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        song = read_smf(bytes.data(), bytes.size());
        if (!song.error.empty()) return fail(2, midi_path + ": " + song.error);
        // What was skipped or mended plays on, but the user hears of each problem once.
        for (const std::string& problem : song.problems) {
            std::string line = problem;
            while (!line.empty() && line.back() == '\n') line.pop_back();
            std::fprintf(stderr, "kv_render: %s: warning: %s\n", midi_path.c_str(), line.c_str());
        }
    }

    register_all_modules();
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    no_extraction_host host;
    set_document_host(&host);
    document_core_link link;
    set_document_link(&link);

    CKorvantisDocBase document;
    if (!document.OnOpenDocument(document_path) || document.GetMainContainer() == nullptr)
        return fail(2, document_path + ": " + first_message(ui, "cannot be read"));
    ui.message_boxes.clear();

    const auto frames = static_cast<int64_t>(seconds * rate + 0.5);
    render_driver driver(static_cast<int32_t>(rate), static_cast<int32_t>(block), frames);
    if (!midi_path.empty()) driver.song = time_song(song, rate);
    render_app app(driver);
    document_graph_builder document_builder(*document.GetMainContainer());
    soundfont_graph_builder builder(document_builder, bank_path);
    app.builder = &builder;
    app.StartEngine(&builder);
    if (app.GetEngineState() == CKorvantisAppBase::engine_state::none) {
        if (!builder.bank_error.empty()) return fail(2, builder.bank_error);
        return fail(3, document_path + ": " + first_message(ui, "the engine did not start"));
    }
    while (!driver.finished.load() && app.GetEngineState() != CKorvantisAppBase::engine_state::ended &&
           app.GetEngineState() != CKorvantisAppBase::engine_state::none) {
        app.PumpEngineMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    app.StopEngine();
    if (driver.no_midi_input.load())
        return fail(3, document_path + ": has no MIDI In module to play " + midi_path + " into");
    if (driver.rendered() < frames || app.LastRunFailed())
        return fail(3, document_path + ": " + first_message(ui, "the engine stopped early"));

    wave_file_writer writer;
    wave_status status = writer.open_wave_file(out_path, 2, 32, rate);
    if (status.ok())
        status = writer.write_frames(driver.left.data(), driver.right.data(), driver.left.size());
    const wave_status closed = writer.close_wave_file();
    if (!status.ok() || !closed.ok()) return fail(4, out_path + ": cannot be written");
    return 0;
}
