#pragma once
// The modules that connect a container's patch parameters with the signal graph:
// - the inputs (list, float, text) put out the current value of the patch parameter bound to
//   their "Value" plug, which reaches them through a hidden output of the container's parameter
//   setter; input and output share one value, so connected modules take it with the report;
// - the float output passes its "Value In" to the parameter bound to "P", which the container's
//   parameter watcher reports to the editor;
// - the level readout measures an audio signal with a meter response a few times a second and
//   publishes the reading for its editor;
// - the two older inputs keep only their plugs: the editor gives their outputs a value directly.
//
// The modules whose records carry a plug table (model/catalogue/builtin_records.cpp) list the
// plugs that exist on the engine side; the document makes the engine plugs from its own
// (catalogue) plug list and tells the module each plug's catalogue index (on_plug_created), where
// the module binds it.
//
// Threads: construction, plug lists and binding at build time; open when the engine starts;
// the rest on the engine thread without allocating (a text longer than its room grows once).
// The level readout's reading is read by the editor on the GUI thread after a refresh request.

#include "common/interface_object.h"
#include "engine/ug_base.h"
#include "engine/uplug.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kv {

// A module whose engine plugs may be made from a catalogue table other than its own list.
class ug_descriptor_module : public ug_base {
  public:
    void on_plug_created(int32_t index, UPlug* plug) override;

  protected:
    // Binds the plug of a catalogue index to its member; other indices are left alone.
    virtual void bind_plug(int32_t catalogue_index, UPlug* plug) = 0;
    // Points the plug at a value it shares with the module (and, maybe, another plug).
    static void bind_value(UPlug* plug, void* value, bool patch_parameter) noexcept;
};

class ug_param_enum_in2 final : public ug_module<ug_param_enum_in2, ug_descriptor_module> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_value = 0, plug_list_out };
    ug_param_enum_in2();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    int16_t value() const noexcept { return value_; }

  protected:
    void bind_plug(int32_t catalogue_index, UPlug* plug) override;

  private:
    int16_t value_ = 0;
};

class ug_param_float_in2 final : public ug_module<ug_param_float_in2, ug_descriptor_module> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_value = 0, plug_value_out };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    float value() const noexcept { return value_; }

  protected:
    void bind_plug(int32_t catalogue_index, UPlug* plug) override;

  private:
    float value_ = 0.0f;
};

// Both "PatchMemFloatOut" and "PatchMemFloatOutB".
class ug_param_float_out2 final : public ug_module<ug_param_float_out2, ug_descriptor_module> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_p = 0, plug_value_in };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

  protected:
    void bind_plug(int32_t catalogue_index, UPlug* plug) override;

  private:
    float value_ = 0.0f;
};

class ug_param_text_in final : public ug_module<ug_param_text_in> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_value = 0, plug_text_out, plug_file_dialog, plug_name };
    ug_param_text_in();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    const std::string& value() const noexcept { return value_; }

  private:
    std::string value_;
    bool file_dialog_ = false;
    std::string name_;
};

// The level readout. The response chooses the measuring routine (RMS, peak, DC average or none),
// the envelope's attack and release and the level handed on; a check every 1/rate seconds
// publishes the level when it moved. The timer stops one check after the input stopped streaming
// with an unchanged reading; a new report of the input restarts it.
class ug_param_float_out : public ug_module<ug_param_float_out> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_in = 0, plug_midi_in, plug_midi_out, plug_response, plug_update_rate };
    ug_param_float_out();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    void sub_process_rms(int32_t pos, int32_t count) noexcept;
    void sub_process_peak(int32_t pos, int32_t count) noexcept;
    void sub_process_dc_average(int32_t pos, int32_t count) noexcept;
    void check() noexcept;

    // The last reading handed on (sample units; -1000 before the first check).
    float level() const noexcept { return level_.load(std::memory_order_relaxed); }
    float envelope() const noexcept { return envelope_; }
    int32_t check_period() const noexcept { return check_period_; }
    bool timer_running() const noexcept { return timer_running_; }

  protected:
    // The envelope routine and coefficients of the present response.
    virtual void set_response() noexcept;
    // The level the present response hands on.
    virtual float level_handed_on() const noexcept;
    // A moved level: the readout asks its editor to refresh.
    virtual void publish(float level) noexcept;
    virtual bool level_changed(float level, float last) const noexcept;
    void set_routine(process_func routine) noexcept;
    void set_update_rate() noexcept;

    std::atomic<float> level_{0.0f};
    int16_t response_ = 2;
    float* input_ = nullptr;
    bool stop_ = false;
    bool timer_running_ = false;
    process_func measure_ = nullptr;
    int32_t check_period_ = 4410;
    float attack_ = 0.0f;
    float release_ = 0.0f;
    float envelope_ = 0.0f;
    int16_t update_rate_ = 10;
    float mean_square_ = 0.0f;
    float mean_square_coefficient_ = 0.0f;
    // Engine plug indices of the input, the response and the update rate.
    int32_t signal_plug_ = 0;
    int32_t response_plug_ = 3;
    int32_t rate_plug_ = 4;

  private:
    midi_input midi_in_;
    midi_output midi_out_;
};

// The older inputs: their outputs get values only as the editor sets them (the base reports an
// output marked as changed). They take no part in controllers or patch changes.
class ug_param_enum_in final : public ug_module<ug_param_enum_in> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_list_out = 0, plug_midi_in, plug_midi_out };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;

  private:
    int16_t list_value_ = 0;
    midi_input midi_in_;
    midi_output midi_out_;
};

class ug_param_float_in final : public ug_module<ug_param_float_in> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_out = 0, plug_midi_in, plug_midi_out };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;

  private:
    midi_input midi_in_;
    midi_output midi_out_;
};

} // namespace kv
