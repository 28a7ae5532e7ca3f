#include "engine/ug_wave_modules.h"

#include "common/app_services.h"
#include "common/interface_object.h"
#include "engine/audio_driver.h"
#include "engine/io_manager.h"
#include "engine/scheduler.h"
#include "engine/signal_utils.h"
#include "platform/audio/wave_player.h"
#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>

namespace kv {

namespace {

constexpr const char* restart_text = "For change to take effect, Restart sound";
constexpr const char* file_name_hint =
    "Enter the .WAV filename.  Check the menu 'Audio - Preferences' for the default directory.";
constexpr const char* length_hint = "Sets length of WAV file, in seconds";
constexpr const char* format_list = "16 bit, 32 bit float";

// Plug changes made after this many samples only take effect at the next engine start.
constexpr sample_time restart_after_samples = 6;

std::string audio_folder() {
    try {
        return application().GetProfileSetting("AudioPath");
    } catch (...) {
        // Reading the settings can fail to allocate, and an installed application's settings
        // may throw; a module opening on the engine thread must not unwind: names stay as the
        // patch gives them.
        return {};
    }
}

// A block holding one value, for an audio input the graph left without a source.
std::unique_ptr<USampBlock> constant_block(int32_t length, float value) {
    auto block = std::make_unique<USampBlock>(length);
    block->fill(value);
    return block;
}

} // namespace

bool suppress_wave_file_errors() noexcept {
    return program_services().wave_file_errors_suppressed.load(std::memory_order_relaxed);
}

// --- players -------------------------------------------------------------------------------------

ug_wave_in::ug_wave_in() : ug_wave_in(mode_soundcard_in, 0.1f) {}

ug_wave_in::ug_wave_in(int16_t mode, float gate_default)
    : mode_(mode), run_mode_(mode), errors_(std::make_shared<error_record>()), gate_default_(gate_default) {
    set_sub_process(&ug_wave_in::sub_process_silence);
}

std::unique_ptr<ug_base> ug_wave_in::clone() {
    std::unique_ptr<ug_base> copy = ug_base::clone();
    auto& player = static_cast<ug_wave_in&>(*copy);
    player.errors_ = errors_;
    player.file_name_ = file_name_;
    player.mode_ = mode_;
    return copy;
}

void ug_wave_in::list_player_plugs(InterfaceObjectArray& plugs, const char* gate_default) {
    list_plug(plugs, plug_gate, nullptr, "Gate", DR_IN, DT_FSAMPLE, gate_default, "", IO_AUDIO_INPUT,
              "Triggers wave file playback", &gate_ptr_);
    list_plug(plugs, plug_pitch, nullptr, "Pitch Shift", DR_IN, DT_FSAMPLE, "5", "100, 0, 10, 0",
              IO_AUDIO_INPUT, "1 Volt per Octave, 5V = Original Pitch", &pitch_ptr_);
    list_plug(plugs, plug_left, nullptr, "Left Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", &left_ptr_);
    list_plug(plugs, plug_right, nullptr, "Right Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", &right_ptr_);
    list_plug(plugs, plug_file_name, &file_name_, "File Name", DR_IN, DT_TEXT, "Wavefile", "wav", IO_FILENAME,
              file_name_hint, nullptr);
}

void ug_wave_in::list_plugs(InterfaceObjectArray& plugs) {
    list_player_plugs(plugs, "1");
    list_plug(plugs, plug_mode, &mode_, "Mode", DR_IN, DT_ENUM, "1", "File,Soundcard In", 0,
              "Selects either live audio or Wave file playback", nullptr);
}

void ug_wave_in::open() {
    ug_base::open();
    sinc_ = shared_sinc_interpolation_table().data.get();
    if (!gate_ptr_) {
        gate_constant_ = constant_block(block_size(), gate_default_);
        gate_ptr_ = gate_constant_->samples();
    }
    if (!pitch_ptr_) {
        pitch_constant_ = constant_block(block_size(), 0.5f);
        pitch_ptr_ = pitch_constant_->samples();
    }
    audio_folder_ = audio_folder();
    // Room for names typed while the engine runs, copied in without allocating.
    file_name_.reserve(256);
    if ((flags & UGF_VOICE_CLONE) == 0) {
        errors_->cant_open_shown = false;
        errors_->last_bad_name = 0;
    }
    run_mode_ = mode_;       // a new "Mode" waits for the next start
    gate_state_ = ST_STATIC; // a gate without a source is looked at once
    pitch_state_ = ST_STOP;
    gate_high_ = false;
    playback_ = &ug_wave_in::sub_process_silence;

    if (run_mode_ != mode_file) {
        // Live input: renders nothing until the device manager binds it to the driver.
        channel_count_ = 2;
        set_sub_process(&ug_base::sub_process_nothing);
        register_sound_in();
        return;
    }
    open_name_.reserve(wave_disk_reader::max_name);
    asked_name_.reserve(wave_disk_reader::max_name);
    open_wave_file();
    if (reader_.is_open())
        set_sub_process(&ug_wave_in::sub_process_gate);
    else
        set_sub_process(&ug_wave_in::sub_process_silence);
}

void ug_wave_in::close() {
    reader_.close();
    ug_base::close();
}

bool ug_wave_in::open_wave_file() noexcept {
    open_name_.clear();
    try {
        const wave_status status = reader_.open(file_name_, audio_folder_);
        if (status.ok()) {
            channels_ = reader_.channels();
            open_name_ = file_name_;
            return true;
        }
        report_open_failure(status);
    } catch (...) {
        reader_.close(); // out of memory: no file, as after any failure
    }
    return false;
}

void ug_wave_in::ask_for_file() noexcept {
    set_sub_process(&ug_wave_in::sub_process_opening);
    if (reader_.open_pending()) return; // the answer to the earlier name asks again
    open_name_.clear();
    rose_while_opening_ = false;
    if (file_name_.size() > asked_name_.capacity() || !reader_.request_open(file_name_)) {
        set_sub_process(&ug_wave_in::sub_process_silence);
        return;
    }
    asked_name_.assign(file_name_);
}

void ug_wave_in::sub_process_opening(int32_t pos, int32_t count) noexcept {
    const wave_status* status = nullptr;
    if (!reader_.open_answered(status)) {
        // The gate goes on being watched: a rise while the file opens starts it once it is there.
        if (gate_state_ != ST_STOP) {
            for (int32_t i = pos; i < pos + count; ++i) {
                const bool high = gate_ptr_[i] > 0.0f;
                if (high && !gate_high_) rose_while_opening_ = true;
                gate_high_ = high;
            }
            if (gate_state_ == ST_STATIC) gate_state_ = ST_STOP;
        }
        write_silence(pos, count);
        return;
    }
    if (asked_name_ != file_name_) {
        write_silence(pos, count);
        ask_for_file(); // the name changed again meanwhile
        return;
    }
    if (!status->ok()) {
        write_silence(pos, count);
        report_open_failure(*status);
        set_sub_process(&ug_wave_in::sub_process_silence);
        return;
    }
    channels_ = reader_.channels();
    open_name_.assign(file_name_);
    set_sub_process(&ug_wave_in::sub_process_gate);
    if (rose_while_opening_ && gate_high_) start_playback(master->block_start + pos, pos);
    sub_process_gate(pos, count);
}

void ug_wave_in::report_open_failure(const wave_status& status) noexcept {
    error_record& shown = *errors_;
    switch (status.error) {
    case wave_error::no_name:
        return;
    case wave_error::cant_open:
        if (suppress_wave_file_errors() || shown.cant_open_shown) return;
        shown.cant_open_shown = true;
        break;
    default: {
        const size_t name = std::hash<std::string_view>{}(file_name_);
        if (shown.last_bad_name == name) return;
        shown.last_bad_name = name;
        break;
    }
    }
    message_box(status.message);
}

int64_t ug_wave_in::pitch_increment(float pitch, double file_rate, double engine_rate) noexcept {
    if (std::isnan(pitch) || !(engine_rate > 0.0) || !(file_rate > 0.0)) return 0;
    // Volts in float: 6 V arrives as the float nearest 0.6 and comes back as exactly 6.0, and the
    // rate ratio of equal rates is exactly 1, so whole octaves step whole frames without drifting.
    const float volts = std::min(pitch * 10.0f, 10.0f);
    const double increment =
        std::exp2(static_cast<double>(volts) - 5.0) * (file_rate / engine_rate) * 16777216.0;
    // One output sample never moves further than a refill brings in, so one refill always
    // catches up; only absurd rate ratios (a file above 63 times the engine rate) reach this.
    constexpr double most = (static_cast<double>(buffer_floats) / 2.0 - 8.0) * 16777216.0;
    return increment > 0.0 ? static_cast<int64_t>(std::min(increment, most)) : 0;
}

void ug_wave_in::on_plug_state_change(sample_time time, connector* c, state_type state) noexcept {
    UPlug* in = c->input;
    switch (in->index) {
    case plug_gate:
        gate_state_ = std::max(state, ST_STATIC);
        if (run_mode_ == mode_file &&
            sub_process != static_cast<process_func>(&ug_wave_in::sub_process_opening)) {
            if (reader_.is_open())
                set_sub_process(&ug_wave_in::sub_process_gate);
            else
                set_sub_process(&ug_wave_in::sub_process_silence);
        }
        break;
    case plug_pitch:
        pitch_state_ = state;
        if (reader_.is_open() && in->get_sample_block())
            increment_ =
                pitch_increment(in->get_current_sample(), reader_.format().sample_rate, sample_rate());
        break;
    case plug_file_name: {
        if (run_mode_ != mode_file || file_name_ == open_name_) break;
        restart_static_fill();
        playback_ = &ug_wave_in::sub_process_silence;
        ask_for_file();
        break;
    }
    case plug_mode:
        if (time >= restart_after_samples && (flags & UGF_VOICE_CLONE) == 0)
            message_box(restart_text, static_cast<int32_t>(platform::mb_icon_information));
        break;
    default:
        break;
    }
}

void ug_wave_in::bind_device(IO_base* driver) noexcept {
    if (run_mode_ != mode_soundcard_in) return;
    take_device_inputs(driver, 2);
    if (channel_count_ < 1) return;
    // A single device input leaves "Right Out" running silent.
    if (channel_count_ == 1)
        if (USampBlock* right = plugs[plug_right]->get_sample_block()) right->fill(0.0f);
    plugs[plug_left]->transmit_state(clock, ST_RUN);
    plugs[plug_right]->transmit_state(clock, ST_RUN);
    set_sub_process(&ug_wave_in::sub_process_live);
    master->requeue_if_sleeping(this);
}

void ug_wave_in::sub_process_live(int32_t pos, int32_t count) noexcept {
    float* const outputs[2] = {left_ptr_, right_ptr_};
    read_device(outputs, pos, count);
}

void ug_wave_in::sub_process_gate(int32_t pos, int32_t count) noexcept {
    if (gate_state_ == ST_STOP) {
        (this->*playback_)(pos, count);
        return;
    }
    const float* gate = gate_ptr_;
    const int32_t end = pos + count;
    int32_t i = pos;
    while (i < end) {
        int32_t j = i;
        if (gate_high_)
            while (j < end && gate[j] > 0.0f) ++j;
        else
            while (j < end && !(gate[j] > 0.0f)) ++j;
        if (j > i) (this->*playback_)(i, j - i);
        if (j == end) break;
        gate_high_ = !gate_high_;
        if (gate_high_) start_playback(master->block_start + j, j);
        i = j;
    }
    if (gate_state_ == ST_STATIC) gate_state_ = ST_STOP;
}

void ug_wave_in::start_playback(sample_time t, int32_t pos) noexcept {
    reader_.seek_data(0);
    playback_ = channels_ == 2 ? &ug_wave_in::sub_process_play<2> : &ug_wave_in::sub_process_play<1>;
    phase_ = 0;
    // The history before the first frame is silence.
    std::fill(buffer_.end() - 16, buffer_.end(), 0.0f);
    if (refill(gate_ptr_[pos])) return;
    // The first output sample plays the first frame; the position moves on after each sample.
    read_frame_ = 8;
    refill_frame_ = buffer_floats / channels_ - 4;
    plugs[plug_left]->transmit_state(t, ST_RUN);
    plugs[plug_right]->transmit_state(t, ST_RUN);
    increment_ = pitch_increment(pitch_ptr_[pos], reader_.format().sample_rate, sample_rate());
}

bool ug_wave_in::refill(float gate) noexcept {
    const int64_t data_size = reader_.data_size();
    if (reader_.data_position() >= data_size) {
        playback_ = &ug_wave_in::sub_process_silence;
        restart_static_fill();
        return true;
    }
    const int32_t history = 8 * channels_;
    std::copy(buffer_.end() - history, buffer_.end(), buffer_.begin());

    const int32_t room = buffer_floats - history; // samples
    const int bits = reader_.bits();
    const auto sample_bytes = static_cast<size_t>(bits / 8);
    const size_t room_bytes = static_cast<size_t>(room) * sample_bytes;
    // The raw bytes land at the start of the room and are widened to floats in place.
    auto* raw = reinterpret_cast<unsigned char*>(buffer_.data() + history);
    size_t got = 0;
    const int64_t loop_start = reader_.loop_start();
    const int64_t loop_end = reader_.loop_end();
    if (loop_end < data_size && loop_start < loop_end && gate > 0.0f) {
        // Sustain loop: round and round while the gate is held.
        while (got < room_bytes) {
            const int64_t at = reader_.data_position();
            if (at >= loop_end) {
                reader_.seek_data(loop_start);
                continue;
            }
            const size_t want = std::min(room_bytes - got, static_cast<size_t>(loop_end - at));
            const size_t n = reader_.read_data(raw + got, want);
            if (n == 0) break; // the file failed: what was read stands
            got += n;
        }
    } else {
        got = reader_.read_data(raw, room_bytes);
    }
    const size_t samples = got / sample_bytes;
    decode_wave_samples(buffer_.data() + history, samples, bits);
    std::fill(buffer_.begin() + history + static_cast<ptrdiff_t>(samples), buffer_.end(), 0.0f);
    read_frame_ -= room / channels_;
    return false;
}

template <int Channels>
void ug_wave_in::sub_process_play(int32_t pos, int32_t count) noexcept {
    const int32_t end = pos + count;
    const double file_rate = reader_.format().sample_rate;
    for (int32_t i = pos; i < end; ++i) {
        if (pitch_state_ == ST_RUN) increment_ = pitch_increment(pitch_ptr_[i], file_rate, sample_rate());
        // However far the last step jumped, refill until the read position is inside the buffer.
        while (read_frame_ >= refill_frame_) {
            if (refill(gate_ptr_[i])) {
                const sample_time t = master->block_start + i;
                plugs[plug_left]->transmit_state(t, ST_STOP);
                plugs[plug_right]->transmit_state(t, ST_STOP);
                write_silence(i, end - i);
                return;
            }
        }
        // Frames from three before to four after the read position, against two neighbouring
        // table rows blended by the rest of the phase.
        const float* frames = buffer_.data() + (read_frame_ - 3) * Channels;
        const float* row = sinc_ + 8 * (phase_ >> 19);
        const auto f = static_cast<float>(phase_ & 0x7FFFF);
        const float w0 = (524288.0f - f) * (1.0f / 1048576.0f);
        const float w1 = f * (1.0f / 1048576.0f);
        float out[Channels];
        for (int ch = 0; ch < Channels; ++ch) {
            float a = 0.0f;
            float b = 0.0f;
            for (int k = 0; k < 8; ++k) {
                const float x = frames[k * Channels + ch];
                a += row[k] * x;
                b += row[8 + k] * x;
            }
            out[ch] = a * w0 + b * w1;
        }
        left_ptr_[i] = out[0];
        right_ptr_[i] = out[Channels - 1];

        phase_ += increment_;
        read_frame_ += phase_ >> 24;
        phase_ &= 0xFFFFFF;
    }
}

void ug_wave_in::write_silence(int32_t pos, int32_t count) noexcept {
    std::fill_n(left_ptr_ + pos, count, 0.0f);
    std::fill_n(right_ptr_ + pos, count, 0.0f);
}

void ug_wave_in::sub_process_silence(int32_t pos, int32_t count) noexcept {
    if (static_fill_count >= 0) {
        write_silence(pos, count);
        static_fill_count -= count;
        return;
    }
    // Asleep only while nothing watches the gate: a watched gate may still start the file.
    const bool watching = sub_process == static_cast<process_func>(&ug_wave_in::sub_process_gate);
    if (!watching || gate_state_ == ST_STOP) sub_process_idle(pos, count);
}

ug_wave_player::ug_wave_player() : ug_module(mode_file, 1.0f) {}

void ug_wave_player::list_plugs(InterfaceObjectArray& plugs) {
    list_player_plugs(plugs, "10");
}

// --- writers -------------------------------------------------------------------------------------

ug_wave_out::ug_wave_out() : ug_wave_out(mode_speaker) {}

ug_wave_out::ug_wave_out(int16_t mode) : mode_(mode), run_mode_(mode) {
    set_sub_process(&ug_base::sub_process_nothing);
}

void ug_wave_out::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_left, nullptr, "Left (Mono)", DR_IN, DT_FSAMPLE, "", "", IO_NO_POLYPHONY, "",
              &left_ptr_);
    list_plug(plugs, plug_right, nullptr, "Right", DR_IN, DT_FSAMPLE, "", "", IO_NO_POLYPHONY, "",
              &right_ptr_);
    list_plug(plugs, plug_file_name, &file_name_, "File Name", DR_IN, DT_TEXT, "Wavefile", "wav", IO_FILENAME,
              file_name_hint, nullptr);
    list_plug(plugs, plug_mode, &mode_, "Mode", DR_IN, DT_ENUM, "1", "File,Speaker,No Audio", 0,
              "'File' mode directs output to a WAV file, 'Speaker' to the default DirectSound device",
              nullptr);
    list_plug(plugs, plug_sample_time, &time_limit_, "Sample Time", DR_PARAMETER, DT_DOUBLE, "4", "", 0,
              length_hint, nullptr);
    list_plug(plugs, plug_play_file, &play_file_, "Play Wavefile", DR_PARAMETER, DT_BOOL, "0", "", 0,
              "Plays sound once it is written to file", nullptr);
    list_plug(plugs, plug_report_stats, &report_stats_, "Report Stats", DR_PARAMETER, DT_BOOL, "0", "", 0,
              "After writing to File, shows efficiency statistics", nullptr);
    list_plug(plugs, plug_format, &format_, "Format", DR_PARAMETER, DT_ENUM, "0", format_list, 0,
              "Sets the file format", nullptr);
}

