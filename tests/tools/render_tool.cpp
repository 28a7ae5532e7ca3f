// kv_render: plays a document offline, as fast as the machine allows, and writes what its sound
// outputs ("Audio Out" in Speaker mode) send to the device into a WAV file. A test tool, never
// installed; a thin driver under the program's own engine host, so the document runs exactly as
// it would on a sound card.
//
//   kv_render [--midi SONG.mid] [--soundfont BANK.sf2] [--modules FOLDER] [--vst FOLDER]
//             DOCUMENT.kv1 OUT.wav SECONDS [RATE [BLOCK]]
//
// RATE defaults to 44100 Hz, BLOCK (the device buffer) to 96 samples. A document without a sound
// output (one that only records into files of its own, say) still plays for the whole length, but
// OUT.wav is not written: the line on standard output says so. Otherwise the file has two channels
// of 32-bit float samples; it streams to disk while the engine plays, through a ring of about a
// second that a writer thread empties, so memory does not grow with the length, and the render
// waits for the writer when the ring is full instead of losing frames. A WAV file holds at most
// 4 GiB of samples: a longer render is refused before it starts. With --midi, the Standard MIDI
// File's channel messages reach the document's live MIDI input ("MIDI In") on the samples its
// tempo map puts them on, as if played on a keyboard, so a patch renders a song. With --soundfont,
// every SoundFont player of the document loads that bank through its editor, as if the user had
// chosen the file there (every channel on bank 0, program 0). Plug-ins come from the folders of
// the settings ("ModulePath", "VstPath") as in the program, or from the folders --modules and --vst
// name instead; each library is first loaded by the program's scan helper, and one it refuses is
// named and skipped. A plug-in module of the document whose library is missing or refused is named
// on standard error, and the exit status is then 5 (the file is written without it); so is a Wave
// Player whose file is missing or refused. Every message the document, the engine and its modules
// raise goes to standard error as it comes (warnings and notes marked so); one that tells of a
// failure (a plug-in muted, a MIDI Player's song missing) also gives exit status 5.
//
// Exit codes: 0 written (or nothing to write), 1 bad use, 2 the document, the MIDI file or the bank could not
// be read, 3 the engine did not run it (or the document has no MIDI input to play the song into, or no
// SoundFont player for the bank), 4 the file could not be written, 5 written without plug-ins that did
// not load, Wave Player files that could not be read or parts a message said failed, 6 written, but
// the engine lost events (the
// file misses notes or changes). On failure one line goes to
// standard error and no file is written. On success one line goes to standard output: the frames
// written, the time the render took, and the engine's events: how many it lost for want of room,
// MIDI messages the MIDI input had no room for among them (anything but 0 means the sound misses
// notes or changes), the most in use at once and the room
// it had.

#include "editors/module_families.h"
#include "editors/soundfont_editor.h"
#include "engine/audio_driver.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/io_manager.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "engine/ug_wave_modules.h"
#include "engine/wav_file.h"
#include "hosting/plugin_crash_marker.h"
#include "hosting/plugin_record.h"
#include "hosting/plugin_scan.h"
#include "hosting/plugins_not_loaded.h"
#include "model/base/model_services.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/storage/imbedded_file.h"
#include "modules/control/midi_device.h"
#include "modules/control/smf_file.h"
#include "platform/framework/program_start.h"
#include "platform/framework/user_services.h"
#include "tests/tools/render_stream.h"
#include "tests/tools/test_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace kv;
using test::render_stream;

// The song's channel messages, one by one, on the samples its tempo map gives them at the rate,
// timed as the MIDI file player times them (120 beats a minute until the first tempo). It reads
// the song as it plays: a list of every timed message took five to eight times the file's size.
class song_timer {
  public:
    void start(const smf_song& song, double rate) {
        song_ = &song;
        rate_ = rate;
        cursor_.reset(song);
        set_bpm(120.0);
        settle();
    }
    bool done() const noexcept { return song_ == nullptr || cursor_.done(); }
    // The current message; only while not done.
    const midi_event& event() const noexcept { return event_; }
    void next() noexcept {
        cursor_.next();
        settle();
    }

