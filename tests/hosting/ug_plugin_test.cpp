/*
 * Runs ug_plugin, the engine module around a hosted plug-in object, against a fixture library that
 * logs the calls it receives. wrapper_rig loads the library as a plug-in record, makes wrappers
 * from it and reads the log back, as raw records or as short strings. Most tests hand the wrapper
 * to an engine_harness: prepare it, add it to the container, make the connections, start, then
 * step by samples. Requests in the other direction go through the fixture into the wrapper's host
 * callback. The log is shared by all objects of a loaded library, so tests reset it just before
 * the span they judge.
 */
#include "hosting/ug_plugin.h"
#include "model/base/model_services.h"

#include <gtest/gtest.h>

#include "engine/scheduler.h"
#include "platform/dynlib/dynlib.h"
#include "platform/framework/audio_thread.h"
#include "protocol/codec.h"
#include "protocol/message_stream.h"
#include "tools/engine_harness.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// What the fixture library recorded (tests/hosting/wrapper_fixture/wrapper_fixture.c).
struct fixture_call {
    char kind;
    int32_t opcode;
    // What these hold depends on kind. For 'e' they are time, type, value, value2 and plug; for
    // 'p' and 'q' a is the start and b the sample count; for 'a' a is the answer and b tells
    // whether anything was written. For 'o' b is the value passed, and c carries the opt value or
    // the first data bytes, depending on the opcode. The log is read in place through a pointer
    // from the C library, so order and sizes must match its struct.
    int64_t a, b, c, d, e;
    void* object;
};

// The fixture's engine plugs: pin 5 is GUI-only and has none, so the pins after it move up one.
enum : int32_t {
    wf_in = 0,
    wf_out = 1,
    wf_gain = 2,
    wf_midi = 3,
    wf_label = 4,
    wf_midi2 = 5,
    wf_midi_out = 6,
    wf_name = 7,
    wf_shape = 8,
    // One past the last plug, so it also serves as the smallest index that is too large in the
    // bad-plug cases.
    wf_plug_count = 9
};

// One plug-in record loaded from a fixture library, and the fixture's exports.
class wrapper_rig {
  public:
    explicit wrapper_rig(const char* path) : record(path, "Fixture", "", MI_STRUCTURE_VIEW, "", -1, 0) {
        program_model_services().plugin_engine_objects = &ug_plugin::make;
        EXPECT_FALSE(record.GetId().empty()) << record.GetLoadError();
        EXPECT_TRUE(record.LoadDll());
        // Drops whatever loading the library put in the log, so a test starts from an empty one.
        reset();
    }

    // Ownership moves only after the cast has succeeded. If the record yields nothing or another
    // type of module, made still owns it and destroys it on return, and the caller gets null.
    std::unique_ptr<ug_plugin> make() {
        std::unique_ptr<engine_module> made = record.CreateDspObject();
        auto* wrapper = dynamic_cast<ug_plugin*>(made.get());
        if (wrapper == nullptr) return nullptr;
        made.release();
        return std::unique_ptr<ug_plugin>(wrapper);
    }

