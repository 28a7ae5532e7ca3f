#pragma once
// "OS Command": starts a program each time the trigger input rises above 3.33 V (it must fall
// below 1.67 V before the next rise counts).
//
// The command line comes from the document, so it is treated as untrusted input:
// - the engine never starts anything itself; at each rise it posts an "exec" request carrying the
//   command text to the GUI side and goes on (no waiting, no allocation);
// - the GUI side (os_command_runner) asks the user once per document whether its commands may
//   run; the answer holds until the document closes, and requests refused or arriving while the
//   question is open are dropped;
// - the line is split into words (blanks separate, double quotes group, nothing else is
//   interpreted) and started without a shell in the program folder, inheriting only standard
//   input, output and error; ended children are collected so none is left a zombie.
//
// Threads: ug_system_command on the engine thread; os_command_runner on the GUI thread.

#include "common/helpers.h"
#include "engine/ug_base.h"
#include "protocol/message_stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class ug_system_command final : public ug_module<ug_system_command> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_trigger_in = 0, plug_command };
    ug_system_command();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

  private:
    void process(int32_t pos, int32_t count) noexcept;
    void check_trigger() noexcept;
    void request_start() noexcept;

    float* trigger_ = nullptr;
    bool gate_ = false;
    int32_t trigger_state_ = ST_STOP;
    std::string command_;
};

// Splits a command line into words at blanks and tabs; a pair of double quotes groups blanks into
// a word and is removed. Nothing else is interpreted. An unclosed quote runs to the end.
std::vector<std::string> split_command_words(std::string_view line);

// Starts programs without a shell and collects them when they end; hosting/program_launcher.h
// has the program's own.
class program_launcher {
  public:
    virtual ~program_launcher() = default;
    // Starts words[0] (searched on PATH) with the words as its arguments, in working_folder,
    // inheriting only standard input, output and error. False when it could not start.
    virtual bool start(const std::vector<std::string>& words, const std::string& working_folder) = 0;
    // Collects the started programs that have ended, without waiting; returns how many.
    virtual size_t reap_finished() = 0;
    // Started programs not yet collected.
    virtual size_t running() const = 0;
};

// The GUI side of one document's OS Command modules.
class os_command_runner {
  public:
    enum class consent { unasked, granted, refused };

    os_command_runner(std::string document_name, program_launcher& launcher);

    // A start request from the engine. Returns whether a program was started.
    bool on_request(std::string_view command_line);
    // Collects ended children; call at idle. Returns how many ended.
    size_t poll() { return launcher_.reap_finished(); }
    size_t running() const { return launcher_.running(); }
    consent answer() const noexcept { return consent_; }

  private:
    std::string document_name_;
    consent consent_ = consent::unasked;
    bool asking_ = false;
    program_launcher& launcher_;
};

} // namespace kv
