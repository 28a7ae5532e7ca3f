// The engine twins of the patch manager and its parameters, driven through the editor-to-engine
// queue exactly as the editor drives them and read back byte by byte from the engine-to-editor
// queue, inside a small container that keeps the real parameter setter and watcher.

#include "common/interface_object.h"
#include "engine/dsp_patch_manager.h"
#include "engine/dsp_patch_parameter.h"
#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "engine/ug_base.h"
#include "modules/control/patch_param_modules.h"
#include "platform/framework/audio_thread.h"
#include "protocol/codec.h"
#include "protocol/value_snapshot.h"
#include "support/engine_run.h"
#include "tools/alloc_counter.h"
#include "tools/engine_harness.h"

// The engine's test program does not link the control modules; the setter and watcher the
// container uses are compiled in here.
#include "modules/control/patch_param_modules.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv {
namespace {

using bytes = std::vector<uint8_t>;

// --- payload bytes -------------------------------------------------------------------------------

bytes le32_bytes(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
bytes f32(float v) {
    return le32_bytes(std::bit_cast<uint32_t>(v));
}
bytes le16_bytes(int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
}
bytes text(std::string_view ascii) {
    bytes out = le32_bytes(static_cast<uint32_t>(ascii.size() + 1));
    for (char c : ascii) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
    out.insert(out.end(), {0, 0});
    return out;
}
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A frame's payload as a stream.
struct bytes_source final : my_input_stream {
    explicit bytes_source(const bytes& b) : in(b) {}
    const bytes& in;
    size_t at = 0;
    bool read(void* data, int32_t length) noexcept override {
        if (failed() || length < 0 || in.size() - at < static_cast<size_t>(length)) return fail();
        if (length) std::memcpy(data, in.data() + at, static_cast<size_t>(length));
        at += static_cast<size_t>(length);
        return true;
    }
};

struct frame {
    int32_t handle;
    int32_t id;
    bytes payload;
    bool operator==(const frame&) const = default;
};

std::ostream& operator<<(std::ostream& os, const frame& f) {
    os << "{" << f.handle << ", " << four_cc_to_text(f.id) << ", [";
    for (uint8_t b : f.payload) os << ' ' << static_cast<int>(b);
    return os << " ]}";
}

// Every waiting frame of the engine-to-editor queue, payload bytes included, leaving out the
// scheduler's CPU-meter reports.
std::vector<frame> take_frames(lock_free_fifo& queue) {
    std::vector<frame> out;
    int32_t handle = 0;
    while (detail::open_message(queue, handle)) {
        int32_t id = 0;
        if (!detail::read_message_id(queue, handle, id)) continue;
        bytes payload(static_cast<size_t>(queue.frame_bytes_left()));
        queue.read(static_cast<int32_t>(payload.size()), payload.data());
        queue.end_frame();
        if (id != msg_cpu) out.push_back({handle, id, std::move(payload)});
    }
    return out;
}

// --- the container and its modules ---------------------------------------------------------------

constexpr int32_t manager_handle = 900;
constexpr int32_t target_handle = 501;
constexpr int32_t source_handle = 502;

// Patch-parameter plugs of the target, in order: their index among the module's parameter plugs.
enum : int32_t { p_level = 0, p_mode = 1, p_on = 2, p_count = 3, p_file = 4 };

// A module with one patch-parameter input of every kind; records the reports it hears.
class ug_param_target final : public ug_base {
  public:
    ug_param_target() {
        set_sub_process(&ug_base::sub_process_idle);
        file.reserve(64);
        heard.reserve(4096);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_param_target>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(&level, "Level", DR_PARAMETER, DT_FLOAT, "0", "", IO_PATCH_STORE, "", nullptr);
        plugs.emplace_back(&mode, "Mode", DR_IN, DT_ENUM, "0", "Low,Mid,High", IO_PATCH_STORE, "", nullptr);
        plugs.emplace_back(&on, "On", DR_IN, DT_BOOL, "0", "", IO_PATCH_STORE, "", nullptr);
        plugs.emplace_back(&count, "Count", DR_IN, DT_INT, "0", "", IO_PATCH_STORE, "", nullptr);
        plugs.emplace_back(&file, "File", DR_IN, DT_TEXT, "", "wav", IO_PATCH_STORE, "", nullptr);
    }
    void on_plug_state_change(sample_time time, connector* c, state_type) noexcept override {
        heard.push_back({time, c->input->index});
    }

    float level = 0;
    int16_t mode = 0;
    bool on = false;
    int32_t count = 0;
    std::string file;
    struct report {
        sample_time time;
        int32_t plug;
        bool operator==(const report&) const = default;
    };
    std::vector<report> heard;
};

// A module whose float output is a patch parameter (a panel control's value, say); it moves the
// output inside its own processing, at the time the test asks for.
class ug_param_source final : public ug_base {
  public:
    ug_param_source() { set_sub_process(&ug_base::sub_process_idle); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_param_source>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(&out, "Out", DR_OUT, DT_FLOAT, "0", "", IO_PATCH_STORE, "", nullptr);
    }
    void move_at(sample_time time, float v) {
        next = v;
        post_callback_event(time, &ug_param_source::move);
    }
    void move() noexcept {
        out = next;
        plugs[0]->transmit_state(clock, ST_STATIC);
    }

    float out = 0;
    float next = 0;
};

struct automation_call {
    float x;
    int32_t code;
    bool patch_change;
    bool operator==(const automation_call&) const = default;
};

// A container with the real setter and watcher, its patch manager and a recorded automation
// output. Modules run in the order they were added; the setter before them, the watcher after.
class param_container final : public ug_base, public engine_container, public patch_param_host {
  public:
    param_container() {
        set_sub_process(&ug_base::sub_process_idle);
        automation.reserve(4096);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<param_container>(); }

    template <class T>
    T* add(int32_t handle) {
        auto m = std::make_unique<T>();
        T* raw = m.get();
        raw->sort_order = next_order_--;
        raw->create_plugs_from_descriptions();
        raw->count_audio_plugs();
        adopt(std::move(m));
        master->register_target(raw, handle);
        return raw;
    }
    ug_base* adopt(std::unique_ptr<ug_base> m) {
        m->master = master;
        m->parent = this;
        modules.push_back(std::move(m));
        return modules.back().get();
    }

    void open() override {
        ug_base::open();
        for (size_t i = 0; i < modules.size(); ++i) modules[i]->open();
    }
    void close() override {
        for (auto& m : modules) m->close();
        ug_base::close();
    }

    ug_base* create_adder(int32_t) override { return nullptr; }
    patch_param_host* get_param_host() noexcept override { return this; }
    ug_base* get_patch_param_setter() override {
        if (!setter) {
            setter = static_cast<ug_patch_param_setter*>(adopt(ug_patch_param_setter_create()));
            setter->sort_order = 100000;
            setter->create_plugs_from_descriptions();
        }
        return setter;
    }
    ug_base* get_patch_param_watcher() override {
        if (!watcher) {
            watcher = static_cast<ug_patch_param_watcher*>(adopt(ug_patch_param_watcher_create()));
            watcher->sort_order = 1;
            watcher->create_plugs_from_descriptions();
        }
        return watcher;
    }
    ug_base* get_io_mod() override { return nullptr; }
    dsp_patch_manager* get_patch_manager() noexcept override { return manager.get(); }
    void send_control_value(float x, int32_t code, bool patch_change) noexcept override {
        automation.push_back({x, code, patch_change});
    }

    std::vector<std::unique_ptr<ug_base>> modules;
    std::unique_ptr<dsp_patch_manager> manager;
    ug_patch_param_setter* setter = nullptr;
    ug_patch_param_watcher* watcher = nullptr;
    std::vector<automation_call> automation;

  private:
    int32_t next_order_ = 1000;
};

// One parameter's "init" as the editor writes it.
struct init_spec {
    int32_t class_id;
    int32_t handle;
    int32_t module_handle;
    int32_t plug_index;
    int32_t controller;
    bytes value;
    bytes metadata;
};

class PatchManagerTest : public ::testing::Test {
  protected:
    PatchManagerTest() : master(&host) {
        master.choose_block_size(96);
        container.master = &master;
        container.sort_order = 200000;
        master.register_target(&container, 400);
        target = container.add<ug_param_target>(target_handle);
        source = container.add<ug_param_source>(source_handle);
    }
    // The build: plug values (unwired inputs get their hidden outputs on the setter), then the
    // manager and the "init" of each parameter, drained at once.
    void build(const std::vector<init_spec>& inits) {
        for (auto& p : target->plugs) p->set_default_from_text(p->datatype == DT_TEXT ? "" : "0");
        container.manager = std::make_unique<dsp_patch_manager>(master, manager_handle, &container);
        for (const init_spec& s : inits) {
            my_msg_que_output_stream out(master.queue_from_editor(), manager_handle, msg_init);
            for (int32_t v : {s.class_id, s.handle, s.module_handle, s.plug_index, s.controller})
                out.write_int(v);
            write(out, s.value);
            write(out, s.metadata);
            out.send();
        }
    }
    void start() { run.start(master, container); }
    // An editor message to a receiver; it waits for the next span while the engine runs.
    void send(int32_t handle, int32_t id, const bytes& payload) {
        my_msg_que_output_stream out(master.queue_from_editor(), handle, id);
        write(out, payload);
        out.send();
    }
    static void write(my_output_stream& out, const bytes& b) {
        if (!b.empty()) out.write(b.data(), static_cast<int32_t>(b.size()));
    }
    std::vector<frame> frames() { return take_frames(host.queue); }

    // --- the editor's half of the snapshots ---
    snapshot_store& store() { return *master.queue_from_editor().snapshots(); }
    // A text value as the editor sends it: a snapshot with room for every storage it reaches.
    void send_text(int32_t handle, const std::string& value, uint8_t flag = 0) {
        value_snapshot* s = store().adopt(value_snapshot::make_text(value, store().room(handle)));
        my_msg_que_output_stream out(master.queue_from_editor(), handle, msg_ptxt);
        write_text_snapshot(out, flag, s);
        ASSERT_TRUE(out.send());
    }
    void send_list(int32_t handle, const std::string& list) {
        value_snapshot* s = store().adopt(value_snapshot::make_list(list));
        my_msg_que_output_stream out(master.queue_from_editor(), handle, msg_plst);
        write_list_snapshot(out, s);
        ASSERT_TRUE(out.send());
    }
    // The editor's pump: deletes the snapshots the engine returned (each must be one the store
    // holds) and gives back the other frames.
    std::vector<frame> pump() {
        std::vector<frame> others;
        for (frame& f : frames()) {
            if (f.id != msg_free) {
                others.push_back(std::move(f));
                continue;
            }
            EXPECT_EQ(f.handle, test::fake_engine_host::app_handle);
            bytes_source in(f.payload);
            intptr_t address = 0;
            uint64_t serial = 0;
            EXPECT_TRUE(read_free(in, address, serial));
            EXPECT_TRUE(store().release(address, serial));
            ++returned;
        }
        return others;
    }
    // Ends the run and takes the graph down as the engine host does, module by module.
    void tear_down() {
        run.stop();
        container.manager.reset();
        container.modules.clear();
        container.setter = nullptr;
        container.watcher = nullptr;
    }
    int returned = 0;
    dsp_patch_manager& manager() { return *container.manager; }
    dsp_patch_parameter_base* parameter(size_t i) { return manager().get_parameters().at(i).get(); }

    test::fake_engine_host host;
    KvAudioMaster master;
    param_container container;
    ug_param_target* target = nullptr;
    ug_param_source* source = nullptr;
    test::engine_run run; // last: a run a test leaves going ends before its graph goes
};

const bytes float_range = cat({f32(0.0f), f32(10.0f)});
const bytes mode_list = text("Low,Mid,High");

init_spec level_init(int32_t handle, float value, int32_t controller = -1) {
    return {dsp_param_float, handle, target_handle, p_level, controller, f32(value), float_range};
}
init_spec mode_init(int32_t handle, int16_t value, int32_t controller = -1) {
    return {dsp_param_enum, handle, target_handle, p_mode, controller, le16_bytes(value), mode_list};
}

// --- init ----------------------------------------------------------------------------------------

TEST_F(PatchManagerTest, InitGivesEveryInputItsValueThroughTheSetter) {
    build({level_init(701, 2.5f),
           mode_init(702, 2),
           {dsp_param_bool, 703, target_handle, p_on, -1, {1}, {}},
           {dsp_param_int, 704, target_handle, p_count, -1, le32_bytes(static_cast<uint32_t>(-7)), {}},
           {dsp_param_text, 705, target_handle, p_file, -1, text("kick.wav"), text("wav")}});
    ASSERT_EQ(manager().get_parameters().size(), 5u);
    // One hidden output per input, after the setter's two placeholders; no second setter.
    ASSERT_NE(container.setter, nullptr);
    EXPECT_EQ(container.setter->plugs.size(), 2u + 5u);
    EXPECT_EQ(container.modules.size(), 3u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parameter(i)->get_plug(), target->get_patch_parameter_plug(static_cast<int32_t>(i)));
    }
    // Nothing goes back to the editor for values the editor sent.
    start();
    master.process_span(96);
    EXPECT_FLOAT_EQ(target->level, 2.5f);
    EXPECT_EQ(target->mode, 2);
    EXPECT_TRUE(target->on);
    EXPECT_EQ(target->count, -7);
    EXPECT_EQ(target->file, "kick.wav");
    EXPECT_TRUE(frames().empty());
    // Initial values are patch changes for the automation output; a text takes no part.
    EXPECT_EQ(container.automation,
              (std::vector<automation_call>{
                  {0.25f, -1, true}, {1.0f, -1, true}, {1.0f, -1, true}, {0.0f, -1, true}}));
}

TEST_F(PatchManagerTest, ParameterWithoutModuleOrPlugStaysUnboundButAnswers) {
    build({{dsp_param_float, 701, 12345, p_level, 0x2000007, f32(1.0f), float_range},
           {dsp_param_float, 702, target_handle, 17, 0x2000007, f32(1.0f), float_range}});
    ASSERT_EQ(manager().get_parameters().size(), 2u);
    EXPECT_EQ(parameter(0)->get_plug(), nullptr);
    EXPECT_EQ(parameter(1)->get_plug(), nullptr);
    start();
    manager().on_midi_controller(master.clock, 0x2000007, 0.5f);
    const std::vector<frame> expected{{701, msg_ppc, cat({{0}, f32(5.0f)})},
                                      {702, msg_ppc, cat({{0}, f32(5.0f)})}};
    EXPECT_EQ(frames(), expected);
    EXPECT_FALSE(container.setter->has_events());
}

TEST_F(PatchManagerTest, UnknownInitClassEndsTheEngineStartWithMbox) {
    EXPECT_NO_THROW(
        build({level_init(701, 1.0f), {30, 702, target_handle, p_mode, -1, le16_bytes(0), mode_list}}));
    EXPECT_TRUE(master.start_refused.load()) << "the host starts no engine";
    EXPECT_FALSE(master.stop_requested.load());
    const std::vector<frame> got = frames();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].handle, test::fake_engine_host::app_handle);
    EXPECT_EQ(got[0].id, msg_mbox);
    const std::string expected_text =
        "Can't start the sound engine: a patch parameter has an unknown type (30).";
    EXPECT_EQ(got[0].payload, cat({text(expected_text), le32_bytes(0)}));
    EXPECT_EQ(manager().get_parameters().size(), 1u); // the frame before it was taken
}