void ug_wave_out::open() {
    ug_base::open();
    if (!left_ptr_ || !right_ptr_) {
        silent_input_ = constant_block(block_size(), 0.0f);
        if (!left_ptr_) left_ptr_ = silent_input_->samples();
        if (!right_ptr_) right_ptr_ = silent_input_->samples();
    }
    run_mode_ = mode_; // a new "Mode" waits for the next start
    channels_ = plugs[plug_right]->is_live() ? 2 : 1;
    frames_left_ = std::numeric_limits<int64_t>::max();
    start_time_ = clock;
    audible_.store(false, std::memory_order_release);
    // A file's count of non-finite samples comes with the file's report at close.
    tell_nonfinite_at_once_ = run_mode_ == mode_speaker;
    set_sub_process(&ug_base::sub_process_nothing);

    if (run_mode_ == mode_speaker) {
        // Renders once the device manager binds it to the driver; a second live output is
        // refused there, which stops the engine.
        if (!register_live_output()) return;
        gain_step_ = fade_step();
        gain_ = gain_step_;
        return;
    }

    // Room for names typed while the engine runs, copied in without allocating.
    file_name_.reserve(256);
    if (run_mode_ == mode_file && !file_name_.empty()) {
        const std::string path = complete_wave_path(file_name_, audio_folder());
        const int bits = format_ == format_32_bit_float ? 32 : 16;
        // A device that plays in real time must never wait: a disk thread writes, behind a short
        // ring. An offline render outruns any disk thread and may wait for the disk, so the
        // engine thread writes the file itself and loses no frame, however long the recording.
        const engine_io_manager* io = master->get_io_manager();
        const bool paced = io != nullptr && io->paced_by_device();
        const wave_status status = paced ? writer_.open(path, channels_, bits, sample_rate())
                                         : writer_.open_offline(path, channels_, bits, sample_rate());
        if (status.ok()) {
            set_sub_process(&ug_wave_out::sub_process_file);
        } else {
            message_box(status.message);
            master->fail_run();
        }
    }

    start_ms_ = platform::now_ms();
    // Only a limit gives the load meter a progress to show; 0 or less means none (and never a
    // live output).
    if (time_limit_ > 0.0) register_timed_output(time_limit_);
    // A limit of 0 or less (or none that fits a sample count) records until the engine stops.
    const double limit_frames = std::floor(static_cast<double>(sample_rate()) * time_limit_);
    if (limit_frames >= 0.0 && time_limit_ > 0.0 && limit_frames < 9.0e18) {
        frames_left_ = static_cast<int64_t>(limit_frames);
        // The last sample of the limit is the last one written: the stop comes with it.
        post_callback_event(std::max(clock, clock + frames_left_ - 1), &ug_wave_out::on_time_limit);
    }
}

