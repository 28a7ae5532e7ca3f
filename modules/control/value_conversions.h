#pragma once
// Conversions between the audio-rate voltage world and the value plugs that panel widgets and
// settings use, and a debugging module that shows the values reaching user-made plugs:
// - Float to Volts: a float value as a voltage (10 V = 1.0), jumped or ramped;
// - Volts to Float: an audio input measured like the level readout, its reading as a float in
//   decibels or volts, a few times a second;
// - Voltage To List: the nearest item of a list for the input voltage, with hysteresis;
// - Control Plugs: audio inputs reported as running averages ten times a second, text inputs
//   each time they change ("updt").
//
// Threads: construction, plug lists and set_list at build time; open when the engine starts
// (allocates); the rest on the engine thread without allocating. Control Plugs' probe averages and
// marks are read and cleared by the editor on the GUI thread after a refresh request.

#include "common/interface_object.h"
#include "engine/signal_utils.h"
#include "modules/control/patch_param_io.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class ug_float_to_volts final : public ug_module<ug_float_to_volts, ug_descriptor_module> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_smoothing = 0, plug_float_in, plug_volts_out };
    ug_float_to_volts();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void resume() noexcept override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    void sub_process_ramp(int32_t pos, int32_t count) noexcept;

    // Samples of the ramp to a new value for a smoothing choice; choices outside the list count
    // as the nearest one.
    int32_t ramp_length(int32_t smoothing) const noexcept;

  protected:
    void bind_plug(int32_t catalogue_index, UPlug* plug) override;

  private:
    float input_ = 0.0f;
    value_ramp output_;
    int16_t smoothing_ = 2;
};

// The level readout's measurement with its reading put out on "Float Out".
class ug_volts_to_float final : public ug_module<ug_volts_to_float, ug_param_float_out> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_volts_in = 0, plug_response, plug_update_rate, plug_float_out };
    ug_volts_to_float();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void on_plug_created(int32_t index, UPlug* plug) override;

    float output() const noexcept { return output_; }

  protected:
    void set_response() noexcept override;
    float level_handed_on() const noexcept override;
    void publish(float level) noexcept override;
    bool level_changed(float level, float last) const noexcept override;

  private:
    float output_ = 0.0f;
};

class ug_voltage_to_enum final : public ug_module<ug_voltage_to_enum> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_in = 0, plug_list_out };
    ug_voltage_to_enum();
    std::unique_ptr<ug_base> create_new() override;
    void list_plugs(InterfaceObjectArray& plugs) override;
    // The list of "List Out" (enumeration text), from the document module. Build time.
    void set_list(std::string_view list);
    void on_output_list(UPlug& output, const std::string& list) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    void select(sample_time time, float x) noexcept;
    void set_bounds(float r) noexcept;
    void sub_process_scan(int32_t pos, int32_t count) noexcept;

    int16_t output() const noexcept { return output_; }
    float lower_bound() const noexcept { return lower_; }
    float upper_bound() const noexcept { return upper_; }

  private:
    float* input_ = nullptr;
    float lower_ = 0.0f;
    float upper_ = 0.0f;
    int16_t output_ = 0;
    float item_count_ = 0.0f;
    std::vector<int16_t> item_values_;
    std::string list_;
};

class ug_control_plugs final : public ug_module<ug_control_plugs> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_spare = 0 };
    struct probe {
        float* input = nullptr;
        std::atomic<float> average{0.0f};
        float last_reported = 0.0f;
        std::atomic<bool> changed{false};
        int32_t plug_index = 0;
    };

    void list_plugs(InterfaceObjectArray& plugs) override;
    // Makes the storage of every plug, of every type; counts nothing.
    void count_audio_plugs() override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    void sub_process_average(int32_t pos, int32_t count) noexcept;
    void check() noexcept;

    const std::vector<std::unique_ptr<probe>>& probes() const noexcept { return probes_; }
    bool timer_running() const noexcept { return timer_running_; }

  private:
    void update_activity() noexcept;
    void send_text(const UPlug& plug) noexcept;

    bool all_static_ = false;
    bool stop_ = false;
    bool timer_running_ = false;
    int32_t check_period_ = 4410;
    std::vector<std::unique_ptr<probe>> probes_;
};

} // namespace kv