    // Looks the export up in the library the record holds at that moment, so after a reload it
    // resolves in the new one. F has to be spelled exactly as the export is declared in C, because
    // a lookup by name cannot check the signature.
    template <class F>
    F fn(const char* name) {
        F f = record.GetLibrary()->function<F>(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // Returns a copy, so a test can keep the records past the next reset.
    std::vector<fixture_call> calls() {
        int count = 0;
        const auto* calls = fn<const fixture_call* (*)(int*)>("kv_fixture_calls")(&count);
        return {calls, calls + count};
    }
    void reset() { fn<void (*)()>("kv_fixture_reset")(); }
    // Makes a host request the way the plug-in would, starting from the object's pointer. The
    // arguments are reused freely between opcodes: data may carry a time cast to a pointer, and
    // index may carry the address of a name or of a result.
    intptr_t host(ug_plugin& w, int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* data = nullptr,
                  float opt = 0.0f) {
        return fn<intptr_t (*)(void*, int32_t, intptr_t, intptr_t, void*, float)>("kv_fixture_call_host")(
            w.plugin_object(), opcode, index, value, data, opt);
    }
    // The calls of one kind ('o' opcodes, 'p' process, 'e' events, 'q' quiet process) as text, for
    // readable comparisons: "o2", "p0+10", "e2@10:1/5" (type@time:value2/plug).
    std::vector<std::string> trace(const std::string& kinds, const void* object = nullptr) {
        std::vector<std::string> out;
        for (const fixture_call& c : calls()) {
            if (kinds.find(c.kind) == std::string::npos || (object != nullptr && c.object != object))
                continue;
            // An 'e' record with a=10, b=2, d=0, e=3 becomes "e2@10:0/3". Its value, field c, is
            // left out, so a test that cares about it must look at the raw record. Kinds without a
            // branch here, such as 'a', give no text even when asked for.
            if (c.kind == 'o')
                out.push_back("o" + std::to_string(c.opcode));
            else if (c.kind == 'p' || c.kind == 'q')
                out.push_back(std::string(1, c.kind) + std::to_string(c.a) + "+" + std::to_string(c.b));
            else if (c.kind == 'e')
                out.push_back("e" + std::to_string(c.b) + "@" + std::to_string(c.a) + ":" +
                              std::to_string(c.d) + "/" + std::to_string(c.e));
        }
        return out;
    }

    Module_Info_Plugin record;
};

// A module with one output of a data type (float or text) whose value the test sets and sends.
class ug_value_source final : public ug_module<ug_value_source> {
  public:
    explicit ug_value_source(int32_t datatype = DT_FLOAT) : datatype_(datatype) {}
    // The data type has to go along, since list_plugs declares the output from it; without it a
    // copy of a text source would come out with a float plug.
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_value_source>(datatype_); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Value", DR_OUT, datatype_, "", "", 0, "", nullptr);
    }
    // The value is stored first and announced second, stamped with this module's own clock, so a
    // listener that reacts to the state change finds the new value in place.
    void send(float value) {
        plugs[0]->value_float() = value;
        plugs[0]->transmit_state(clock, ST_STATIC);
    }
    void send(const std::string& text) {
        plugs[0]->value_text() = text;
        plugs[0]->transmit_state(clock, ST_STATIC);
    }

  private:
    int32_t datatype_;
};

// One build of the fixture library. The old flag matters where the two generations are expected to
// differ, which is in how a block is cut around events.
struct generation {
    const char* name;
    const char* path;
    bool old;
};
const generation k_generations[] = {
    {"new", KV_WRAPPER_FIXTURE_NEW_PATH, false},
    {"old", KV_WRAPPER_FIXTURE_OLD_PATH, true},
};

TEST(UgPluginTest, OpensAndClosesTheObjectInOrderAndDestroysItLast) {
    for (const generation& g : k_generations) {
        SCOPED_TRACE(g.name);
        // Declared outside the harness's scope, so the library and its log are still there when
        // the harness goes and destroys the wrapper it owns.
        wrapper_rig rig(g.path);
        {
            engine_harness h(64, 48000.0f);
            std::unique_ptr<ug_plugin> made = rig.make();
            ASSERT_NE(made, nullptr);
            ug_plugin* w = made.get();
            h.prepare(*w);
            h.container.add_module(std::move(made));
            ASSERT_EQ(w->plugs.size(), static_cast<size_t>(wf_plug_count));
            rig.reset();
            h.start();
            // The texts point at the host's copies before the object hears anything.
            const auto text = rig.fn<const char* (*)(void*, int)>("kv_fixture_text");
            ASSERT_NE(text(w->plugin_object(), 0), nullptr);
            EXPECT_STREQ(text(w->plugin_object(), 1), "");
            const std::vector<fixture_call> opened = rig.calls();
            // Asserted rather than expected because the records are indexed right after. The order
            // is sample rate, block size, then open, so the object knows both settings by the time
            // it opens.
            ASSERT_EQ(rig.trace("o"), (std::vector<std::string>{"o2", "o3", "o0"}));
            EXPECT_EQ(opened[0].c, 48000) << "sample rate as opt";
            EXPECT_EQ(opened[1].b, h.master.block_size());
            EXPECT_EQ(opened[2].b, 1);
            rig.reset();
            h.stop();
            EXPECT_EQ(rig.trace("o"), (std::vector<std::string>{"o1"}));
            EXPECT_EQ(text(w->plugin_object(), 0), nullptr) << "text pointers are cleared before close";
            EXPECT_EQ(text(w->plugin_object(), 1), nullptr);
            // Clears the close call, so that what the log shows after the brace comes from
            // destruction alone.
            rig.reset();
        }
        EXPECT_EQ(rig.trace("o"), (std::vector<std::string>{"o14"})) << "destroyed once, last";
    }
}

TEST(UgPluginTest, EventsReachTheObjectAtTheirTimesAndSplitTheNewGenerationsBlock) {
    for (const generation& g : k_generations) {
        SCOPED_TRACE(g.name);
        wrapper_rig rig(g.path);
        engine_harness h(32);
        std::unique_ptr<ug_plugin> made = rig.make();
        ug_plugin* w = made.get();
        h.prepare(*w);
        h.container.add_module(std::move(made));
        h.start();
        rig.reset();
        // A note on the second MIDI input at 0 and one on the first at 10.
        w->post_midi_event(0, 0x403C90, w->plugs[wf_midi2].get());
        // The words pack a MIDI message with the status in the low byte: 0x403E90 is 0x90, a
        // note-on on channel 1, note 0x3E = 62, velocity 0x40 = 64. The other word differs in the
        // note, 0x3C = 60.
        w->post_midi_event(10, 0x403E90, w->plugs[wf_midi].get());
        h.step(32);
        // MIDI inputs are numbered among the MIDI inputs: plug 5 is MIDI input 1.
        const std::vector<std::string> expected =
            g.old ? std::vector<std::string>{"e2@0:1/5", "e2@10:0/3", "p0+32"}
                  : std::vector<std::string>{"e2@0:1/5", "p0+10", "e2@10:0/3", "p10+22"};
        // For the new generation the 32 samples are cut at the event, 10 + 22, and the event falls
        // between the two pieces. The old one hears both events up front, with their times, and
        // then processes the block whole.
        EXPECT_EQ(rig.trace("pe"), expected);
        h.stop();
    }
}

TEST(UgPluginTest, PlugValuesAreInTheObjectsVariablesWhenItHearsOfThem) {
    for (const generation& g : k_generations) {
        SCOPED_TRACE(g.name);
        wrapper_rig rig(g.path);
        engine_harness h(32);
        auto* source = h.add<ug_test_source>();
        auto* gain = h.add<ug_value_source>(DT_FLOAT);
        auto* label = h.add<ug_value_source>(DT_TEXT);
        std::unique_ptr<ug_plugin> made = rig.make();
        ug_plugin* w = made.get();
        h.prepare(*w);
        h.container.add_module(std::move(made));
        h.connect(source->plugs[0].get(), w->plugs[wf_in].get());
        h.connect(gain->plugs[0].get(), w->plugs[wf_gain].get());
        h.connect(label->plugs[0].get(), w->plugs[wf_label].get());
        // With the gain of 3 sent below, an input level of 0.25 makes the expected output 0.75.
        source->level = 0.25f;
        h.start();
        h.step(32);
        // Start-up announces plug states too; they are dropped here so the search below finds only
        // what the three changes cause.
        rig.reset();

        gain->send(3.0f);
        // In Windows-1252 the accented e is the byte E9 and the euro sign the byte 80. The
        // expected literal is split before its final 1 because a hex escape takes in all hex
        // digits that follow it.
        label->send("Caf\u00e9 \u20ac1");
        source->drive(0.25f, ST_STOP);
        h.step(32);
        const auto text = rig.fn<const char* (*)(void*, int)>("kv_fixture_text");
        EXPECT_FLOAT_EQ(rig.fn<float (*)(void*)>("kv_fixture_gain")(w->plugin_object()), 3.0f);
        // The plug-in saw its 8-bit copy (Windows-1252) already changed when the event came.
        EXPECT_STREQ(text(w->plugin_object(), 2), "Caf\xe9 \x80"
                                                  "1");
        const float* out = w->plugs[wf_out]->get_sample_buffer();
        for (int i = 0; i < 32; ++i) ASSERT_FLOAT_EQ(out[i], 0.75f) << i;
        // A plug that stops reaches the object as static at least, with the plug's index.
        bool stopped_seen = false;
        // In an 'e' record b is the event type, c the state and e the plug. The flag is needed
        // because the loop would also pass if no such event had come.
        for (const fixture_call& c : rig.calls())
            if (c.kind == 'e' && c.b == KV_EVENT_PLUG_STATE && c.e == wf_in) {
                EXPECT_EQ(c.c, ST_STATIC);
                stopped_seen = true;
            }
        EXPECT_TRUE(stopped_seen);
        h.stop();
    }
}

TEST(UgPluginTest, HostCallbackAnswers) {
    wrapper_rig rig(KV_WRAPPER_FIXTURE_NEW_PATH);
    engine_harness h(32);
    auto* source = h.add<ug_test_source>();
    std::unique_ptr<ug_plugin> made = rig.make();
    ug_plugin* w = made.get();
    h.prepare(*w);
    h.container.add_module(std::move(made));
    h.connect(source->plugs[0].get(), w->plugs[wf_in].get());
    h.start();
    h.step(32);
    // Two steps of different length keep the answers apart: the module has reached 32 + 16 = 48
    // while its last block began at 32, so swapping the two times would show.
    h.step(16);

    struct answer_case {
        const char* what;
        int32_t opcode;
        intptr_t index;
        intptr_t expected;
    };
    const answer_case answers[] = {
        {"connected input is live", KV_HOST_IS_LIVE, wf_in, 1},
        {"unconnected output is not", KV_HOST_IS_LIVE, wf_out, 0},
        {"module time", KV_HOST_GET_MODULE_TIME, 0, 48},
        {"audio inputs", KV_HOST_AUDIO_INPUT_COUNT, 0, 1},
        {"audio outputs", KV_HOST_AUDIO_OUTPUT_COUNT, 0, 1},
        {"block start", KV_HOST_GET_BLOCK_START_TIME, 0, 32},
        {"plugs", KV_HOST_PLUG_COUNT, 0, wf_plug_count},
        {"handle", KV_HOST_GET_HANDLE, 0, w->handle},
        {"host version", KV_HOST_GET_VERSION, 0, 101500},
        {"unknown opcode", 11, 0, 0},
        {"sample buffer of a bad plug", KV_HOST_GET_SAMPLE_BUFFER, wf_plug_count, 0},
        {"liveness of a bad plug", KV_HOST_IS_LIVE, -1, 0},
    };
    for (const answer_case& c : answers) EXPECT_EQ(rig.host(*w, c.opcode, c.index), c.expected) << c.what;
    // The object's own copy of the plug's buffer, with guard room behind it; a block copies it
    // out to the engine's.
    const intptr_t own = rig.host(*w, KV_HOST_GET_SAMPLE_BUFFER, wf_out);
    EXPECT_NE(own, 0);
    EXPECT_NE(own, reinterpret_cast<intptr_t>(w->plugs[wf_out]->get_sample_buffer()));

    // Every opcode that names a plug leaves a bad index alone and answers 0.
    char buffer[64] = "untouched";
    // The last bad index, 1 << 40, has 32 zero low bits. Cut to 32 bits before the range check it
    // would turn into 0 and pass as a real plug, so the check has to be made on the full width.
    for (const int32_t opcode : {KV_HOST_TRANSMIT_STATE, KV_HOST_SET_TEXT_REFERENCE, KV_HOST_TRANSMIT_MIDI,
                                 KV_HOST_COMPLETE_PATH, KV_HOST_SET_TEXT})
        for (const intptr_t bad : {intptr_t{-1}, intptr_t{wf_plug_count}, intptr_t{1} << 40}) {
            EXPECT_EQ(rig.host(*w, opcode, bad, 2, buffer), 0) << opcode << " " << bad;
            EXPECT_STREQ(buffer, "untouched");
        }

    // A state sent for an earlier time than the module has reached changes nothing.
    rig.host(*w, KV_HOST_TRANSMIT_STATE, wf_out, ST_RUN, reinterpret_cast<void*>(intptr_t{10}));
    EXPECT_EQ(w->plugs[wf_out]->state, ST_STOP);
    // 48 is the module's present time, which is still accepted; the refused 10 lay before it. The
    // time travels in the data pointer.
    rig.host(*w, KV_HOST_TRANSMIT_STATE, wf_out, ST_RUN, reinterpret_cast<void*>(intptr_t{48}));
    EXPECT_EQ(w->plugs[wf_out]->state, ST_RUN);

    // The time record is the engine's, in the interface's layout.
    const auto* info = reinterpret_cast<const ModuleTimeInfo*>(rig.host(*w, KV_HOST_GET_TIME_INFO, 0, 0x400));
    ASSERT_NE(info, nullptr);
    EXPECT_DOUBLE_EQ(info->sample_rate, 44100.0);
    EXPECT_DOUBLE_EQ(info->tempo, 120.0);
    // The record that came back is const and belongs to the host, so the new tempo is set in a
    // copy and the request points to that.
    ModuleTimeInfo faster = *info;
    faster.tempo = 140.0;
    ModuleTempoRequest tempo{9, 0, 0, &faster, 0};
    EXPECT_EQ(rig.host(*w, KV_HOST_SET_TEMPO, 0, 0, &tempo), 1);
    EXPECT_DOUBLE_EQ(h.master.get_time_info(0x400).tempo, 140.0);
    // The three answers differ: 1 for a request that was taken, -1 for one with this other message
    // number, 0 for no request at all.
    tempo.message = 8;
    EXPECT_EQ(rig.host(*w, KV_HOST_SET_TEMPO, 0, 0, &tempo), -1);
    EXPECT_EQ(rig.host(*w, KV_HOST_SET_TEMPO, 0, 0, nullptr), 0);
    h.stop();
}

TEST(UgPluginTest, TextsMidiAndPathsThroughTheHostCallback) {
    wrapper_rig rig(KV_WRAPPER_FIXTURE_NEW_PATH);
    engine_harness h(32);
    auto* label = h.add<ug_value_source>(DT_TEXT);
    std::unique_ptr<ug_plugin> made = rig.make();
    ug_plugin* w = made.get();
    h.prepare(*w);
    h.container.add_module(std::move(made));
    auto* listener = h.add<ug_test_recorder>(1, true);
    h.connect(label->plugs[0].get(), w->plugs[wf_label].get());
    h.connect(w->plugs[wf_midi_out].get(), listener->plugs[2].get());
    h.start();
    h.step(32);
    const auto text = rig.fn<const char* (*)(void*, int)>("kv_fixture_text");

    // The object sets a text plug: the host's text (UTF-8) and the object's copy (8-bit) follow,
    // and the plug tells its listeners.
    EXPECT_EQ(rig.host(*w, KV_HOST_SET_TEXT, wf_name, 0, const_cast<char*>("/tmp/caf\xe9")), 0);
    EXPECT_EQ(w->plugs[wf_name]->value_text(), "/tmp/caf\u00e9");
    EXPECT_STREQ(text(w->plugin_object(), 1), "/tmp/caf\xe9");
    // The path of the text plug completes with the pin's file kind; the wide form with the
    // extension of the name it is given.
    char path[64] = {};
    EXPECT_EQ(rig.host(*w, KV_HOST_COMPLETE_PATH, wf_name, sizeof path, path), 0);
    EXPECT_STREQ(path, "/tmp/caf\xe9.wav");
    char small[8] = {};
    // The eight bytes hold seven characters and the terminator, so the cut falls inside the name,
    // before any extension.
    rig.host(*w, KV_HOST_COMPLETE_PATH, wf_name, sizeof small, small);
    EXPECT_STREQ(small, "/tmp/ca") << "cut to the buffer, terminated";
    char16_t wide[64] = {};
    EXPECT_EQ(rig.host(*w, KV_HOST_COMPLETE_PATH_WIDE, reinterpret_cast<intptr_t>("/a/b.mid"), 64, wide), 0);
    EXPECT_EQ(std::u16string(wide), u"/a/b.mid");
    // For the wide form the size counts characters, not bytes: 4 leaves room for three and the
    // terminator. The name to complete comes in as an address in the index argument.
    char16_t tiny[4] = {};
    rig.host(*w, KV_HOST_COMPLETE_PATH_WIDE, reinterpret_cast<intptr_t>("/a/b.mid"), 4, tiny);
    EXPECT_EQ(std::u16string(tiny), u"/a/");

    // A text change reaches the object with a reference to its wire, which opcode 2 accepts and
    // no other number does.
    rig.reset();
    label->send("one");
    h.step(32);
    intptr_t reference = 0;
    // The reference arrives in value2 of the plug's state event; if several came, the last one is
    // kept.
    for (const fixture_call& c : rig.calls())
        if (c.kind == 'e' && c.b == KV_EVENT_PLUG_STATE && c.e == wf_label) reference = c.d;
    ASSERT_NE(reference, 0);
    // Changes the text at the source without announcing it, so the object's copy stays at "one"
    // until something fetches it again. Both requests below answer 0, and only the copy shows
    // which of them was accepted.
    label->plugs[0]->value_text() = "two";
    EXPECT_EQ(rig.host(*w, KV_HOST_SET_TEXT_REFERENCE, wf_label, reference + 8), 0);
    EXPECT_STREQ(text(w->plugin_object(), 0), "one");
    EXPECT_EQ(rig.host(*w, KV_HOST_SET_TEXT_REFERENCE, wf_label, reference), 0);
    EXPECT_STREQ(text(w->plugin_object(), 0), "two");

    // MIDI from the object's output reaches the module behind it at the time given, never
    // earlier than the object's time; an input or a plug of another type sends nothing.
    listener->trace.events.clear();
    const sample_time now = w->clock;
    // The two notes go out in reverse time order. The later call asks for now - 20, is moved up to
    // now and is therefore heard first; the first keeps its now + 5.
    rig.host(*w, KV_HOST_TRANSMIT_MIDI, wf_midi_out, 0x403C90, reinterpret_cast<void*>(intptr_t{now + 5}));
    rig.host(*w, KV_HOST_TRANSMIT_MIDI, wf_midi_out, 0x403D90, reinterpret_cast<void*>(intptr_t{now - 20}));
    rig.host(*w, KV_HOST_TRANSMIT_MIDI, wf_midi, 0x403E90, nullptr);
    rig.host(*w, KV_HOST_TRANSMIT_MIDI, wf_out, 0x403E90, nullptr);
    h.step(32);
    std::vector<std::pair<sample_time, intptr_t>> heard;
    for (const auto& e : listener->trace.events)
        if (e.kind == UET_MIDI) heard.emplace_back(e.time, e.a);
    EXPECT_EQ(heard, (std::vector<std::pair<sample_time, intptr_t>>{{now, 0x403D90}, {now + 5, 0x403C90}}));
    h.stop();
}

TEST(UgPluginTest, ATableIsSharedByNameAndTag) {
    // The tables are shared across the program rather than held by a wrapper, so one left by
    // another test could answer 1 where a new table is expected.
    clear_plugin_lookup_tables();
    wrapper_rig rig(KV_WRAPPER_FIXTURE_NEW_PATH);
    std::unique_ptr<ug_plugin> first = rig.make();
    std::unique_ptr<ug_plugin> second = rig.make();
    float* a = nullptr;
    float* b = nullptr;
    float* c = nullptr;
    // The address of the result pointer goes in as index, the entry count as value, the name as
    // data and the tag as opt.
    const auto ask = [&](ug_plugin& w, const char* name, float tag, intptr_t entries, float** out) {
        return rig.host(w, KV_HOST_GET_LOOKUP_TABLE, reinterpret_cast<intptr_t>(out), entries,
                        const_cast<char*>(name), tag);
    };
    EXPECT_EQ(ask(*first, "curve", 44100.0f, 512, &a), 0) << "a new table is the caller's to fill";
    ASSERT_NE(a, nullptr);
    a[511] = 7.0f;
    EXPECT_EQ(ask(*second, "curve", 44100.0f, 512, &b), 1);
    EXPECT_EQ(b, a);
    EXPECT_EQ(ask(*second, "curve", 48000.0f, 512, &b), 0) << "another tag: fill again";
    EXPECT_EQ(ask(*second, "curve", 48000.0f, 256, &c), 1) << "a smaller request shares the table";
    // Asking for more than the table holds gives room for it; the old array stays alive.
    EXPECT_EQ(ask(*first, "curve", 48000.0f, 1024, &c), 0);
    c[1023] = 1.0f;
    // This element was written before the name was asked for with another tag and then with more
    // entries. An object may hold on to its pointer, so neither request may free or overwrite the
    // older array.
    EXPECT_FLOAT_EQ(a[511], 7.0f);
    // A refusal answers 0, just as a new table does, so a caller has to look at the pointer and
    // not the answer to know whether it got one.
    for (const intptr_t entries : {intptr_t{0}, intptr_t{-5}, intptr_t{1} << 40})
        EXPECT_EQ(ask(*first, "other", 0.0f, entries, &c), 0) << entries;
    EXPECT_EQ(ask(*first, "curve", 0.0f, 4, nullptr), 0);
    clear_plugin_lookup_tables();
}

// Path completion and shared tables allocate: asked for from a block they answer 0, write
// nothing and the module says once that they belong to its open (the audio-thread guard of the
// test program aborts on any allocation in a block).
TEST(UgPluginTest, AllocatingServicesAreRefusedFromTheAudioPath) {
    clear_plugin_lookup_tables();
    wrapper_rig rig(KV_WRAPPER_FIXTURE_NEW_PATH);
    engine_harness h(32);
    std::unique_ptr<ug_plugin> made = rig.make();
    ug_plugin* w = made.get();
    h.prepare(*w);
    h.container.add_module(std::move(made));
    h.start();
    (void)h.host.take_messages();
    // Arms the fixture to make the request from inside its process routine during the next step.
    // It logs the result as an 'a' record, because a call made from the test itself would not be
    // on the audio path.
    const auto ask = rig.fn<void (*)(int32_t)>("kv_fixture_ask_while_processing");
    for (const int32_t opcode :
         {KV_HOST_COMPLETE_PATH, KV_HOST_GET_LOOKUP_TABLE, KV_HOST_COMPLETE_PATH_WIDE}) {
        SCOPED_TRACE(opcode);
        rig.reset();
        ask(opcode);
        h.step(32);
        int asked = 0;
        for (const fixture_call& c : rig.calls())
            if (c.kind == 'a') {
                ++asked;
                EXPECT_EQ(c.opcode, opcode);
                EXPECT_EQ(c.a, 0) << "answer";
                EXPECT_EQ(c.b, 0) << "the service wrote nothing";
            }
        EXPECT_EQ(asked, 1);
    }
    // Three different services were refused above, yet one message box is expected: the notice is
    // given once per module, not once per service.
    int boxes = 0;
    for (const auto& [handle, id] : h.host.take_messages()) boxes += id == msg_mbox;
    EXPECT_EQ(boxes, 1) << "said once";
    h.stop();
    // Outside a block the same object gets its table.
    float* table = nullptr;
    // The answer 0 is the same as in the refused case; the pointer checked below tells that this
    // time a table was made.
    EXPECT_EQ(rig.host(*w, KV_HOST_GET_LOOKUP_TABLE, reinterpret_cast<intptr_t>(&table), 16,
                       const_cast<char*>("fixture table"), 1.0f),
              0);
    EXPECT_NE(table, nullptr);
    clear_plugin_lookup_tables();
}

TEST(UgPluginTest, QueuedEventsComeBackUnchangedAndEngineKindsAreRefused) {
    wrapper_rig rig(KV_WRAPPER_FIXTURE_NEW_PATH);
    engine_harness h(32);
    std::unique_ptr<ug_plugin> made = rig.make();
    ug_plugin* w = made.get();
    h.prepare(*w);
    h.container.add_module(std::move(made));
    h.start();
    rig.reset();
    // Distinct numbers show up any mix-up of fields. Plug 33 lies past the fixture's nine plugs
    // and still has to come back, since the fields of an object's own event kind are passed
    // through as they are.
    PluginEvent own{};
    own.time = 5;
    own.type = 40;
    own.value = 11;
    own.value2 = 22;
    own.plug = 33;
    EXPECT_EQ(rig.host(*w, KV_HOST_QUEUE_EVENT, 0, 0, &own), 0);
    // These kinds are the engine's to send. Each is dropped on the way in, which is why the count
    // below stays at the one event queued before.
    for (const int32_t kind : {KV_EVENT_PLUG_STATE, KV_EVENT_MIDI, 20, 21}) {
        PluginEvent engine_kind = own;
        engine_kind.type = kind;
        rig.host(*w, KV_HOST_QUEUE_EVENT, 0, 0, &engine_kind);
    }
    EXPECT_EQ(w->event_count(), 1);
    h.step(32);
    EXPECT_EQ(rig.trace("pe"), (std::vector<std::string>{"p0+5", "e40@5:22/33", "p5+27"}));
    const std::vector<fixture_call> calls = rig.calls();
    // Record 1 is the event between the two process calls. Its value is checked here because the
    // trace text does not show it.
    EXPECT_EQ(calls[1].c, 11);
    h.stop();
}

TEST(UgPluginTest, DataTravelsBetweenTheObjectAndTheEditorAsSdkMessages) {
    wrapper_rig rig(KV_WRAPPER_FIXTURE_NEW_PATH);
    engine_harness h(32);
    std::unique_ptr<ug_plugin> made = rig.make();
    ug_plugin* w = made.get();
    h.prepare(*w);
    h.container.add_module(std::move(made));
    h.start();

    // Object to editor: "sdk" to the module's handle with value, count and the bytes.
    const char bytes[] = "wave";
    // Index is the byte count and value the number that travels with the bytes. The three requests
    // after it, with a negative count, no data and one byte too many, also answer 0, so only the
    // queue can show that they sent nothing.
    EXPECT_EQ(rig.host(*w, KV_HOST_SEND_TO_GUI, 4, 77, const_cast<char*>(bytes)), 0);
    EXPECT_EQ(rig.host(*w, KV_HOST_SEND_TO_GUI, -1, 77, nullptr), 0);
    EXPECT_EQ(rig.host(*w, KV_HOST_SEND_TO_GUI, 4, 77, nullptr), 0);
    const std::vector<char> too_many(static_cast<size_t>(sdk_max_bytes) + 1, 'x');
    EXPECT_EQ(rig.host(*w, KV_HOST_SEND_TO_GUI, sdk_max_bytes + 1, 77, const_cast<char*>(too_many.data())),
              0);
    int32_t handle = 0;
    // A frame is read in a fixed order: open it for the handle, read the id, then the payload, and
    // end the frame before the next can be opened.
    ASSERT_TRUE(detail::open_message(h.host.queue, handle));
    int32_t id = 0;
    ASSERT_TRUE(detail::read_message_id(h.host.queue, handle, id));
    EXPECT_EQ(handle, w->handle);
    EXPECT_EQ(id, msg_sdk);
    my_msg_que_input_stream in(h.host.queue);
    int32_t value = 0;
    int32_t count = 0;
    // Sized to the protocol's bound, because the count is not known until read_sdk has filled the
    // buffer.
    std::vector<uint8_t> got(static_cast<size_t>(sdk_max_bytes));
    EXPECT_TRUE(read_sdk(in, value, got.data(), count));
    EXPECT_EQ(value, 77);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "wave");
    h.host.queue.end_frame();
    EXPECT_FALSE(detail::open_message(h.host.queue, handle)) << "the refused sends left nothing";