  private:
    void set_bpm(double bpm) noexcept {
        bpm = std::clamp(bpm, 10.0, 300.0);
        samples_per_tick_ = song_->ticks_per_quarter > 0 ? rate_ * 60.0 / (song_->ticks_per_quarter * bpm)
                                                         : rate_ / song_->ticks_per_second;
    }
    // Takes the tempo changes up to the next channel message and times that message.
    void settle() noexcept {
        for (; !cursor_.done(); cursor_.next()) {
            const smf_event& e = cursor_.event();
            const double at = origin_ + static_cast<double>(e.tick - origin_tick_) * samples_per_tick_;
            if (e.kind != smf_event::tempo) {
                event_.time = static_cast<sample_time>(std::floor(at + 1e-7));
                event_.midi = static_cast<int32_t>(e.data);
                return;
            }
            origin_ = at;
            origin_tick_ = e.tick;
            const uint32_t whole_bpm = 60000000u / e.data; // whole beats, as the player reads them
            set_bpm(static_cast<double>(whole_bpm));
        }
    }

    const smf_song* song_ = nullptr;
    smf_cursor cursor_;
    double rate_ = 48000.0;
    double samples_per_tick_ = 0.0;
    double origin_ = 0.0;
    uint64_t origin_tick_ = 0;
    midi_event event_;
};

// A device that is never late: each pass of its loop runs one buffer, until the requested
// length is rendered, the engine is asked to stop or the file cannot be written. It streams the
// first two outputs to the file, which it starts only when the document has a sound output. With
// a song it is the document's MIDI input device, as a sound card with MIDI would be: the MIDI In
// module hears the song, not the MIDI system of the machine.
class render_driver final : public test::test_device, public device_midi_driver {
  public:
    render_driver(int32_t rate, int32_t buffer, int64_t frames, render_stream& out, std::string path)
        : test_device("Render", "render", rate, buffer), frames_(frames), out_(out), path_(std::move(path)) {}

    void run() override {
        KvAudioMaster* master = get_master();
        auto* io = dynamic_cast<UIoManager*>(master->get_io_manager());
        midi_in_receiver* midi_in = io ? io->get_midi_in_module() : nullptr;
        if (!song.done() && !midi_in) {
            no_midi_input.store(true);
            finished.store(true);
            return;
        }
        // The graph has opened: whether anything will reach write_outputs is known now.
        writing_ = io != nullptr && io->has_live_output();
        if (writing_ && !out_.open(path_, get_sample_rate())) {
            write_failed.store(true);
            finished.store(true);
            return;
        }
        while (!master->stop_requested.load() && done_ < frames_) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(get_block_size(), frames_ - done_));
            // Outside the engine's span: the render waits here for the writer to make room.
            if (writing_ && !out_.wait_for_room(n)) {
                write_failed.store(true);
                break;
            }
            // The messages of this buffer, handed over as the MIDI input's thread would; but a
            // render can wait, so what finds the input's ring full follows with the next buffer,
            // late rather than lost.
            auto* live_in = dynamic_cast<ug_midi_in*>(midi_in);
            for (; !song.done() && song.event().time < done_ + n &&
                   (!live_in || live_in->room_for(song.event().midi) > 0);
                 song.next())
                midi_in->queue_midi(song.event());
            span_end_ = done_ + n;
            master->process_span(n);
            // What the sound output left unwritten (while it was not yet or no longer running)
            // is silence.
            if (writing_) push_silence(span_end_ - written_);
            done_ += n;
        }
        // Messages the MIDI input had no room for are lost events of the run too.
        if (const auto* live = dynamic_cast<const ug_midi_in*>(midi_in)) midi_lost.store(live->dropped());
        finished.store(true);
    }

    // The outputs arrive as a stream, in as many pieces as the engine cuts a buffer into.
    void write_outputs(int32_t count, const float* const* channels) noexcept override {
        const int64_t n = std::min<int64_t>(count, span_end_ - written_);
        if (n <= 0) return;
        if (!channels[0]) {
            push_silence(n);
            return;
        }
        out_.push(channels[0], channels[1], n);
        written_ += n;
    }

    bool has_device_midi() noexcept override { return !song.done(); }
    // run() reaches the module through the device manager.
    void route_device_midi_in(midi_in_receiver*) noexcept override {}
    // Nothing plays what a document sends: the render has no MIDI output.
    bool send_device_midi(sample_time, int32_t) noexcept override { return true; }

    int64_t rendered() const noexcept { return done_; }
    // Whether the document had a sound output and the file was started; read once finished.
    bool writing() const noexcept { return writing_; }

    song_timer song; // channel messages to play, by sample time
    std::atomic<bool> finished{false};
    std::atomic<bool> no_midi_input{false};
    std::atomic<bool> write_failed{false};
    std::atomic<int64_t> midi_lost{0};

  private:
    void push_silence(int64_t n) noexcept {
        static constexpr float silence[256] = {};
        for (int64_t m = 0; n > 0; n -= m, written_ += m) {
            m = std::min<int64_t>(n, std::size(silence));
            out_.push(silence, silence, m);
        }
    }

    int64_t frames_;
    render_stream& out_;
    std::string path_;
    bool writing_ = false;
    int64_t done_ = 0;     // samples the engine was asked for
    int64_t span_end_ = 0; // where the span the engine runs ends
    int64_t written_ = 0;  // samples that went to the file
};