void ug_wave_out::on_time_limit() noexcept {
    master->request_stop();
}

void ug_wave_out::sub_process_file(int32_t pos, int32_t count) noexcept {
    const int64_t n = std::min<int64_t>(count, frames_left_);
    if (n <= 0) return;
    frames_left_ -= n;
    const float* right = channels_ == 2 ? right_ptr_ + pos : nullptr;
    const float* both[2] = {left_ptr_, right_ptr_};
    if (all_finite(both, channels_ == 2 ? 2 : 1, pos, static_cast<int32_t>(n))) {
        writer_.push(left_ptr_ + pos, right, static_cast<int32_t>(n));
    } else {
        const auto frames = static_cast<int32_t>(n);
        for (int32_t done = 0; done < frames;) {
            const int32_t piece = std::min(frames - done, fade_piece);
            const float* l = finite_copy(0, left_ptr_ + pos + done, piece);
            const float* r = right != nullptr ? finite_copy(1, right + done, piece) : nullptr;
            writer_.push(l, r, piece);
            done += piece;
        }
    }
    if (writer_.failed()) {
        // The disk thread's own text comes with the close; the run did not record what it was
        // asked to, so it ends as a failed one.
        master->fail_run();
        set_sub_process(&ug_base::sub_process_nothing);
    }
}