TEST_F(PatchManagerTest, UnknownInitClassReachingARunningEngineStopsIt) {
    build({level_init(701, 1.0f)});
    start();
    send(manager_handle, msg_init,
         cat({le32_bytes(31), le32_bytes(702), le32_bytes(target_handle), le32_bytes(p_mode),
              le32_bytes(0xFFFFFFFFu)}));
    master.process_span(96);
    EXPECT_TRUE(master.stop_requested.load());
    EXPECT_FALSE(master.start_refused.load());
    const std::vector<frame> got = frames();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload,
              cat({text("Can't start the sound engine: a patch parameter has an unknown type (31)."),
                   le32_bytes(0)}));
    EXPECT_EQ(manager().get_parameters().size(), 1u);
}

// --- values from the editor ----------------------------------------------------------------------

TEST_F(PatchManagerTest, EditorPpcIsAppliedAtTheStartOfTheNextSpan) {
    build({level_init(701, 1.0f, 0x2000010), mode_init(702, 0)});
    start();
    master.process_span(96 * 3);
    target->heard.clear();
    container.automation.clear();

    send(701, msg_ppc, cat({{0}, f32(7.5f)}));
    send(702, msg_ppc, cat({{1}, le16_bytes(1)}));
    // Waiting in the queue until the engine's next span.
    EXPECT_FALSE(container.setter->has_events());
    EXPECT_FLOAT_EQ(target->level, 1.0f);

    const sample_time span_start = master.clock;
    master.process_span(40);
    EXPECT_FLOAT_EQ(target->level, 7.5f);
    EXPECT_EQ(target->mode, 1);
    using report = ug_param_target::report;
    EXPECT_EQ(target->heard, (std::vector<report>{{span_start, p_level}, {span_start, p_mode}}));
    // The value event went to the setter's hidden output that feeds each input.
    EXPECT_EQ(target->plugs[p_level]->connectors.front()->output->owner, container.setter);
    EXPECT_EQ(container.automation,
              (std::vector<automation_call>{{0.75f, 0x2000010, false}, {0.5f, -1, true}}));
    EXPECT_TRUE(frames().empty());
}