    // Editor to object: opcode 12 with the bytes, on the engine's next span.
    rig.reset();
    {
        my_msg_que_output_stream out(h.master.queue_from_editor(), w->handle, msg_sdk);
        ASSERT_TRUE(write_sdk(out, 5, "ABCD", 4));
        ASSERT_TRUE(out.send());
    }
    // Frames no editor of ours writes: a count past the bound, and one past the frame's end. Both
    // are dropped and counted before a byte of their data is taken.
    const uint32_t discarded_before = h.master.queue_from_editor().discarded_frames();
    // Both frames carry four bytes of data. The first count breaks the bound itself; 40 is within
    // it but promises more than the frame holds.
    for (int32_t count : {sdk_max_bytes + 1, 40}) {
        my_msg_que_output_stream out(h.master.queue_from_editor(), w->handle, msg_sdk);
        out.write_int(6);
        out.write_int(count);
        out.write("EFGH", 4);
        ASSERT_TRUE(out.send());
    }
    h.step(32);
    EXPECT_EQ(h.master.queue_from_editor().discarded_frames(), discarded_before + 2);
    EXPECT_EQ(h.master.queue_from_editor().last_discard().why, discard_reason::malformed);
    bool heard = false;
    for (const fixture_call& c : rig.calls())
        if (c.kind == 'o' && c.opcode == KV_OP_GUI_DATA) {
            heard = true;
            EXPECT_EQ(c.a, 4);
            EXPECT_EQ(c.b, 5);
            int32_t first = 0;
            // The fixture logs the first four bytes as one integer, so the expected number is
            // built from the same bytes in memory order and holds on either endianness.
            std::memcpy(&first, "ABCD", 4);
            EXPECT_EQ(c.c, first);
        }
    EXPECT_TRUE(heard);
    h.stop();
}

