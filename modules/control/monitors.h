#pragma once
// The two debugging modules that print text lines for their terminal-window editor:
// - ug_midi_monitor ("MIDI Monitor"): one decoded line per MIDI message, with its channel;
// - ug_monitor ("Monitor"): passes one signal through and reports its stream-state changes, values
//   that change while the input claims to be static, and at a chosen interval the input voltage
//   or the count of denormal samples; it decodes MIDI as well.
//
// Each text travels to the editor as one "prnt" message. A patch can produce texts far faster
// than anyone reads them (a MIDI clock, a busy controller), so each module may send only a fixed
// number of texts per tenth of a second of audio; the texts beyond that are counted and the count
// is printed once room returns, so the engine-to-editor queue always keeps room for other traffic.
//
// Threads: construction and plug lists at build time; everything else on the engine thread,
// without allocating (texts are formatted into fixed buffers).

#include "engine/ug_base.h"
#include "engine/uplug.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kv {

// The MIDI monitor's line for a message: "C%2d " and the decoded text for channel messages,
// ending in a line feed. Returns the length written (cut to the buffer).
size_t format_midi_monitor_line(int32_t midi, char* out, size_t size) noexcept;
// The legacy monitor's line: no channel, its own wording for some types.
size_t format_monitor_midi_line(int32_t midi, char* out, size_t size) noexcept;

// Counts texts per window of sample time and refuses those beyond the budget.
class text_rate_limit {
  public:
    static constexpr int32_t texts_per_window = 20;

    void reset(int32_t window_samples) noexcept;
    // Whether a text at this time may go out. When a new window starts after refusals, `skipped`
    // receives how many were refused (and the count restarts); otherwise it receives 0.
    bool admit(sample_time now, int32_t& skipped) noexcept;

  private:
    int32_t window_ = 4410;
    sample_time window_start_ = 0;
    int32_t sent_ = 0;
    int32_t refused_ = 0;
};

// Printing shared by both monitors.
class ug_text_printer : public ug_base {
  protected:
    void open() override;
    void print(std::string_view text) noexcept;

  private:
    void send(std::string_view text) noexcept;
    text_rate_limit limit_;
};

class ug_midi_monitor final : public ug_module<ug_midi_monitor, ug_text_printer> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_midi_in = 0, plug_channel };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void handle_event(ug_event* e) noexcept override;

  private:
    midi_input midi_in_; // its channel is the listening channel (-1: all)
};

class ug_monitor final : public ug_module<ug_monitor, ug_text_printer> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_midi_in = 0,
        plug_channel,
        plug_signal_in,
        plug_signal_out,
        plug_print_time,
        plug_print_input_stat_changes,
        plug_print_tick_processing,
        plug_disp_mode,
        plug_use_trace_window,
        plug_engine_overload_test
    };
    enum : int16_t {
        mode_func_list = 0,
        mode_func_changes = 1,
        mode_in_voltage = 2,
        mode_denormal_count = 3
    };

    ug_monitor();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void handle_event(ug_event* e) noexcept override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    int32_t denormal_count() const noexcept { return denormals_; }

  private:
    void print_time_stamp() noexcept;
    void sub_process_pass_through(int32_t pos, int32_t count) noexcept;
    void periodic_print() noexcept;
    void refresh_callback() noexcept;

    midi_input midi_in_;
    int16_t display_mode_ = mode_in_voltage;
    int32_t shown_state_ = 0;
    float* in_ = nullptr;
    float* out_ = nullptr;
    int32_t denormals_ = 0;
    int32_t last_printed_count_ = -1;
    bool print_state_changes_ = true;
    bool tick_processing_ = false;
    bool trace_window_ = false;
    double print_time_ = 0.0;
    int32_t print_interval_ = 0;
    int32_t refresh_interval_ = 0;
    int32_t last_refreshed_state_ = 0;
    float last_printed_voltage_ = 0.0f;
    float last_value_ = 0.0f;
    int32_t static_check_ = 0;
    bool overload_test_ = false;
};

} // namespace kv