// --- values from the engine ----------------------------------------------------------------------

TEST_F(PatchManagerTest, WatchedOutputSendsOnePpcPerChange) {
    build({{dsp_param_float, 710, source_handle, 0, 0x2000001, f32(0.0f), float_range}});
    ASSERT_NE(container.watcher, nullptr);
    EXPECT_EQ(container.watcher->plugs.size(), 3u);
    EXPECT_EQ(container.watcher->parameter_of(2), parameter(0));
    start();
    master.process_span(96 * 2);
    // The output's first report: the value it starts with.
    EXPECT_EQ(frames(), (std::vector<frame>{{710, msg_ppc, cat({{0}, f32(0.0f)})}}));

    source->move_at(master.clock + 10, 3.5f);
    master.process_span(96);
    EXPECT_EQ(frames(), (std::vector<frame>{{710, msg_ppc, cat({{0}, f32(3.5f)})}}));
    master.process_span(96 * 4);
    EXPECT_TRUE(frames().empty());

    // A controller moves the parameter, not the module: no event, only the value to the editor.
    manager().on_midi_controller(master.clock, 0x2000001, 1.0f);
    EXPECT_FALSE(source->has_events());
    EXPECT_FALSE(container.setter != nullptr && container.setter->has_events());
    EXPECT_EQ(frames(), (std::vector<frame>{{710, msg_ppc, cat({{0}, f32(10.0f)})}}));
    EXPECT_FLOAT_EQ(source->out, 3.5f);
}