void ug_wave_out::bind_device(IO_base* driver) noexcept {
    if (run_mode_ != mode_speaker) return;
    driver_ = driver;
    speaker_channels_ = std::clamp(driver ? driver->output_channel_count() : 0, 0, 2);
    set_sub_process(&ug_wave_out::sub_process_speaker_ramped);
    audible_.store(true, std::memory_order_release);
    master->requeue_if_sleeping(this);
}

void ug_wave_out::stop_output() noexcept {
    want_stop();
}

void ug_wave_out::speaker_inputs(const float** inputs) const noexcept {
    inputs[0] = left_ptr_;
    inputs[1] = channels_ == 2 ? right_ptr_ : left_ptr_;
}

void ug_wave_out::sub_process_speaker(int32_t pos, int32_t count) noexcept {
    if (take_stop_wanted()) {
        // Fade out, then a tail of silence long enough for the device to play what it holds.
        gain_ = 1.0f;
        gain_step_ = -fade_step();
        silence_countdown_ = stop_tail_samples();
        set_sub_process(&ug_wave_out::sub_process_speaker_ramped);
        sub_process_speaker_ramped(pos, count);
        return;
    }
    const float* inputs[2];
    speaker_inputs(inputs);
    write_plain(inputs, speaker_channels_, pos, count);
}

