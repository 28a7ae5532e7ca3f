#pragma once
// Wave shapers: every input sample is mapped through a transfer curve held in a table of 513
// points over -5 V .. +5 V (plus one upper neighbour for the interpolation). "WaveShaper" draws
// its curve through 11 points the user drags; "WaveShaper2" computes it from a formula in x.
//
// The curve is built on the GUI side, never on the engine thread, and published through the
// module's curve slot as a new immutable table: by the module's editor whenever its text changes
// (the engine is then told with notify_curve_changed), or here when the "shape" text reaches the
// engine twin from the document at graph build. Either way the engine reports the new output.
// Voice clones of one module share its slot, so they share its curve.
//
// Threads: curve building, publishing and collecting on the GUI thread (they allocate); the
// processing routines and plug events on the engine thread, which only reads the published table
// and never allocates, locks or waits.

#include "engine/ug_base.h"
#include "modules/sound/shaper_curve.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The 11 grid points of a point curve: x = (volts in + 5) x 10, y = (5 - volts out) x 10.
struct shaper_point {
    double x = 0.0;
    double y = 0.0;
};
using shaper_points = std::array<shaper_point, 11>;

// Reads "(x,y)" pairs in volts into the points, in order; at most 11, the rest keep their values.
void wave_shape_parse_points(std::string_view text, shaper_points& points) noexcept;
// The curve through the points of a point text; entries no segment reaches stay 0.
void build_point_curve(std::string_view shape, shaper_curve& curve);
// The curve of a formula in x (volts in, volts out); values the formula cannot give are 0.
void build_formula_curve(std::string_view formula, shaper_curve& curve);

class ug_wave_shaper : public ug_module<ug_wave_shaper> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_in = 0, plug_out = 1, plug_ignore_program_change = 2, plug_shape = 3 };
    // The editor published a new curve: an output held static is worked out again from it.
    static constexpr int32_t notify_curve_changed = 2;

    ug_wave_shaper();
    ~ug_wave_shaper() override;

    // Voice clones read the curve of the module they were cloned from.
    std::unique_ptr<ug_base> clone() override;
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    void handle_internal_event(int32_t code, int32_t value) noexcept override;
    // Builds and publishes the curve of a new "shape" text (GUI thread).
    void on_input_text(UPlug& input, const std::string& text) override;

    // The curve for a shape text: the point curve here, the formula curve in WaveShaper2.
    virtual void build_curve(std::string_view shape, shaper_curve& curve);

    shaper_curve_slot& curve_slot() const noexcept { return *slot_; }

  private:
    void choose_routine(sample_time time, bool report) noexcept;
    void sub_process_shape(int32_t pos, int32_t count) noexcept;
    void sub_process_shape_static(int32_t pos, int32_t count) noexcept;

    std::shared_ptr<shaper_curve_slot> slot_;
    float* in_ = nullptr;
    float* out_ = nullptr;
    bool ignore_program_change_ = false;
    std::string shape_;
};

class ug_wave_shaper2 : public ug_module<ug_wave_shaper2, ug_wave_shaper> {
  public:
    void build_curve(std::string_view shape, shaper_curve& curve) override;
};

// The shaping itself: input samples (1.0 = 10 V) through the curve, with linear interpolation
// between entries; inputs below -5 V read entry 0, inputs at or above +5 V entry 512.
void shape_samples(const shaper_curve& curve, const float* in, float* out, int32_t count) noexcept;

} // namespace kv