TEST_F(PatchManagerTest, ControllerMovesParametersAndTellsTheEditor) {
    constexpr int32_t cc7 = 0x2000007;
    build({level_init(701, 0.0f, cc7),
           mode_init(702, 0, cc7),
           {dsp_param_bool, 703, target_handle, p_on, cc7, {0}, {}},
           {dsp_param_int, 704, target_handle, p_count, cc7, le32_bytes(3), {}},
           {dsp_param_text, 705, target_handle, p_file, cc7, text("a.wav"), text("wav")}});
    // Filed under the code in creation order; int and text ignore its values.
    EXPECT_EQ(manager().filed_under(cc7).size(), 5u);
    start();
    master.process_span(96);
    frames();

    struct step {
        float x;
        std::vector<frame> sent; // in filing order
    };
    const std::vector<step> steps{
        {0.5f,
         {{701, msg_ppc, cat({{0}, f32(5.0f)})},
          {702, msg_ppc, cat({{0}, le16_bytes(1)})},
          {703, msg_ppc, {0, 1}}}},
        // The same value again: the float sends again, enumeration and bool only on a change.
        {0.5f, {{701, msg_ppc, cat({{0}, f32(5.0f)})}}},
        {0.99f, {{701, msg_ppc, cat({{0}, f32(9.9f)})}, {702, msg_ppc, cat({{0}, le16_bytes(2)})}}},
        {0.0f,
         {{701, msg_ppc, cat({{0}, f32(0.0f)})},
          {702, msg_ppc, cat({{0}, le16_bytes(0)})},
          {703, msg_ppc, {0, 0}}}},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.x);
        const sample_time t = master.clock + 5;
        manager().on_midi_controller(t, cc7, s.x);
        EXPECT_EQ(frames(), s.sent);
        master.process_span(96);
        EXPECT_FLOAT_EQ(target->level, 10.0f * s.x);
    }
    EXPECT_FALSE(target->on);
    EXPECT_EQ(target->count, 3);
    EXPECT_EQ(target->file, "a.wav");
    // Another controller reaches nobody.
    manager().on_midi_controller(master.clock, 0x2000008, 1.0f);
    EXPECT_TRUE(frames().empty());
}

