#pragma once
// The wave-file modules: players that stream a WAV file into the patch (started by a gate,
// resampled by a pitch voltage, with a sustain loop) and writers that record their inputs into a
// WAV file for a set time and then stop the engine.
//
// Signals are in engine units: 1.0 = 10 V. Pitch is 1 V per octave, 5 V plays a file at its own
// rate (converted to the engine rate). The interpolator halves the level: a file sample of 1.0
// plays as 0.5 (5 V).
//
// Threads and file work: no module touches a file on a real-time engine thread. Files are opened, and
// the audio folder read, when the engine opens a module (engine start, may allocate). A player
// reads through a wave_disk_reader: its disk thread holds the file's beginning (and its loop's)
// and streams the rest ahead, and the player takes pieces of up to 16 KB into a fixed buffer
// whenever the buffer runs out (every 4088 mono or 2040 stereo frames at the file's own speed).
// Bytes the disk thread has not brought in time play as silence and count as underruns. A
// "File Name" changed while the engine runs is opened on the disk thread; the player is silent
// until the file is there. While a device plays, a writer copies its frames into the ring of a
// wave_disk_writer, whose disk thread writes them out; neither allocates, locks or waits per
// block, and only a failure composes an error text. An offline run (no device paces the engine)
// writes its recordings on the engine thread, waiting for the disk rather than losing frames. Players stop
// their disk thread, and writers finish their file (header, rename into place), when the engine closes them.
//
// The live sound-card modes ("Soundcard In" of ug_wave_in, "Speaker" of ug_wave_out) take the
// run's live sound input or output at the device manager and render nothing until it binds them
// to the driver; from then each block is a copy of the device's inputs, or a write to its outputs
// (faded in over 2 ms, and out over 2 ms before the engine stops). "No Audio" only times the
// rendering. stop_output may come from any thread: it only sets an atomic.
//
// "Play Wavefile" hands the finished file, decoded, to the program's wave-file player when the
// engine closes the writer; the player plays it on a thread of its own.

#include "engine/ug_io_mod.h"
#include "engine/wav_file.h"
#include "engine/wave_disk_reader.h"
#include "engine/wave_disk_writer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kv {

class USampBlock;

// The program's "Suppress Wave Player File Errors" switch (its services record), off at program
// start: while on, players do not report a file that cannot be opened. Any thread.
bool suppress_wave_file_errors() noexcept;

// The "Audio In" module: a WAV-file player, or (mode "Soundcard In") the live sound input.
class ug_wave_in : public ug_module<ug_wave_in, ug_soundcard_in_base> {
  public:
    enum : int16_t { mode_file = 0, mode_soundcard_in = 1 };
    // Plug indexes.
    enum : int32_t {
        plug_gate = 0,
        plug_pitch = 1,
        plug_left = 2,
        plug_right = 3,
        plug_file_name = 4,
        plug_mode = 5
    };
    // The sample buffer, in floats; it holds 8 frames of history before the frames read.
    static constexpr int32_t buffer_floats = 4096;

    ug_wave_in();
    // A voice copy shares the module's record of reported file errors.
    std::unique_ptr<ug_base> clone() override;
    void list_plugs(InterfaceObjectArray& plugs) override;
    // Opens the file the patch names (File mode) and starts the disk thread; may allocate and
    // read the disk.
    void open() override;
    // Stops the disk thread.
    void close() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    // "Soundcard In": takes up to two device inputs for "Left Out" and "Right Out".
    void bind_device(IO_base* driver) noexcept override;

    // The phase increment for a pitch (1.0 = 10 V, clamped to 10 V): 2^24 is one file frame per
    // output sample. Never negative; 0 for NaN or a rate of 0 or less.
    static int64_t pitch_increment(float pitch, double file_rate, double engine_rate) noexcept;

    // The file as the engine thread sees it, with the count of underruns.
    const wave_disk_reader& reader() const noexcept { return reader_; }

  protected:
    // The player: no "Mode" plug, always File, and its own gate default.
    ug_wave_in(int16_t mode, float gate_default);
    void list_player_plugs(InterfaceObjectArray& plugs, const char* gate_default);

  private:
    using playback_func = void (ug_wave_in::*)(int32_t pos, int32_t count) noexcept;

    // Opens file_name_ in place of the open file (engine start); reports a failure as the
    // module's message.
    bool open_wave_file() noexcept;
    // Engine thread: hands file_name_ to the disk thread, or waits for its answer to an earlier
    // name first.
    void ask_for_file() noexcept;
    // Silence while the disk thread opens a file; then the file, or silence for good.
    void sub_process_opening(int32_t pos, int32_t count) noexcept;
    void report_open_failure(const wave_status& status) noexcept;
    // Playback from the first frame at sample time t (block offset pos).
    void start_playback(sample_time t, int32_t pos) noexcept;
    // Moves the history to the buffer's start and reads the next piece behind it; true when the
    // data has ended (playback is then over).
    bool refill(float gate) noexcept;
    // Every output sample from the eight frames around the read position.
    template <int Channels>
    void sub_process_play(int32_t pos, int32_t count) noexcept;
    void sub_process_gate(int32_t pos, int32_t count) noexcept;
    void sub_process_silence(int32_t pos, int32_t count) noexcept;
    // "Soundcard In" once bound: the device's inputs.
    void sub_process_live(int32_t pos, int32_t count) noexcept;
    void write_silence(int32_t pos, int32_t count) noexcept;

    // Plug values (bound by list_plugs).
    float* gate_ptr_ = nullptr;
    float* pitch_ptr_ = nullptr;
    float* left_ptr_ = nullptr;
    float* right_ptr_ = nullptr;
    std::string file_name_ = "Wavefile";
    int16_t mode_ = mode_soundcard_in;
    int16_t run_mode_ = mode_soundcard_in; // the mode taken when the engine opened the module

