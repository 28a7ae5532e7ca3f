#pragma once
// Two debugging modules for filters. Each offers outputs meant to drive a filter under test, an
// input for the filter's output and a number of test points; neither produces a signal or
// measures anything. The frequency-response test never joins the run list (its editor draws
// from a store of its own); the thrasher only draws a random start delay when it opens.
//
// Threads: construction and plug lists at build time; open on the engine thread.

#include "engine/ug_base.h"

#include <memory>
#include <string>

namespace kv {

class UFreqResp : public ug_module<UFreqResp> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_in = 0, plug_osc_freq, plug_flt_freq, plug_number_of_test_points };
    void list_plugs(InterfaceObjectArray& plugs) override;
    // Does nothing: the module never processes, and its outputs never report a state.
    void open() override;

    // The editor's result store; never written by the engine.
    void* result_store = nullptr;
    double test_points = 20.0;

  private:
    std::string text_;
};

class UThrasher : public ug_module<UThrasher> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_in = 0, plug_freq, plug_resonance, plug_number_of_test_points };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;

    double test_points = 20.0;
    sample_time next_action_time = 0;

  private:
    std::string text_;
};

} // namespace kv