TEST_F(PatchManagerTest, ControllerValueLandsAtItsTime) {
    build({level_init(701, 0.0f, 0x4000105)});
    start();
    master.process_span(96);
    target->heard.clear();
    const sample_time t = master.clock + 30;
    manager().on_midi_controller(t, 0x4000105, 0.2f);
    master.process_span(96);
    EXPECT_EQ(target->heard, (std::vector<ug_param_target::report>{{t, p_level}}));
    EXPECT_FLOAT_EQ(target->level, 2.0f);
}

TEST_F(PatchManagerTest, SetNormalisedAppliesAndSendsFlagOne) {
    build({level_init(701, 0.0f, 0x2000003), mode_init(702, 0)});
    start();
    master.process_span(96);
    container.automation.clear();
    parameter(0)->set_normalised(0.25f);
    parameter(1)->set_normalised(0.7f);
    EXPECT_EQ(frames(), (std::vector<frame>{{701, msg_ppc, cat({{1}, f32(2.5f)})},
                                            {702, msg_ppc, cat({{1}, le16_bytes(2)})}}));
    master.process_span(96);
    EXPECT_FLOAT_EQ(target->level, 2.5f);
    EXPECT_EQ(target->mode, 2);
    EXPECT_EQ(container.automation,
              (std::vector<automation_call>{{0.25f, 0x2000003, false}, {1.0f, -1, false}}));
}

