#include "modules/control/midi_file_player.h"

#include "common/app_services.h"
#include "common/file_path.h"
#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "modules/control/midi_values.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace kv {

namespace {

// Plug changes in the first samples are the states every input hears at the start.
constexpr sample_time settle_samples = 10;
// Steps taken at one sample time before the rest waits for the next sample: a song shorter than
// a sample that loops cannot hold the engine thread.
constexpr int32_t max_steps_per_sample = 100000;

// Beats a minute of a tempo in microseconds a quarter note, in whole beats (as files are read).
uint32_t whole_bpm(uint32_t microseconds) noexcept {
    return 60000000u / microseconds;
}

} // namespace

std::string complete_midi_path(const std::string& name, const std::string& folder) {
    if (name.empty()) return {};
    return complete_file_path(name, "mid", folder);
}

std::string midi_folder() {
    try {
        return application().GetProfileSetting("MidiPath");
    } catch (...) {
        // Reading the settings can fail to allocate, and an installed application's settings
        // may throw; a module opening on the engine thread must not unwind: names stay as the
        // patch gives them.
        return {};
    }
}

void ug_midi_player::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_file_name, &file_name_, "File Name", DR_IN, DT_TEXT, "popcorn", "mid", IO_FILENAME,
              "A MIDI filename(*.mid)", nullptr);
    list_plug(plugs, plug_tempo, nullptr, "Tempo", DR_IN, DT_FSAMPLE, "12", "16,5,16,5", IO_NO_POLYPHONY,
              "10V = 100 bpm", &tempo_);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", 0, "", nullptr);
    list_plug(plugs, plug_ignore_tempo_changes, &ignore_tempo_changes_, "Ignore MIDI tempo Changes",
              DR_PARAMETER, DT_BOOL, "0", "", 0,
              "Tempo is usually set by the MIDI file, this setting overrides it.", nullptr);
    list_plug(plugs, plug_loop_mode, &loop_mode_, "Loop Mode", DR_PARAMETER, DT_BOOL, "0", "", 0,
              "Entire sequence loops from end, back to beginning", nullptr);
}

void ug_midi_player::on_input_text(UPlug& input, const std::string& text) {
    if (input.index != plug_file_name || opened_.load()) return;
    auto load = std::make_shared<song_load>();
    load->read = read_smf_file(complete_midi_path(text, midi_folder()), load->song, load->why);
    load_ = std::move(load);
}

std::unique_ptr<ug_base> ug_midi_player::clone() {
    std::unique_ptr<ug_base> copy = ug_base::clone();
    if (auto* player = dynamic_cast<ug_midi_player*>(copy.get())) player->load_ = load_;
    return copy;
}

bool ug_midi_player::load_file() {
    song_ = load_ && load_->read ? &load_->song : &no_song_;
    cursor_.reset(*song_);
    if (!load_ || !load_->read) {
        message_box("Cannot Find/Load this file.  Check your Audio Preferences MIDI path setting: " +
                    file_name_ + (load_ && !load_->why.empty() ? "\n" + load_->why : std::string()));
        return false;
    }
    if (!song_->error.empty()) {
        message_box(song_->error);
        if (song_->refused) master->fail_run();
        return false;
    }
    // Mended or skipped, and the song plays on.
    for (const std::string& problem : song_->problems)
        message_box(problem, static_cast<int32_t>(platform::mb_icon_warning));
    if (song_->ticks_per_quarter > 0) {
        ticks_per_clock_ = std::max(song_->ticks_per_quarter / 24, 1);
    } else {
        // Frame-based files carry no tempo: their clock runs at 120 beats a minute.
        ticks_per_clock_ =
            std::max<uint64_t>(static_cast<uint64_t>(std::lround(song_->ticks_per_second / 48.0)), 1);
    }
    return true;
}

void ug_midi_player::rewind() noexcept {
    cursor_.rewind();
    current_tick_ = 0;
    next_clock_tick_ = 0;
    origin_sample_ = static_cast<double>(clock);
    origin_tick_ = 0;
}