class render_app final : public CKorvantisAppBase {
  public:
    explicit render_app(render_driver& driver) : driver_(driver) {}
    engine_graph_builder* GetFirstDocumentContainer() override { return builder; }
    bool OpenAudioIo() override { return open_audio(&driver_, "render", false, true); }
    // Said on standard error with the other messages, and skipped from the next start on.
    void OnPluginHung(const std::string& path) override {
        refuse_plugin(path, plugin_hang_reason);
        std::fprintf(stderr, "kv_render: %s\n", plugin_hang_message(path).c_str());
    }

    engine_graph_builder* builder = nullptr;

  private:
    render_driver& driver_;
};

bool is_soundfont_player(CDocOb* child) {
    auto* module = dynamic_cast<CUG*>(child);
    const Module_Info* record = module != nullptr ? module->GetRecord() : nullptr;
    return record != nullptr && record->GetId() == "Soundfont Player";
}

// Loads the bank into every SoundFont player of the container and those inside it, through the
// player's editor as a user choosing the file would; counts the players. A player a tool stored
// without its editor is given one first.
int load_bank_into(CContainer& container, const std::string& bank) {
    // Replacing a module deletes its wires, so the list is read again afterwards.
    for (CDocOb* child : container.GetChildren())
        if (is_soundfont_player(child) && dynamic_cast<Ctl_SamplePlay2*>(child) == nullptr) {
            CUG* made = static_cast<CUG*>(child)->ReplaceWith("Soundfont Player");
            if (made == nullptr) break; // left as it is, and not counted
            made->Initialise(true);
            return load_bank_into(container, bank);
        }
    int players = 0;
    for (CDocOb* child : container.GetChildren()) {
        if (auto* inner = dynamic_cast<CContainer*>(child)) players += load_bank_into(*inner, bank);
        if (auto* player = dynamic_cast<Ctl_SamplePlay2*>(child)) {
            ++players;
            player->SetPatchValueText(-1, bank);
        }
    }
    return players;
}

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// One line for each Wave Player of the container (and those inside it) whose file is missing or
// refused, as the player itself would open it; its sound is missing from the render.
void wave_files_not_playable(CContainer& container, std::vector<std::string>& lines) {
    for (CDocOb* child : container.GetChildren()) {
        if (auto* inner = dynamic_cast<CContainer*>(child)) wave_files_not_playable(*inner, lines);
        auto* module = dynamic_cast<CUG*>(child);
        const Module_Info* record = module != nullptr ? module->GetRecord() : nullptr;
        if (record == nullptr || record->GetId() != "Wave Player") continue;
        CPlug2* name = module->FindPlug("File Name");
        const std::string file = name != nullptr ? name->GetValueText() : std::string();
        if (file.empty()) continue;
        wave_file_reader reader;
        const wave_status status =
            reader.open_wave_file(complete_wave_path(file, application().GetProfileSetting("AudioPath")));
        if (!status.ok())
            lines.push_back("Wave Player '" + module->GetTitle() + "' cannot play " + file + ": " +
                            one_line(status.message));
    }
}

// A tool never writes the files a document carries.
class no_extraction_host final : public document_host {
  public:
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>>) override {}
};

// The first message the program showed from the given one on, in one line, or the fallback.
std::string first_message(const platform::RecordingUserServices& ui, const std::string& fallback,
                          size_t from = 0) {
    return from < ui.message_boxes.size() ? one_line(ui.message_boxes[from].text) : fallback;
}

int fail(int code, const std::string& line) {
    std::fprintf(stderr, "kv_render: %s\n", line.c_str());
    return code;
}