TEST_F(PatchManagerTest, MetaChangesTheListControllersChooseFrom) {
    build({mode_init(702, 0, 0x2000001)});
    start();
    send(702, msg_meta, text("A,B=5,C,D"));
    master.process_span(96);
    manager().on_midi_controller(master.clock, 0x2000001, 1.0f);
    EXPECT_EQ(frames(), (std::vector<frame>{{702, msg_ppc, cat({{0}, le16_bytes(7)})}}));
    manager().on_midi_controller(master.clock, 0x2000001, 0.3f);
    EXPECT_EQ(frames(), (std::vector<frame>{{702, msg_ppc, cat({{0}, le16_bytes(5)})}}));
}

// --- learning and filing -------------------------------------------------------------------------

TEST_F(PatchManagerTest, LearnTakesTheNextControllerAndSendsOneLern) {
    constexpr int32_t learned = 0x2000015;
    build({level_init(701, 0.0f), level_init(702, 0.0f, learned)});
    start();
    send(701, msg_ccid, le32_bytes(static_cast<uint32_t>(-2)));
    master.process_span(96);
    EXPECT_EQ(manager().get_learn_pending(), parameter(0));

    // Learned and applied in the same call; the parameter already filed there comes first.
    manager().on_midi_controller(master.clock, learned, 0.5f);
    EXPECT_EQ(frames(), (std::vector<frame>{{701, msg_lern, le32_bytes(learned)},
                                            {702, msg_ppc, cat({{0}, f32(5.0f)})},
                                            {701, msg_ppc, cat({{0}, f32(5.0f)})}}));
    EXPECT_EQ(manager().get_learn_pending(), nullptr);
    manager().on_midi_controller(master.clock, 0x2000016, 0.5f);
    EXPECT_TRUE(frames().empty());

    // The editor sends the learned code back: filed again under it, once.
    send(701, msg_ccid, le32_bytes(learned));
    master.process_span(96);
    EXPECT_EQ(manager().filed_under(learned),
              (std::vector<dsp_patch_parameter_base*>{parameter(1), parameter(0)}));
}

TEST_F(PatchManagerTest, CcidMinusOneUnfilesAndEndsAPendingLearn) {
    build({level_init(701, 0.0f, 0x2000001)});
    start();
    send(701, msg_ccid, le32_bytes(static_cast<uint32_t>(-2)));
    master.process_span(96);
    EXPECT_TRUE(manager().filed_under(0x2000001).empty());
    EXPECT_EQ(manager().get_learn_pending(), parameter(0));
    send(701, msg_ccid, le32_bytes(static_cast<uint32_t>(-1)));
    master.process_span(96);
    EXPECT_EQ(manager().get_learn_pending(), nullptr);
    manager().on_midi_controller(master.clock, 0x2000001, 0.5f);
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(parameter(0)->get_midi_controller(), -1);
}

