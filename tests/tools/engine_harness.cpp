/*
 * Runs engine modules in a test without a sound card and records what reaches them. The harness
 * ties a fake host, a master and a root container together; prepare() then attaches a module to
 * them, and start() and stop() bracket the run. During it the fake device calls the master buffer
 * by buffer, sources write a constant level, and recorders log events, notifications, process
 * calls and samples. Recording grows vectors on the audio thread, so each such step holds an
 * audio_thread_exemption of its own.
 */
#include "tools/engine_harness.h"

#include "common/interface_object.h"
#include "platform/framework/audio_thread.h"
#include "protocol/message_stream.h"

#include <string>

namespace kv::test {

// --- host and device -----------------------------------------------------------------------------

std::vector<std::pair<int32_t, int32_t>> fake_engine_host::take_messages() {
    // Messages come out in queue order as (handle, id) pairs; one whose id cannot be read is left
    // out of the result.
    std::vector<std::pair<int32_t, int32_t>> out;
    int32_t handle = 0;
    while (detail::open_message(queue, handle)) {
        int32_t id = 0;
        if (!detail::read_message_id(queue, handle, id)) continue;
        out.emplace_back(handle, id);
        queue.end_frame();
    }
    return out;
}

void fake_io_manager::run_loop() noexcept {
    // The stop request is looked at between buffers, so a buffer that has begun is finished.
    // buffers_run is not reset here: with a limit of 3 and 2 already run, one more follows.
    while (!master->stop_requested.load() && buffers_run < max_buffers_) {
        master->process_span(buffer_);
        ++buffers_run;
    }
}

namespace {
constexpr int32_t hidden_source_order = 200000;
}

// --- container -----------------------------------------------------------------------------------

test_container::test_container() {
    set_sub_process(&ug_base::sub_process_idle);
}

// Takes ownership and returns a plain pointer that stays valid while the module is in the list. A
// handle of 0 means not yet registered; the number comes from the list size before the push, so
// the fourth module gets 50003.
ug_base* test_container::add_module(std::unique_ptr<ug_base> m) {
    m->parent = this;
    m->master = master;
    // Modules the container makes itself still receive notifications.
    if (m->handle == 0 && master)
        master->register_target(m.get(), 50000 + static_cast<int32_t>(modules.size()));
    modules.push_back(std::move(m));
    return modules.back().get();
}

void test_container::open() {
    ug_base::open();
    // Indexes: opening a module may add modules (hidden outputs), which join the list.
    for (size_t i = 0; i < modules.size(); ++i) {
        // Set again because a module may have been added before the container had its master.
        modules[i]->master = master;
        modules[i]->open();
    }
}

void test_container::close() {
    // Modules close before the container itself, the reverse of open().
    for (auto& m : modules) m->close();
    ug_base::close();
}

// Null when there is no factory or it makes nothing for this datatype. Plugs must exist before
// their buffers can be made, and both are ready before the adder joins the list.
ug_base* test_container::create_adder(int32_t datatype) {
    if (!adder_factory) return nullptr;
    std::unique_ptr<ug_base> adder = adder_factory(datatype);
    if (!adder) return nullptr;
    adder->master = master;
    adder->parent = this;
    adder->create_plugs_from_descriptions();
    adder->create_plug_buffers();
    adder->count_audio_plugs();
    return add_module(std::move(adder));
}

ug_base* test_container::get_patch_param_setter() {
    // Made on the first request and then reused; the list owns the module and setter_ merely
    // points to it.
    if (!setter_) {
        setter_ = add_module(std::make_unique<ug_test_plain>(UGF_NEVER_SUSPEND | UGF_AUTOMATION_IN));
        setter_->sort_order = hidden_source_order; // feeds the modules: runs ahead of them
    }
    return setter_;
}

ug_base* test_container::get_io_mod() {
    if (!io_mod_) {
        io_mod_ = add_module(std::make_unique<ug_test_plain>(UGF_PASS_THROUGH | UGF_NO_POLYPHONY));
        io_mod_->sort_order = hidden_source_order;
    }
    return io_mod_;
}

// --- test modules --------------------------------------------------------------------------------

ug_test_source::ug_test_source() {
    set_sub_process(&ug_test_source::sub_process_write);
}

void ug_test_source::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_out, nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out_ptr);
}

void ug_test_source::open() {
    ug_base::open();
    // Fills the whole block, so a reader finds the level there even before the first process call.
    plugs[plug_out]->get_sample_block()->fill(level);
}

void ug_test_source::drive(float new_level, state_type state) {
    // The level changes before the state is announced; the buffer itself follows when
    // sub_process_write next runs.
    level = new_level;
    plugs[plug_out]->transmit_state(clock, state);
}