bool parse_number(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv) {
    kv::platform::ignore_file_size_signal();
    std::string midi_path;
    std::string bank_path;
    std::string modules_path;
    std::string vst_path;
    while (argc > 2 && (std::string(argv[1]) == "--midi" || std::string(argv[1]) == "--soundfont" ||
                        std::string(argv[1]) == "--modules" || std::string(argv[1]) == "--vst")) {
        const std::string option = argv[1];
        (option == "--midi"        ? midi_path
         : option == "--soundfont" ? bank_path
         : option == "--modules"   ? modules_path
                                   : vst_path) = argv[2];
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: kv_render [--midi SONG.mid] [--soundfont BANK.sf2] [--modules FOLDER] "
                             "[--vst FOLDER] DOCUMENT.kv1 OUT.wav SECONDS [RATE [BLOCK]]\n");
        return 1;
    }
    double seconds = 0;
    double rate = 44100;
    double block = 96;
    if (!parse_number(argv[3], seconds) || !(seconds > 0 && seconds <= 3600) ||
        (argc > 4 && (!parse_number(argv[4], rate) || !(rate >= 1000 && rate <= 384000))) ||
        (argc > 5 && (!parse_number(argv[5], block) || !(block >= 1 && block <= 8192))))
        return fail(1, "SECONDS must lie in (0, 3600], RATE in [1000, 384000] and BLOCK in [1, 8192]");
    const int64_t frames = std::llround(seconds * rate);
    // Two channels of four bytes a frame, and the header's sizes are 32-bit.
    constexpr uint64_t most_frames = wave_file_writer::max_data_bytes / 8;
    if (static_cast<uint64_t>(frames) > most_frames) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "a WAV file holds at most 4 GiB of samples: at most %.0f s at %.0f Hz",
                      std::floor(static_cast<double>(most_frames) / rate), rate);
        return fail(1, line);
    }
    const std::string document_path = argv[1];
    const std::string out_path = argv[2];
    smf_song song;
    if (!midi_path.empty()) {
        // Read as the player reads it: refused from its first bytes and its size, never whole first.
        std::string why;
        if (!read_smf_file(midi_path, song, why)) return fail(2, midi_path + ": cannot be read: " + why);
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
    program_model_services().documents = &host;
    document_core_link link;
    program_model_services().document_links = &link;
#ifdef KV_PLUGIN_SCAN_HELPER_PATH
    set_plugin_scan_helper(KV_PLUGIN_SCAN_HELPER_PATH);
#endif
    set_plugin_folders(vst_path, modules_path);
    if (const std::optional<plugin_crash_marker> crashed = take_plugin_crash_marker()) {
        refuse_plugin(crashed->path, plugin_crash_reason(*crashed), true);
        std::fprintf(stderr, "kv_render: %s It is skipped until its file changes.\n",
                     plugin_crash_message(*crashed).c_str());
    }
    arm_plugin_crash_marker();
    arm_plugin_hang_watch_ending("kv_render");
    // Warnings (a skipped library, records kept elsewhere) are said and the render goes on.
    const auto refusals = [&ui] {
        return std::count_if(ui.message_boxes.begin(), ui.message_boxes.end(), [](const auto& box) {
            return (box.style & platform::mb_icon_mask) != platform::mb_icon_warning;
        });
    };
    const auto say_and_forget = [&ui] {
        for (const auto& box : ui.message_boxes)
            fail(0, ((box.style & platform::mb_icon_mask) == platform::mb_icon_warning ? "warning: " : "") +
                        one_line(box.text));
        ui.message_boxes.clear();
    };
    scan_files_of_kind(KIND_MODULE_PLUGIN);
    // A module folder named on the command line is the user's own choice: what it refuses fails
    // the render.
    if (!modules_path.empty() && refusals() > 0) {
        const auto refused =
            std::find_if(ui.message_boxes.begin(), ui.message_boxes.end(), [](const auto& box) {
                return (box.style & platform::mb_icon_mask) != platform::mb_icon_warning;
            });
        return fail(2, modules_path + ": " + one_line(refused->text));
    }
    say_and_forget();
    scan_files_of_kind(KIND_PLUGIN_LIBRARY);
    say_and_forget();

    CKorvantisDocBase document;
    if (!document.OnOpenDocument(document_path) || document.GetMainContainer() == nullptr)
        return fail(2, document_path + ": " + first_message(ui, "cannot be read"));
    // From here on every message the document, its engine and its modules raise is said once, as
    // it comes; one that tells of a failure (a plug-in muted, a file missing) fails the render.
    size_t told = 0;
    int64_t failures_told = 0;
    const auto tell_new = [&](const std::string& said_already = {}) {
        for (; told < ui.message_boxes.size(); ++told) {
            const auto& box = ui.message_boxes[told];
            const bool failure = platform::reports_failure(box.style);
            if (failure) ++failures_told;
            if (one_line(box.text) != said_already)
                fail(0, (failure ? "" : "warning: ") + one_line(box.text));
        }
    };
    tell_new();
    std::vector<std::string> not_loaded = plugins_not_loaded(*document.GetMainContainer());
    wave_files_not_playable(*document.GetMainContainer(), not_loaded);
    for (const std::string& line : not_loaded) fail(0, document_path + ": " + line);
    if (!bank_path.empty()) {
        if (load_bank_into(*document.GetMainContainer(), bank_path) == 0)
            return fail(3, document_path + ": has no Soundfont Player to play " + bank_path);
        if (told < ui.message_boxes.size())
            return fail(2, first_message(ui, bank_path + ": cannot be read", told));
    }
    const size_t started_at = told;

    const auto started = std::chrono::steady_clock::now();
    // The file grows under a name of its own and takes the given one only when it is whole: a
    // render that fails leaves whatever the name held before.
    const std::string part_path = out_path + ".part";
    render_stream out(std::max<int64_t>(static_cast<int64_t>(rate), 4 * static_cast<int64_t>(block)));
    const auto give_up = [&](int code, const std::string& line) {
        out.abandon();
        std::error_code ignored;
        std::filesystem::remove(part_path, ignored);
        return fail(code, line);
    };
    render_driver driver(static_cast<int32_t>(rate), static_cast<int32_t>(block), frames, out, part_path);
    if (!midi_path.empty()) driver.song.start(song, rate);
    render_app app(driver);
    document_graph_builder builder(*document.GetMainContainer());
    app.builder = &builder;
    app.StartEngine(&builder);
    // Why the engine did not start or stopped: the host's reason, never a warning shown before it.
    const auto engine_reason = [&](const std::string& fallback) {
        std::string reason = app.LastFailureReason();
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        return reason.empty() ? first_message(ui, fallback, started_at) : reason;
    };
    if (app.GetEngineState() == CKorvantisAppBase::engine_state::none) {
        const std::string reason = engine_reason("the engine did not start");
        tell_new(reason);
        return give_up(3, document_path + ": " + reason);
    }
    while (!driver.finished.load() && app.HungPlugin().empty() &&
           app.GetEngineState() != CKorvantisAppBase::engine_state::ended &&
           app.GetEngineState() != CKorvantisAppBase::engine_state::none) {
        app.PumpEngineMessages();
        tell_new();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    app.StopEngine();
    // What the engine said last, as it ended, goes with the rest.
    app.PumpEngineMessages();
    tell_new();
    // The engine thread never comes back and still runs the document's modules: the tool ends
    // before anything of the document is torn down under it.
    if (!app.HungPlugin().empty() || app.GetEngineState() == CKorvantisAppBase::engine_state::launched ||
        app.GetEngineState() == CKorvantisAppBase::engine_state::running) {
        give_up(3, document_path + ": the engine stopped answering");
        std::fflush(nullptr);
        std::_Exit(3);
    }
    if (driver.no_midi_input.load())
        return give_up(3, document_path + ": has no MIDI In module to play " + midi_path + " into");
    // The system's reason (disk full, read-only, access denied) goes with the name given.
    const auto cannot_write = [&] {
        return out_path + ": cannot be written" + (out.why().empty() ? std::string() : ": " + out.why());
    };
    if (driver.write_failed.load()) return give_up(4, cannot_write());
    if (driver.rendered() < frames || app.LastRunFailed())
        return give_up(3, document_path + ": " + engine_reason("the engine stopped early"));
    if (driver.writing()) {
        if (!out.finish()) return give_up(4, cannot_write());
        std::error_code renamed;
        std::filesystem::rename(part_path, out_path, renamed);
        if (renamed) return give_up(4, out_path + ": cannot be written (" + renamed.message() + ")");
    }

    const CKorvantisAppBase::event_figures events = app.GetEventFigures();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("%s: %s%lld frames at %.0f Hz in %.2f s; events lost %lld (most in use %d of %d)\n",
                out_path.c_str(), driver.writing() ? "" : "not written, the document has no sound output; ",
                static_cast<long long>(frames), rate, took.count(),
                static_cast<long long>(events.dropped + driver.midi_lost.load()), events.peak,
                events.capacity);
    if (!not_loaded.empty() || failures_told > 0)
        return fail(5, document_path + ": written without what is named above");
    if (const int64_t lost = events.dropped + driver.midi_lost.load(); lost > 0)
        return fail(6, document_path + ": " + std::to_string(lost) +
                           " events were lost for want of room: the sound misses notes or changes");
    return 0;
}