// --- the audio path ------------------------------------------------------------------------------

TEST_F(PatchManagerTest, DrainAndProcessingAllocateNothing) {
    ASSERT_TRUE(test::install_allocation_counter());
    constexpr int32_t cc = 0x2000007;
    build({level_init(701, 0.0f, cc),
           mode_init(702, 0, cc),
           {dsp_param_bool, 703, target_handle, p_on, cc, {0}, {}},
           {dsp_param_int, 704, target_handle, p_count, -1, le32_bytes(0), {}},
           {dsp_param_float, 710, source_handle, 0, -1, f32(0.0f), float_range}});
    start();
    auto cycle = [&](int i) {
        const auto v = static_cast<float>(i % 10);
        // Editor messages (written outside the count; the drain and the work are counted).
        test::allocations_counting = false;
        send(701, msg_ppc, cat({{0}, f32(v)}));
        send(702, msg_ppc, cat({{1}, le16_bytes(static_cast<int16_t>(i % 3))}));
        send(704, msg_ppc, cat({{0}, le32_bytes(static_cast<uint32_t>(i))}));
        send(702, msg_meta, mode_list);
        send(701, msg_ccid, le32_bytes(static_cast<uint32_t>(-2)));
        source->move_at(master.clock + 7, v);
        test::allocations_counting = true;
        master.process_span(96);
        manager().on_midi_controller(master.clock + 3, 0x2000011, 0.1f * (i % 10)); // learned
        test::allocations_counting = false;
        send(701, msg_ccid, le32_bytes(static_cast<uint32_t>(cc)));
        test::allocations_counting = true;
        manager().on_midi_controller(master.clock + 5, cc, 0.1f * (i % 10));
        parameter(1)->set_normalised(0.3f);
        master.process_span(96 * 2);
        test::allocations_counting = false;
        frames();
    };
    for (int i = 0; i < 3; ++i) cycle(i);
    test::allocations_counted = 0;
    for (int i = 0; i < 100; ++i) cycle(i);
    test::allocations_counting = false;
    EXPECT_EQ(test::allocations_counted.load(), 0);
    // The work happened.
    EXPECT_EQ(target->count, 99);
    EXPECT_EQ(master.event_pool().dropped(), 0);
    EXPECT_EQ(master.queue_from_editor().discarded_frames(), 0u);
    EXPECT_EQ(host.queue.dropped_frames(), 0u);
}

// --- texts and lists as snapshots -------------------------------------------------------------------

TEST_F(PatchManagerTest, TextChangedAThousandTimesWhileRunningReachesEveryReaderWithoutAllocating) {
    build({{dsp_param_text, 705, target_handle, p_file, -1, text("kick.wav"), text("wav")}});
    // A second reader of the same value: the hidden output that carries it feeds both.
    auto* mirror = container.add<ug_param_target>(503);
    UPlug* hidden = target->plugs[p_file]->connectors.front()->output;
    connect_plugs(hidden, mirror->plugs[p_file].get());
    parameter(0)->publish_room();
    EXPECT_EQ(store().room(705), 3) << "the output and its two inputs";
    start();
    master.process_span(96);
    EXPECT_EQ(target->file, "kick.wav");
    EXPECT_TRUE(pump().empty());

    // Texts around the room every storage starts with, and far beyond it.
    const size_t lengths[] = {0, 9, 255, 256, 257, 300, 1000, 5000, 31};
    for (int i = 0; i < 1000; ++i) {
        std::string value(lengths[i % std::size(lengths)], static_cast<char>('a' + i % 26));
        value += std::to_string(i);
        send_text(705, value);
        // The drain, the value event and both copies run inside the span, under the guard that
        // aborts on any allocation.
        master.process_span(96);
        ASSERT_EQ(target->file, value) << i;
        ASSERT_EQ(mirror->file, value) << i;
        EXPECT_TRUE(pump().empty());
        // The parameter and the output hold the newest; every older one has come back.
        ASSERT_LE(store().outstanding(), 2u) << i;
    }
    EXPECT_EQ(returned, 1000) << "the one from init and every value but the last";
    EXPECT_EQ(host.queue.dropped_frames(), 0u);
    EXPECT_EQ(store().retired_waiting(), 0);
    tear_down();
    EXPECT_EQ(store().outstanding(), 0u) << "what the graph held goes with it";
}