    // Errors already shown for this engine run, shared by a module and its voice copies.
    struct error_record {
        bool cant_open_shown = false;
        size_t last_bad_name = 0; // hash of the name; a damaged file is reported once per name
    };
    std::shared_ptr<error_record> errors_;

    wave_disk_reader reader_;
    std::string open_name_;  // the name (as the patch gives it) of the open file; empty when none
    std::string asked_name_; // the name the disk thread is opening
    // Both names have room for every name the disk thread takes, so the engine thread copies
    // them without allocating.
    std::string audio_folder_; // relative names are found here; read when the engine opens
    std::array<float, buffer_floats> buffer_{};
    int32_t channels_ = 1;
    int64_t read_frame_ = 0;   // frame of the buffer at the read position
    int64_t refill_frame_ = 0; // reaching this frame refills the buffer
    int64_t phase_ = 0;        // fraction of a frame past the read position, 2^24 = one frame
    int64_t increment_ = 0;
    state_type gate_state_ = ST_STATIC;
    state_type pitch_state_ = ST_STOP;
    bool gate_high_ = false;
    bool rose_while_opening_ = false;
    playback_func playback_ = &ug_wave_in::sub_process_silence;
    float gate_default_;
    const float* sinc_ = nullptr; // rows of 8 taps (see get_sinc_interpolation_table)
    // Constant signals for inputs the graph left without a source.
    std::unique_ptr<USampBlock> gate_constant_;
    std::unique_ptr<USampBlock> pitch_constant_;
};

// The "Wave Player" module: always plays a file; its gate rests at 10 V, so an unwired gate
// starts the file with the engine.
class ug_wave_player : public ug_module<ug_wave_player, ug_wave_in> {
  public:
    ug_wave_player();
    void list_plugs(InterfaceObjectArray& plugs) override;
};

// The "Audio Out" module: writes "Left (Mono)" (and "Right" when it is live) to a WAV file, or
// (mode "Speaker") to the live sound output, or (mode "No Audio") nowhere, only timing the
// rendering.
class ug_wave_out : public ug_module<ug_wave_out, ug_soundcard_out_base> {
  public:
    enum : int16_t { mode_file = 0, mode_speaker = 1, mode_no_audio = 2 };
    enum : int16_t { format_16_bit = 0, format_32_bit_float = 1 };
    // Plug indexes.
    enum : int32_t {
        plug_left = 0,
        plug_right,
        plug_file_name,
        plug_mode,
        plug_sample_time,
        plug_play_file,
        plug_report_stats,
        plug_format
    };

    ug_wave_out();
    void list_plugs(InterfaceObjectArray& plugs) override;
    // Opens the file and schedules the stop at the time limit, or takes the live output; may
    // allocate and touch the disk.
    void open() override;
    // Finishes the file (and hands it to the wave-file player when asked to), then shows the
    // statistics when asked to.
    void close() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    // "Speaker": writes "Left (Mono)" and "Right" (or "Left (Mono)" twice) to up to two device
    // outputs, fading in.
    void bind_device(IO_base* driver) noexcept override;
    // Any thread: fades the speaker out, then the engine stops.
    void stop_output() noexcept override;
    double get_time_rendered() const noexcept override { return seconds_rendered(); }

    // Seconds of sound rendered since the engine opened the module.
    double seconds_rendered() const noexcept;
    const wave_disk_writer& writer() const noexcept { return writer_; }

  protected:
    // The recorder: always File.
    explicit ug_wave_out(int16_t mode);

    // Plug values (bound by list_plugs).
    float* left_ptr_ = nullptr;
    float* right_ptr_ = nullptr;
    std::string file_name_ = "Wavefile";
    int16_t mode_ = mode_speaker;
    int16_t run_mode_ = mode_speaker; // the mode taken when the engine opened the module
    int16_t format_ = format_16_bit;
    double time_limit_ = 4.0; // seconds; 0 or less: no limit
    bool play_file_ = false;
    bool report_stats_ = false;

  private:
    void sub_process_file(int32_t pos, int32_t count) noexcept;
    // "Speaker": the steady routine (gain 1) and the fading one (fade-in, fade-out, tail).
    void sub_process_speaker(int32_t pos, int32_t count) noexcept;
    void sub_process_speaker_ramped(int32_t pos, int32_t count) noexcept;
    // The device channels' sources: "Left (Mono)", then "Right" or "Left (Mono)" again.
    void speaker_inputs(const float** inputs) const noexcept;
    void on_time_limit() noexcept;
    // Decodes the finished file and hands it to the wave-file player; failures stay quiet.
    void play_written_file() const noexcept;

    wave_disk_writer writer_;
    int32_t channels_ = 1;
    int32_t speaker_channels_ = 0; // "Speaker": device outputs written, at most 2
    int64_t frames_left_ = 0;      // frames the time limit still allows
    sample_time start_time_ = 0;
    int64_t start_ms_ = 0;
    std::unique_ptr<USampBlock> silent_input_; // for an input the graph left without a source
};

// The "Wave Recorder" module: a writer that always writes a file, for "Time Limit" seconds.
class ug_wave_recorder : public ug_module<ug_wave_recorder, ug_wave_out> {
  public:
    // Plug indexes: the writer's first three, then the recorder's own order.
    enum : int32_t {
        plug_recorder_format = plug_file_name + 1,
        plug_time_limit,
        plug_recorder_play_file,
        plug_recorder_report_stats
    };

    ug_wave_recorder();
    void list_plugs(InterfaceObjectArray& plugs) override;
};

} // namespace kv
