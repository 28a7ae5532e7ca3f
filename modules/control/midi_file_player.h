#pragma once
// The MIDI file player ("MIDI Player"): reads a Standard MIDI File whole before the engine starts
// and plays all its tracks together, merged by time, at sample-exact times from the tempo, with
// MIDI timing clock (24 a quarter note), start and stop. At the end it starts again ("Loop Mode")
// or sends stop and asks the engine to stop half a second later.
//
// Threads: the file is read and checked on the GUI thread when the graph is built and "File Name"
// takes the document's value (on_input_text), before the engine thread exists: a file that is
// large or slow to read never holds the engine. A name changed while the engine runs is read at
// the next start, which builds a new graph. open (engine start) takes the song read; playing runs
// in timed calls on the engine thread and only reads the song through its cursor.

#include "engine/ug_base.h"
#include "engine/uplug.h"
#include "modules/control/smf_file.h"

#include <atomic>
#include <memory>
#include <string>

namespace kv {

// A MIDI file name as the patch gives it, made a path: '\' separators of old documents become
// '/', a name with a drive letter keeps only its last part, a name without an extension gets
// ".mid", and a relative name is placed in folder (when folder is not empty).
std::string complete_midi_path(const std::string& name, const std::string& folder);
// The MIDI folder of the settings; empty when none is set or the settings can't be read.
std::string midi_folder();

class ug_midi_player final : public ug_module<ug_midi_player> {
  public:
    enum : int32_t {
        plug_file_name = 0,
        plug_tempo,
        plug_midi_out,
        plug_ignore_tempo_changes,
        plug_loop_mode
    };

    void list_plugs(InterfaceObjectArray& plugs) override;
    void on_input_text(UPlug& input, const std::string& text) override;
    // Voice clones play the song read for the module they were cloned from.
    std::unique_ptr<ug_base> clone() override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    // The song as read at the last open (tests).
    const smf_song& song() const noexcept { return *song_; }

  private:
    bool load_file();
    void rewind() noexcept;
    void set_tempo(double bpm) noexcept;
    double sample_of(uint64_t tick) const noexcept;
    // The "Tempo" input in beats a minute (1.0 = 10 V = 100 bpm).
    double input_bpm() const noexcept;
    // One step of the song at the module's time; returns the samples to the next step.
    int64_t step_once() noexcept;
    // Steps until the next step lies ahead, then queues it.
    void step() noexcept;
    void stop_engine() noexcept;

    std::string file_name_ = "popcorn";
    float* tempo_ = nullptr;
    midi_output midi_out_;
    bool ignore_tempo_changes_ = false;
    bool loop_mode_ = false;

    // The file as the GUI thread read it for this graph; null until "File Name" took a value.
    struct song_load {
        bool read = false;
        std::string why; // the system's reason when not read
        smf_song song;
    };
    std::shared_ptr<const song_load> load_;
    // Set at the engine's start: from then on a new name waits for the next graph.
    std::atomic<bool> opened_{false};
    smf_song no_song_;
    const smf_song* song_ = &no_song_; // load_'s song, or none
    bool loaded_ = false;
    bool ended_ = false;
    smf_cursor cursor_; // walks song_
    uint64_t ticks_per_clock_ = 4;
    double samples_per_tick_ = 1.0;
    // Times are worked out from the start of the current tempo, not step by step, so that no
    // rounding piles up over a song.
    double origin_sample_ = 0.0;
    uint64_t origin_tick_ = 0;
    uint64_t current_tick_ = 0;
    uint64_t next_clock_tick_ = 0;
};

} // namespace kv