TEST(UgPluginTest, VoiceCopiesFindEachOtherAndTakeTheChangedRoutine) {
    wrapper_rig rig(KV_WRAPPER_FIXTURE_NEW_PATH);
    engine_harness h(32);
    std::unique_ptr<ug_plugin> made = rig.make();
    ug_plugin* w = made.get();
    h.prepare(*w);
    h.container.add_module(std::move(made));
    // The object switches to its quiet routine and tells the host, before voices are made.
    rig.fn<void (*)(void*)>("kv_fixture_switch_to_quiet")(w->plugin_object());
    EXPECT_EQ(rig.host(*w, KV_HOST_RELOAD_PROCESS), 0);
    std::unique_ptr<ug_base> copy = w->clone();
    // Borrowed pointer: copy keeps ownership until it is moved into the container, and voice stays
    // usable after that.
    auto* voice = dynamic_cast<ug_plugin*>(copy.get());
    ASSERT_NE(voice, nullptr);
    ASSERT_NE(voice->plugin_object(), nullptr);
    EXPECT_NE(voice->plugin_object(), w->plugin_object()) << "each voice has an object of its own";
    h.container.add_module(std::move(copy));

    void* found = nullptr;
    EXPECT_EQ(rig.host(*voice, KV_HOST_GET_PRIMARY_INSTANCE, 0, 0, &found), 1);
    EXPECT_EQ(found, w->plugin_object());
    EXPECT_EQ(rig.host(*w, KV_HOST_GET_PRIMARY_INSTANCE, 0, 0, &found), 1);
    EXPECT_EQ(found, w->plugin_object());
    EXPECT_EQ(rig.host(*w, KV_HOST_GET_NEXT_CLONE, 0, 0, &found), 1);
    EXPECT_EQ(found, voice->plugin_object());
    // The end of the chain is a null object with the answer 1, not an answer of 0, so code that
    // walks the voices must stop on the pointer.
    EXPECT_EQ(rig.host(*voice, KV_HOST_GET_NEXT_CLONE, 0, 0, &found), 1);
    EXPECT_EQ(found, nullptr);

    h.start();
    rig.reset();
    h.step(32);
    // Both objects write to one log, so the trace is filtered by object. The voice was never
    // switched by the test; it runs the quiet routine because it was cloned after the original
    // reported its change.
    EXPECT_EQ(rig.trace("pq", w->plugin_object()), (std::vector<std::string>{"q0+32"}));
    EXPECT_EQ(rig.trace("pq", voice->plugin_object()), (std::vector<std::string>{"q0+32"}));
    h.stop();
}