void ug_wave_out::sub_process_speaker_ramped(int32_t pos, int32_t count) noexcept {
    if (take_stop_wanted()) {
        // Still fading (in, or out already): nothing to fade from, so the stop is at once.
        gain_ = 0.0f;
        audible_.store(false, std::memory_order_release);
        set_sub_process(&ug_base::sub_process_nothing);
        master->request_stop();
        return;
    }
    const float* inputs[2];
    speaker_inputs(inputs);
    write_ramped(inputs, speaker_channels_, pos, count);
    if (follow_ramp(count)) set_sub_process(&ug_wave_out::sub_process_speaker);
}

void ug_wave_out::close() {
    if ((flags & UGF_OPEN) == 0) return;
    if (writer_.is_open()) {
        const wave_status status = writer_.close();
        if (const int64_t bad = nonfinite_samples(); bad > 0 && !tell_nonfinite_at_once_) {
            char text[200];
            std::snprintf(
                text, sizeof text,
                "%lld samples were not numbers (NaN) or were infinite: they were written as silence",
                static_cast<long long>(bad));
            message_box(text);
        }
        if (const int64_t lost = writer_.dropped_frames(); lost > 0) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "%lld frames were lost: the disk did not keep up with the recording",
                          static_cast<long long>(lost));
            message_box(text);
        }
        if (!status.ok()) {
            message_box(status.message);
            master->fail_run();
        } else if (play_file_) {
            play_written_file();
        }
    }
    if (report_stats_ && (run_mode_ == mode_file || run_mode_ == mode_no_audio)) {
        // A run shorter than the clock's resolution counts as 1 ms.
        const auto elapsed_ms = static_cast<double>(std::max<int64_t>(platform::now_ms() - start_ms_, 1));
        const double seconds = seconds_rendered();
        char text[160];
        std::snprintf(text, sizeof text, "%.1f seconds of sound rendered in %.2f s.  Efficiency = %.2f%%\n",
                      seconds, elapsed_ms * 0.001, seconds / (elapsed_ms * 0.001) * 100.0);
        // Figures asked for, not a failure of the run.
        message_box(text, static_cast<int32_t>(platform::mb_icon_information));
    }
    ug_base::close();
}