TEST_F(PatchManagerTest, ListOfAThousandItemsReplacesTheOldOneWhileRunning) {
    constexpr int32_t cc = 0x2000001;
    build({mode_init(702, 0, cc)});
    start();
    master.process_span(96);
    std::string list;
    for (int i = 0; i < 1000; ++i)
        list += (i ? "," : "") + ("Item " + std::to_string(i)) + "=" + std::to_string(3 * i);
    send_list(702, list);
    master.process_span(96);
    {
        const platform::audio_thread_scope audio;
        manager().on_midi_controller(master.clock, cc, 1.0f);
        manager().on_midi_controller(master.clock, cc, 0.5f);
    }
    EXPECT_EQ(pump(), (std::vector<frame>{{702, msg_ppc, cat({{0}, le16_bytes(2997)})},
                                          {702, msg_ppc, cat({{0}, le16_bytes(1500)})}}));
    EXPECT_EQ(store().outstanding(), 1u);

    // The next list takes its place; the long one comes back.
    send_list(702, "A,B=5");
    master.process_span(96);
    {
        const platform::audio_thread_scope audio;
        manager().on_midi_controller(master.clock, cc, 1.0f);
    }
    EXPECT_EQ(pump(), (std::vector<frame>{{702, msg_ppc, cat({{0}, le16_bytes(5)})}}));
    EXPECT_EQ(returned, 1);
    master.process_span(96);
    master.process_span(96);
    EXPECT_EQ(target->mode, 5);
    tear_down();
    EXPECT_EQ(store().outstanding(), 0u);
}

TEST_F(PatchManagerTest, FullEditorQueueKeepsReturnsWaitingUntilThereIsRoom) {
    build({{dsp_param_text, 705, target_handle, p_file, -1, text(""), text("wav")}});
    start();
    master.process_span(96);
    pump();
    // Frames the editor has not read yet fill its queue to the last byte.
    size_t filler_frames = 0;
    for (int32_t length : {400, 40, 1}) {
        const bytes filler(static_cast<size_t>(length), 0x5A);
        for (;;) {
            my_msg_que_output_stream out(host.queue, 1, msg_prnt);
            out.write(filler.data(), length);
            if (!out.send()) break;
            ++filler_frames;
        }
    }
    const int callbacks_before = host.callbacks;
    for (int i = 0; i < 20; ++i) {
        send_text(705, "take " + std::to_string(i));
        master.process_span(96);
        EXPECT_EQ(target->file, "take " + std::to_string(i));
    }
    EXPECT_EQ(store().retired_waiting(), 20) << "the init value and 19 takes wait";
    EXPECT_GT(host.callbacks, callbacks_before) << "the host is asked to send them again";

    // The editor reads its queue; the host's engine callback sends what waited.
    EXPECT_EQ(pump().size(), filler_frames);
    {
        const platform::audio_thread_scope audio;
        return_retired_snapshots(master);
    }
    EXPECT_EQ(store().retired_waiting(), 0);
    EXPECT_TRUE(pump().empty());
    EXPECT_EQ(returned, 20);
    EXPECT_EQ(store().outstanding(), 1u) << "the newest, held by the parameter and the output";
    tear_down();
    EXPECT_EQ(store().outstanding(), 0u);
}

TEST_F(PatchManagerTest, SnapshotOfTheWrongKindComesStraightBackAndOldTextPpcStillApplies) {
    build({mode_init(702, 1), {dsp_param_text, 705, target_handle, p_file, -1, text("a.wav"), text("wav")}});
    start();
    master.process_span(96);
    pump();
    const int returned_before = returned;
    send_text(702, "not a list item");
    send_list(705, "not,a,text");
    master.process_span(96);
    EXPECT_TRUE(pump().empty());
    EXPECT_EQ(returned, returned_before + 2);
    EXPECT_EQ(target->mode, 1);
    EXPECT_EQ(target->file, "a.wav");

    // A text "ppc" reaches a running engine too.
    send(705, msg_ppc, cat({{0}, text("snare.wav")}));
    master.process_span(96);
    EXPECT_EQ(target->file, "snare.wav");
    tear_down();
    EXPECT_EQ(store().outstanding(), 0u);
}

} // namespace
} // namespace kv
