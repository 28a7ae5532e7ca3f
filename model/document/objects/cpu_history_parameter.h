#pragma once
// A module's CPU meter, one of the module's own parameters. It reaches the engine through the
// engine link only, so the module that makes it is the one room that knows both.
//
// GUI thread only.

#include "common/interface_object.h"
#include "model/document/objects/engine_link.h"
#include "model/parameters/generic_parameter.h"
#include "protocol/codec.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kv {

class CUG;
class engine_module;

// A module's CPU load over its last 100 metering windows, shown on a panel with the states of the
// module's engine copies. It registers for CPU figures while a panel shows it and stops at the
// first figures after the last panel has gone. What the copies spent and their states come from
// the module's engine twin, asked at the end of each metering window ("cpur"): the history never
// reads an engine object.
class parameter_cpu_history final : public generic_parameter, private cpu_load_watcher {
  public:
    static constexpr int history_length = 100;
    static constexpr int panel_width = 120;
    static constexpr int panel_height = 19;

    // twin: the module's own pointer to its engine twin (null while it has none), which the
    // module keeps for as long as the history lives.
    parameter_cpu_history(CUG& module, engine_module* const& twin) : module_(module), twin_(twin) {}
    ~parameter_cpu_history() override;
    parameter_cpu_history(const parameter_cpu_history&) = delete;
    parameter_cpu_history& operator=(const parameter_cpu_history&) = delete;

    CVisualOb* create_panel_control() override;
    float get_normalised() override { return 0.0f; }
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return false; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return {}; }
    void set_value_text(const std::string& /*text*/) override {}
    std::string get_name() override { return "CPU"; }
    void set_name(const std::string& /*name*/) override {}
    int get_datatype() override { return DT_TEXT; }
    std::string get_metadata_text() override { return {}; }
    int get_max_value() override { return 0; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

    // Percent of the metering window, oldest sample first (what the panel draws left to right).
    std::array<float, history_length> GetHistory() const;
    // Each sample weighs a quarter against the average before it.
    float GetAverage() const noexcept { return average_; }
    // The average as the panel prints it.
    std::string GetAverageText() const;
    bool IsRegistered() const noexcept { return registered_; }
    // The states (cpu_report::copy_state) of the module's engine copies as the twin last told
    // them, the twin first; none while the module has no twin or its twin has not answered yet.
    std::span<const uint8_t> GetCopyStates() const noexcept;

    // A metering window has ended: asks the module's twin what its copies spent (scale makes the
    // engine's ticks percent). The sample is taken when the answer comes; a module that no engine
    // runs spent nothing.
    void add_sample(float scale) override;
    // The twin's answer ("cpur"). The ticks become a sample only when they answer the ask of the
    // last window's end; any answer (also one to the ask made when a panel opened, which only
    // clears the counters) brings the copies' states.
    void TakeCpuReport(const cpu_report& report);

  private:
    // Asks the twin with a new serial; false when the ask was not made.
    bool ask_engine();
    void push_sample(float percent);
    void unregister();

    CUG& module_;
    engine_module* const& twin_;
    // Made when a panel first shows the history: most modules never have one.
    std::unique_ptr<std::array<float, history_length>> ring_;
    float average_ = 0.0f;
    int newest_ = 0;
    bool registered_ = false;
    int32_t last_serial_ = 0;
    // The ask a sample waits for (0: none) and the scale of its window.
    int32_t sample_serial_ = 0;
    float sample_scale_ = 0.0f;
    cpu_report copies_;
    const engine_module* reported_twin_ = nullptr; // whose copies copies_ describes; never followed
};

} // namespace kv