TEST(UgPluginTest, AWrapperOutlivesAReloadOfItsRecordAndTheOldLibraryGoesWithIt) {
    wrapper_rig rig(KV_WRAPPER_FIXTURE_NEW_PATH);
    std::unique_ptr<ug_plugin> older = rig.make();
    ASSERT_NE(older, nullptr);
    // Held weakly, since a shared pointer kept here would itself keep the old library loaded and
    // hide who else does.
    std::weak_ptr<platform::DynamicLibrary> old_library = rig.record.GetLibrary();
    rig.record.Reload();
    ASSERT_NE(rig.record.GetLibrary(), nullptr);
    EXPECT_NE(rig.record.GetLibrary(), old_library.lock()) << "a reload loads a library of its own";
    std::unique_ptr<ug_plugin> newer = rig.make();
    ASSERT_NE(newer, nullptr);
    EXPECT_FALSE(old_library.expired()) << "the older object still runs the old code";
    // The older object is still answered by the old code.
    EXPECT_EQ(rig.host(*older, KV_HOST_GET_VERSION), 101500);
    // By now the record holds the new library, so this wrapper was the last owner of the old one
    // and its end unloads it.
    older.reset();
    EXPECT_TRUE(old_library.expired());
}

TEST(UgPluginTest, ABareWrapperListsThePlaceholdersPlugsAndDoesNothing) {
    ug_plugin bare;
    InterfaceObjectArray plugs;
    bare.list_plugs(plugs);
    ASSERT_EQ(plugs.size(), 20u);
    for (const InterfaceObject& p : plugs) {
        EXPECT_EQ(p.get_direction(), DR_CONTAINER_IO);
        EXPECT_EQ(p.get_datatype(), DT_FSAMPLE);
        EXPECT_EQ(p.get_flags(), 0x44);
        EXPECT_EQ(p.get_default(), "0");
    }
    EXPECT_FALSE(bare.events_empty());
    // Called directly, because a bare wrapper has no plug-in object for the rig to go through; the
    // version is answered without one.
    EXPECT_EQ(bare.HostCallback(KV_HOST_GET_VERSION, 0, 0, nullptr, 0.0f), 101500);
}

} // namespace
} // namespace kv::test