void ug_wave_out::play_written_file() const noexcept {
    // The engine is closing: reading the whole file here keeps the device work off this thread.
    try {
        wave_file_reader reader;
        if (!reader.open_wave_file(writer_.file_path()).ok()) return;
        platform::WaveSound sound;
        sound.channels = reader.channels();
        sound.rate = static_cast<int32_t>(reader.format().sample_rate);
        const auto sample_bytes = static_cast<size_t>(reader.bits() / 8);
        sound.samples.resize(static_cast<size_t>(reader.data_size()) / sample_bytes);
        sound.samples.resize(reader.read_samples(sound.samples.data(), sound.samples.size()));
        platform::wave_player().play(std::move(sound));
    } catch (...) {
        // Out of memory for the sound: the file stands, it is only not played.
    }
}

double ug_wave_out::seconds_rendered() const noexcept {
    if (!(sample_rate() > 0.0f)) return 0.0;
    return static_cast<double>(clock - start_time_) / sample_rate();
}

void ug_wave_out::on_plug_state_change(sample_time time, connector* c, state_type) noexcept {
    // The file named at the start keeps being written; a new name or mode (the recorder's format,
    // at the same place) needs a new start.
    static_assert(static_cast<int32_t>(ug_wave_recorder::plug_recorder_format) == plug_mode);
    const int32_t index = c->input->index;
    if (time >= restart_after_samples && (index == plug_file_name || index == plug_mode))
        message_box(restart_text, static_cast<int32_t>(platform::mb_icon_information));
}

