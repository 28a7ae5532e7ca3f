/*
 * Turns a rise on an audio-rate input into a program start, in two halves. The engine half scans
 * the trigger buffer, flips a gate with hysteresis and posts the command text to the editor's
 * queue at each rise. The GUI half receives that text in on_request, splits it into words, gets
 * the user's answer for the document and hands the words to the launcher. The halves share no
 * state: the posted message is the link between them.
 */
#include "modules/control/os_command.h"

#include "common/app_services.h"
#include "common/interface_object.h"
#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "engine/signal_utils.h"
#include "platform/framework/user_services.h"
#include "protocol/codec.h"

#include <string>

namespace kv {

namespace {
// The scan in process stops at these levels, but hysteresis_gate makes the decision and is not
// given them, so both must agree. If the scan stopped at a sample that did not flip the gate,
// process would find the same sample again and never leave its loop.
constexpr float falls_below = 1.0f / 6.0f; // 1.67 V
constexpr float rises_above = 1.0f / 3.0f; // 3.33 V
} // namespace

// --- engine side ------------------------------------------------------------------------------------

ug_system_command::ug_system_command() {
    set_sub_process(&ug_system_command::process);
}

void ug_system_command::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_trigger_in, nullptr, "Trigger in", DR_IN, DT_FSAMPLE, "0", "", IO_AUDIO_INPUT,
              "Whenever this input exceeds 3.33 Volts, the DOS command is executed.", &trigger_);
    list_plug(plugs, plug_command, &command_, "Command", DR_IN, DT_TEXT, "", "", 0,
              "The DOS command to execute.", nullptr);
}

void ug_system_command::open() {
    // Starting with the gate low makes an input that is already high when the engine starts count
    // as a rise.
    gate_ = false;
    trigger_state_ = ST_STOP;
    set_sub_process(&ug_system_command::process);
    ug_base::open();
}

void ug_system_command::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    rearm();
    // A new command text needs no work here, since request_start reads command_ at the moment of
    // the rise.
    if (c->input != plugs[plug_trigger_in].get()) return;
    trigger_state_ = state;
    if (state == ST_RUN) {
        set_sub_process(&ug_system_command::process);
        restart_static_fill();
    } else {
        // A level that is not running is tested once, here; a running one is scanned sample by
        // sample in process.
        check_trigger();
    }
}

void ug_system_command::check_trigger() noexcept {
    if (!hysteresis_gate(plugs[plug_trigger_in]->get_current_sample(), gate_)) return;
    // Both edges flip the gate, but only the rise posts a request; the fall just makes the next
    // rise possible.
    if (gate_) request_start();
    set_sub_process(&ug_system_command::process);
    restart_static_fill();
}

void ug_system_command::request_start() noexcept {
    if (command_.empty() || !master) return;
    engine_host* app = master->get_app();
    if (!app) return;
    my_msg_que_output_stream s(app->queue_to_editor(), handle, msg_exec);
    write_command_request(s, command_);
    s.send(); // a full queue drops this start, as it would any message
}

void ug_system_command::process(int32_t pos, int32_t count) noexcept {
    if (!trigger_) return;
    const sample_time start = clock;
    const int32_t end = pos + count;
    int32_t i = pos;
    // Each pass looks for the one crossing that can flip the gate. With the gate low and sample 10
    // the first above 1/3, say 0.5, the scan stops at 10, the gate goes high, and the next pass
    // starts at 10 again, now looking for a sample below 1/6. Several starts can therefore come
    // from one block.
    while (i < end) {
        // A NaN crosses neither threshold, so it keeps the gate.
        if (gate_)
            while (i < end && !(trigger_[i] < falls_below)) ++i;
        else
            while (i < end && !(trigger_[i] > rises_above)) ++i;
        if (i == end) break;
        // check_trigger takes no position, so the clock stands at the crossing during the call and
        // is put back after the loop.
        clock = start + (i - pos);
        check_trigger();
    }
    clock = start;
    if (trigger_state_ < ST_RUN) {
        // Once the input is no longer running, scanning goes on until the static fill count is
        // used up, then the module idles until a state change sets process again.
        static_fill_count -= count;
        if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
    }
}

// --- GUI side ---------------------------------------------------------------------------------------

std::vector<std::string> split_command_words(std::string_view line) {
    // Quotes may open in the middle of a word: a"b c"d gives the single word ab cd, and play "my
    // file" gives play and my file.
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true; // "" is an empty word
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it must be cleared before the next
            // word is collected.
            word.clear();
            in_word = false;
        } else {
            word.push_back(c);
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// The launcher is held by reference and must outlive the runner.
os_command_runner::os_command_runner(std::string document_name, program_launcher& launcher)
    : document_name_(std::move(document_name)), launcher_(launcher) {}

bool os_command_runner::on_request(std::string_view command_line) {
    poll();
    // A request can arrive while the message box is still open; dropping it prevents a second box
    // on top of the first.
    if (asking_ || consent_ == consent::refused) return false;
    const std::vector<std::string> words = split_command_words(command_line);
    // Checked before the question, so a blank command never asks the user for anything.
    if (words.empty()) return false;
    if (consent_ == consent::unasked) {
        const std::string text = "The document \"" + document_name_ + "\" wants to start the program:\n\n" +
                                 std::string(command_line) +
                                 "\n\nAllow this document to start programs until it is closed?";
        const size_t queued = platform::queued_message_box_count();
        asking_ = true;
        const platform::MessageBoxResult r =
            platform::MessageBox(text, "OS Command", platform::mb_yes_no | platform::mb_icon_warning);
        asking_ = false;
        // A box the user could not see yet answered for them; ask again at the next request.
        if (platform::queued_message_box_count() > queued) return false;
        // Any result but yes is kept as a refusal, and later requests then return early without
        // asking.
        consent_ = r == platform::MessageBoxResult::yes ? consent::granted : consent::refused;
        if (consent_ != consent::granted) return false;
    }
    // A command that cannot start is ignored, as before.
    return launcher_.start(words, application().get_program_folder());
}

} // namespace kv
