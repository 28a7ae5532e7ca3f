#pragma once
// The self test: checks that the engine carries signals and stream states between modules without
// loss or delay.
// - ug_tester ("Tester"): a source generates a test signal (a sine, or a sequence of stream
//   states every 23 samples); a sink compares what reaches it with the same sequence. Each run
//   stops the engine one second of audio after it started. The sink's verdict is kept in the
//   module (the engine thread writes no files) and read once the engine has closed.
// - run_self_test: builds each test patch (a source tester, a many-to-one switch steered by the
//   source's list output, a sink tester), runs it headless and writes the verdicts to the log
//   "korvantis_self_test.txt" in the user's temporary folder.
//
// Threads: the tester on the engine thread; run_self_test on the calling thread, which plays the
// engine thread while the patches run.

#include "engine/ug_base.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kv {

class ug_tester final : public ug_module<ug_tester> {
  public:
    // Plug numbers, in plug-list order: four inputs in1..in4 and four outputs out1..out4.
    enum : int32_t {
        plug_in1 = 0,
        plug_choice = plug_in1 + 4,
        plug_text_out,
        plug_out1,
        plug_is_source = plug_out1 + 4,
        plug_test_id
    };
    ug_tester();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void close() override;
    // A new "Test ID" while running is kept from the test under way, and the user is told that it
    // takes effect at the next start.
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    // What the sink has to say for the log (empty for a source).
    std::string_view log_text() const noexcept { return {text_.data(), text_length_}; }
    bool failed() const noexcept { return error_; }

  private:
    void sub_process_sine(int32_t pos, int32_t count) noexcept;
    void step_state() noexcept;
    void stop_engine() noexcept;
    void append(std::string_view text) noexcept;

    bool state_seen_ = false;
    bool error_ = false;
    float phase_ = 0.0f;
    int16_t choice_ = 0;
    bool is_source_ = false;
    int16_t test_id_ = 0;
    int16_t set_up_id_ = 0; // the test this run was set up for
    std::string text_out_;
    int32_t state_counter_ = 1;
    std::array<float*, 4> in_{};
    std::array<float*, 4> out_{};
    std::array<char, 256> text_{};
    size_t text_length_ = 0;
};

// The log's place: "korvantis_self_test.txt" in the temporary folder.
std::string self_test_log_path();

// Runs every test patch and writes the log. Returns true when every check passed; `log_path`
// receives where the log went (empty when it could not be written, which counts as a failure).
bool run_self_test(std::string& log_path);

} // namespace kv