ug_wave_recorder::ug_wave_recorder() : ug_module(mode_file) {}

void ug_wave_recorder::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_left, nullptr, "Left (Mono)", DR_IN, DT_FSAMPLE, "", "", IO_NO_POLYPHONY, "",
              &left_ptr_);
    list_plug(plugs, plug_right, nullptr, "Right", DR_IN, DT_FSAMPLE, "", "", IO_NO_POLYPHONY, "",
              &right_ptr_);
    list_plug(plugs, plug_file_name, &file_name_, "File Name", DR_IN, DT_TEXT, "Wavefile", "wav", IO_FILENAME,
              file_name_hint, nullptr);
    list_plug(plugs, plug_recorder_format, &format_, "Format", DR_PARAMETER, DT_ENUM, "0", format_list, 0,
              "Sets the file format", nullptr);
    list_plug(plugs, plug_time_limit, &time_limit_, "Time Limit", DR_PARAMETER, DT_DOUBLE, "4", "", 0,
              length_hint, nullptr);
    list_plug(plugs, plug_recorder_play_file, &play_file_, "Play Wavefile", DR_PARAMETER, DT_BOOL, "0", "", 0,
              "Plays sound once it is written to file", nullptr);
    list_plug(plugs, plug_recorder_report_stats, &report_stats_, "Report Stats", DR_PARAMETER, DT_BOOL, "0",
              "", 0, "After writing to File, shows efficiency statistics", nullptr);
}

} // namespace kv