void ug_test_source::sub_process_write(int32_t pos, int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) out_ptr[pos + i] = level;
}

// in_ptrs gets its full size here because list_plugs hands out the addresses of its elements;
// resizing it later would leave the plugs with dangling pointers.
ug_test_recorder::ug_test_recorder(int32_t inputs, bool midi_input)
    : in_ptrs(static_cast<size_t>(inputs), nullptr), inputs_(inputs), midi_input_(midi_input) {
    set_sub_process(&ug_test_recorder::sub_process_record);
}

void ug_test_recorder::list_plugs(InterfaceObjectArray& plugs) {
    // With two inputs the list is In0, In1, Value, then MIDI In if asked for, so Value sits at
    // index 2.
    for (int32_t i = 0; i < inputs_; ++i)
        plugs.emplace_back(nullptr, "In" + std::to_string(i), DR_IN, DT_FSAMPLE, "0", "", 0, "",
                           &in_ptrs[static_cast<size_t>(i)]);
    plugs.emplace_back(&value, "Value", DR_IN, DT_FLOAT, "0", "", 0, "", nullptr);
    if (midi_input_) plugs.emplace_back(nullptr, "MIDI In", DR_IN, DT_MIDI, "", "", 0, "", nullptr);
}

void ug_test_recorder::handle_event(ug_event* e) noexcept {
    // Stays -1 for events that are not a status change; those keep the event's own float as their
    // value. For a status change the value is read from the input plug, at the current block
    // position if it carries samples.
    int32_t plug = -1;
    float v = e->value_float();
    if (e->kind == UET_STAT_CHANGE) {
        UPlug* in = e->get_connector()->input;
        plug = in->index;
        if (in->datatype == DT_FSAMPLE && in->get_sample_block())
            v = in->get_sample_block()->get(get_block_position());
        else if (in->datatype == DT_FLOAT)
            v = in->value_float();
    }
    {
        // The braces end the exemption before the base class handles the event, so that work is
        // still checked by the audio thread guard.
        const platform::audio_thread_exemption recording;
        trace.events.push_back({e->time, e->kind, e->a, plug, v});
    }
    ug_base::handle_event(e);
}

void ug_test_recorder::handle_internal_event(int32_t code, int32_t v) noexcept {
    {
        const platform::audio_thread_exemption recording;
        trace.notifications.emplace_back(code, v);
    }
    ug_base::handle_internal_event(code, v);
}

void ug_test_recorder::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    const auto i = static_cast<size_t>(c->input->index);
    const platform::audio_thread_exemption recording;
    // A first change on plug 2 grows the list to three entries, with plugs 0 and 1 reading
    // ST_STOP.
    if (input_states.size() <= i) input_states.resize(i + 1, ST_STOP);
    input_states[i] = state;
}

void ug_test_recorder::sub_process_record(int32_t pos, int32_t count) noexcept {
    const platform::audio_thread_exemption recording;
    trace.calls.push_back({clock, pos, count});
    // Keeps the samples of the first input alone, joined across calls into one run.
    if (!in_ptrs.empty() && in_ptrs[0]) heard.insert(heard.end(), in_ptrs[0] + pos, in_ptrs[0] + pos + count);
}

void ug_test_gain::process(int32_t pos, int32_t count) noexcept {
    if (record) {
        const platform::audio_thread_exemption recording;
        trace.calls.push_back({clock, pos, count});
    }
    for (int32_t i = pos; i < pos + count; ++i) out_ptr[i] = in_ptr[i] * gain;
}

// --- harness -------------------------------------------------------------------------------------

void fake_engine_host::on_engine_callback() noexcept {
    ++callbacks;
    // Until the harness constructor has set the link, there is no master to return snapshots to.
    if (master) return_retired_snapshots(*master);
}

engine_harness::engine_harness(int32_t buffer_samples, float sample_rate, int32_t event_capacity)
    : master(&host, event_capacity) {
    // The master takes the host's address when it is built, so the link back can be set only
    // afterwards.
    host.master = &master;
    master.choose_block_size(buffer_samples);
    master.set_sample_rate(sample_rate);
    container.master = &master;
    container.sort_order = 300000;
    master.register_target(&container, next_handle_++);
}

engine_harness::~engine_harness() = default;

// The caller keeps ownership, since the module is not put in the container's list. Each module
// gets a sort order one below the previous one and the next handle from the counter the container
// also used.
void engine_harness::prepare(ug_base& m) {
    m.parent = &container;
    m.sort_order = next_sort_order_--;
    make_plugs(m, master);
    master.register_target(&m, next_handle_++);
}

void engine_harness::start() {
    run_.start(master, container);
}

void engine_harness::stop() {
    run_.stop();
}

} // namespace kv::test
