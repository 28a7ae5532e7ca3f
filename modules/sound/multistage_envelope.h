#pragma once
// An envelope drawn as a chain of points: each point gives a level and the speed at which the
// envelope travels to it; one point may sustain while the gate stays high and one ends the
// envelope. Gate handling, sequencing and the linear ramp and hold routines are the envelope
// engine's (envelope.h); this module adds the segment set-up from the point table.
//
// The editor draws the points and hands each finished table over whole, as an immutable
// snapshot shared by the module's voice copies (publish, GUI thread), then notifies every copy
// with code 7. A copy takes the newest table on that notification and copies the points it
// uses into storage of its own, so the engine never keeps a pointer into editor memory and
// never frees one; replaced tables are freed on the GUI thread.
//
// Threads: publish and the destructor on the GUI thread; construction, clone and plug lists at
// build time; everything else on the engine thread, never allocating, locking or throwing.

#include "modules/sound/envelope.h"
#include "protocol/snapshot_slot.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

enum class ms_point_kind : int32_t { ordinary = 0, sustain = 1, end = 2 };

struct ms_point {
    float level = 0.0f; // reached at the end of the segment, sample units
    float rate = 0.0f;  // level units per second towards it
    ms_point_kind kind = ms_point_kind::ordinary;
};

// A finished point table. The engine reads up to and including the first end point.
struct ms_point_table {
    static constexpr size_t max_points = 256;
    std::vector<ms_point> points;
};

class ug_envelope_ms final : public ug_module<ug_envelope_ms, ug_envelope_base> {
  public:
    enum : int32_t { plug_gate = 0, plug_overall_level, plug_signal_out, plug_ignore_program_change };

    ug_envelope_ms();
    // Voice copies share the table slot of the module they were made from.
    std::unique_ptr<ug_base> clone() override;
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void handle_internal_event(int32_t code, int32_t value) noexcept override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    void set_up_segment() noexcept override;

    // GUI thread: checks a table and makes it the newest; the caller then notifies every voice
    // copy with code 7. A table without an end point within max_points, or with a level or rate
    // that is not a finite number or a kind outside ms_point_kind, is refused with
    // std::invalid_argument and the table in use stays.
    void publish(std::unique_ptr<const ms_point_table> table);
    // GUI thread: frees replaced tables no engine read still holds.
    void collect() { tables_->collect(); }
    size_t retired_tables() const noexcept { return tables_->retired_count(); }

    // Code 7: take the newest table.
    static constexpr int32_t reload_code = 7;

    bool ignore_program_change = false;

  private:
    // One fifteenth: a forced release covers the level in 14 or 15 samples.
    static constexpr float forced_release_fraction = 0.06666667f;
    // Copies the newest table's points up to its end point and finds the sustain point; before
    // any table is published, a single end point at level 0.
    void load_segments() noexcept;
    void reload() noexcept;
    float point_level(int32_t index) const noexcept;

    std::shared_ptr<snapshot_slot<ms_point_table>> tables_;
    std::array<ms_point, ms_point_table::max_points> points_{};
};

} // namespace kv