double ug_midi_player::input_bpm() const noexcept {
    // A voltage holds about seven digits: 12 V reads as 120.0000048 bpm, which would drift a
    // song by a sample every few seconds. Thousandths of a beat are all it can mean.
    const double bpm = static_cast<double>(plugs[plug_tempo]->get_current_sample()) * 100.0;
    return std::round(bpm * 1000.0) / 1000.0;
}

double ug_midi_player::sample_of(uint64_t tick) const noexcept {
    return origin_sample_ + static_cast<double>(tick - origin_tick_) * samples_per_tick_;
}

void ug_midi_player::set_tempo(double bpm) noexcept {
    bpm = std::clamp(bpm, 10.0, 300.0);
    origin_sample_ = sample_of(current_tick_);
    origin_tick_ = current_tick_;
    // Multiplying by 60 (rather than dividing by 1/60) keeps usual tempos exact.
    if (song_->ticks_per_quarter > 0)
        samples_per_tick_ = sample_rate() * 60.0 / (song_->ticks_per_quarter * bpm);
    else
        samples_per_tick_ = sample_rate() / song_->ticks_per_second;
}

void ug_midi_player::open() {
    ug_base::open();
    opened_.store(true);
    ended_ = false;
    loaded_ = load_file();
    if (!loaded_) return;
    rewind();
    set_tempo(input_bpm());
    const int64_t wait = step_once();
    UPlug::transmit_midi(midi_out_, clock, midi_start);
    if (wait == 0)
        step();
    else
        post_callback_event(clock + wait, &ug_midi_player::step);
}

int64_t ug_midi_player::step_once() noexcept {
    const sample_time now = clock;
    if (next_clock_tick_ == current_tick_) {
        UPlug::transmit_midi(midi_out_, now, midi_clock);
        next_clock_tick_ += ticks_per_clock_;
    }
    if (!ended_) {
        for (; !cursor_.done() && cursor_.event().tick == current_tick_; cursor_.next()) {
            const smf_event& e = cursor_.event();
            if (e.kind == smf_event::channel)
                UPlug::transmit_midi(midi_out_, now, static_cast<int32_t>(e.data));
            else if (!ignore_tempo_changes_)
                set_tempo(static_cast<double>(whole_bpm(e.data)));
        }
        if (cursor_.done() && current_tick_ >= song_->end_tick) {
            if (loop_mode_ && song_->end_tick > 0) {
                rewind();
            } else {
                UPlug::transmit_midi(midi_out_, now, midi_stop);
                post_callback_event(now + static_cast<sample_time>(sample_rate() * 0.5),
                                    &ug_midi_player::stop_engine);
                ended_ = true;
            }
        }
    }
    uint64_t next = next_clock_tick_;
    if (!ended_) next = std::min(next, !cursor_.done() ? cursor_.event().tick : song_->end_tick);
    current_tick_ = next;
    const auto due = static_cast<sample_time>(std::floor(sample_of(next) + 1e-7));
    return std::max<sample_time>(due - now, 0);
}

void ug_midi_player::step() noexcept {
    for (int32_t i = 0; i < max_steps_per_sample; ++i) {
        const int64_t wait = step_once();
        if (wait > 0) {
            post_callback_event(clock + wait, &ug_midi_player::step);
            return;
        }
    }
    post_callback_event(clock + 1, &ug_midi_player::step);
}

void ug_midi_player::stop_engine() noexcept {
    master->request_stop();
}

void ug_midi_player::on_plug_state_change(sample_time, connector* c, state_type) noexcept {
    if (clock <= settle_samples) return;
    if (c->input->index == plug_tempo && loaded_)
        set_tempo(input_bpm());
    else if (c->input->index == plug_file_name)
        message_box("Filename change will take effect next time you push 'Play'",
                    static_cast<int32_t>(platform::mb_icon_information));
}

} // namespace kv
