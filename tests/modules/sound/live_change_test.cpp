// A value changed while the engine plays must be heard without a restart. For every catalogue module
// with a list, enumeration or check-box plug, a render whose plug changes part-way through (the way
// the program hands an edit of an unwired plug to a running engine, or a program change or an
// automation message to a patch-memory list wired to the plug) must sound, once the module's own
// transition is over, like a render that had the new value from the start; in a polyphonic
// container, in every voice.

#include "engine/dsp_patch_manager.h"
#include "engine/dsp_patch_parameter.h"
#include "engine/voice.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "protocol/codec.h"
#include "protocol/message_stream.h"
#include "protocol/value_snapshot.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::live_change_test {
namespace {

using test::module_rig;

constexpr float rate = 44100.0f;
constexpr int64_t length = 22050;   // samples rendered
constexpr int64_t change_at = 5000; // not on a block boundary
// Long enough for filters, delays, envelopes and crossfades to forget the old value.
constexpr int64_t settle = 8000;

// One plug changed from its default to one of its other values.
struct live_case {
    std::string module;
    std::string plug;
    int32_t plug_index = 0;
    std::string from;
    std::string to;
    bool wirable = false; // an input a wire may feed, not a parameter set only in the pane
};

void PrintTo(const live_case& c, std::ostream* os) {
    *os << c.module << " / " << c.plug << ": " << c.from << " -> " << c.to;
}

// How a module's output is compared where equal samples cannot be expected.
enum class compare_kind {
    samples, // equal samples once the transition is over
    level,   // the same level (noise: the renders draw different stretches of one generator)
    tone,    // the same level and pitch, the phase aside: the phase reached before the change
             // depends on the old value
    held,    // the module keeps what the old value made until a later event
    restart, // the value is read when the engine starts: the user is told the change needs one
};

struct exception_row {
    const char* module;
    const char* plug;
    const char* to; // null: every value
    compare_kind kind;
};

constexpr exception_row exceptions[] = {
    {"Oscillator", "Waveform", "5", compare_kind::level},
    {"Oscillator", "Waveform", "6", compare_kind::level},
    {"Oscillator", "Freq Scale", nullptr, compare_kind::tone},
    {"Phase Dist Osc", "Freq Scale", nullptr, compare_kind::tone},
    // The two waves alternate cycle by cycle: which one plays depends on the cycles before.
    {"Phase Dist Osc", "Wave1", nullptr, compare_kind::tone},
    {"Phase Dist Osc", "Wave2", nullptr, compare_kind::tone},
    // The end segment is decided when a segment ends; a held gate ends none.
    {"8 Stage Env", "End Seg", nullptr, compare_kind::held},
    // A false trigger keeps the value drawn before.
    {"random", "Trigger in", nullptr, compare_kind::held},
    // The test is set up when the engine starts: the user is told to restart.
    {"Tester", "Test ID", nullptr, compare_kind::restart},
};

compare_kind compare_kind_of(const live_case& c) {
    for (const exception_row& row : exceptions)
        if (c.module == row.module && c.plug == row.plug && (row.to == nullptr || c.to == row.to))
            return row.kind;
    return compare_kind::samples;
}

// Modules that need a device, a file, a plug-in or a document of their own to make a sound, and
// the containers, which have no plugs of their own to change.
bool rigged(const Module_Info& record) {
    if (record.GetEngineFactory() == nullptr) return false;
    static const char* const skipped[] = {"Container", "Audio Out",   "Audio In",      "Sound In",
                                          "Sound Out", "Wave Player", "Wave Recorder", "Plugin"};
    for (const char* id : skipped)
        if (record.GetId() == id) return false;
    return true;
}

// Values of a list plug, in list order, as text. Some lists are number ranges of many thousand
// entries and every test program start lists them all: each value is looked up in a set, not in
// the list so far, which made the start take a minute and a half of CPU under the sanitizers.
std::vector<std::string> list_values(const InterfaceObject& plug) {
    if (plug.get_datatype() == DT_BOOL) return {"0", "1"};
    enum_value_table table;
    table.assign(plug.get_metadata());
    std::vector<std::string> values;
    std::unordered_set<std::string> seen;
    const int32_t n = table.count();
    for (int32_t i = 0; i < n; ++i) {
        const float x = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
        std::string v = std::to_string(table.normalised_to_value(x));
        if (seen.insert(v).second) values.push_back(std::move(v));
    }
    return values;
}

std::vector<live_case> catalogue_cases() {
    test::register_catalogue();
    std::vector<live_case> cases;
    for (const auto& [id, record] : ModuleFactory::Instance().GetRecords()) {
        if (!record || !rigged(*record)) continue;
        const InterfaceObjectArray& plugs = record->GetPlugs();
        for (size_t i = 0; i < plugs.size(); ++i) {
            const InterfaceObject& p = plugs[i];
            if (p.get_direction() != DR_IN && p.get_direction() != DR_PARAMETER) continue;
            if (p.get_datatype() != DT_ENUM && p.get_datatype() != DT_BOOL) continue;
            std::vector<std::string> values = list_values(p);
            std::string from = p.get_default();
            if (from.empty()) from = "0";
            // The first, the last and one between: each a change the module must follow.
            std::vector<std::string> targets;
            if (!values.empty()) {
                for (const size_t at : {size_t{0}, values.size() / 2, values.size() - 1})
                    if (values[at] != from &&
                        std::find(targets.begin(), targets.end(), values[at]) == targets.end())
                        targets.push_back(values[at]);
            }
            for (const std::string& to : targets)
                cases.push_back(
                    {id, p.get_name(), static_cast<int32_t>(i), from, to, p.get_direction() == DR_IN});
        }
    }
    return cases;
}

// Settings that keep a module in its working range on either value of the changed plug.
struct setting_row {
    const char* module;
    const char* plug;
    const char* text;
};
constexpr setting_row working_settings[] = {
    // The default 5 V is 50 kHz on the 1 V/kHz scale, past half the rate.
    {"Parametric EQ", "Pitch", "0.1"},
    // Its gain is taken when another input changes, at the value of that moment: held still.
    {"Parametric EQ", "Boost/Cut", "5"},
};

// Inputs that take a signal get one, so that what a module does to it is heard; inputs that
// trigger, gate or reset keep their resting value.
bool fed(const UPlug& p, const InterfaceObject& description) {
    if (p.direction != DR_IN || p.datatype != DT_FSAMPLE || p.is_connected()) return false;
    if (description.get_default() != "0") return false;
    const std::string& name = description.get_name();
    for (const char* word : {"Sync", "Gate", "Trig", "Clock", "Reset", "Hold", "Mod", "Mute"})
        if (name.find(word) != std::string::npos) return false;
    return true;
}

struct rendered {
    std::vector<std::vector<float>> outputs;
    size_t message_boxes = 0; // shown to the user during the run
};

// How a change reaches the module: an edit of its unwired plug in the property pane, or, for a plug
// wired from a patch-memory list, a program change or a MIDI automation message to that list's
// patch parameter.
enum class path { pane, program_change, automation };

constexpr int32_t manager_handle = 950;
constexpr int32_t parameter_handle = 951;
constexpr int32_t automation_code = 7;

// The patch parameter of the list that feeds the plug, made as the editor makes it at the start.
void init_list_parameter(module_rig& rig, const ug_base& list, int16_t value, const std::string& items) {
    my_msg_que_output_stream s(rig.master().queue_from_editor(), manager_handle, msg_init);
    write_init_header(s, {dsp_param_enum, parameter_handle, list.handle, 0, automation_code});
    write_value(s, value);
    write_text(s, items);
    s.send();
}

// The normalised value a controller sends for an item: the middle of its share of 0..1.
float normalised_of(const std::string& items, int32_t value) {
    enum_value_table table;
    table.assign(items);
    const int32_t n = table.count();
    for (int32_t i = 0; i < n; ++i) {
        const float x = (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
        if (table.normalised_to_value(x) == value) return x;
    }
    ADD_FAILURE() << "no item " << value << " in \"" << items << "\"";
    return 0.0f;
}

// Feeds `input` from a new patch-memory list holding `first`; items: the list's enumeration.
ug_base* feed_from_list(module_rig& rig, UPlug* input, const std::string& first) {
    ug_base* list = rig.add("PatchMemListIn2");
    connect_plugs(rig.plug(list, "List Out"), input);
    rig.set(list, "Value", first);
    return list;
}

// Starts the rig with the list's patch parameter made while the graph is built, before the first
// block, as the editor's "init" is.
void start_with_list(module_rig& rig, const ug_base& list, const std::string& first,
                     const std::string& items) {
    rig.container().set_patch_manager(patch_manager_ptr(
        std::make_unique<dsp_patch_manager>(rig.master(), manager_handle, &rig.container()).release(),
        [](dsp_patch_manager* done) { delete done; }));
    rig.start();
    init_list_parameter(rig, list, static_cast<int16_t>(std::stoi(first)), items);
    rig.master().drain_ui_queue();
}

// Changes the value now, by the given road.
void change_value(module_rig& rig, path via, UPlug* changed, const std::string& value,
                  const std::string& items) {
    const auto to = static_cast<int16_t>(std::stoi(value));
    switch (via) {
    case path::pane: // an unwired plug edited while playing
        changed->set_default_from_text(value);
        break;
    case path::program_change: { // the value the new program stores
        my_msg_que_output_stream s(rig.master().queue_from_editor(), parameter_handle, msg_ppc);
        write_ppc(s, 1, to);
        s.send();
        break;
    }
    case path::automation: // a controller message from the container's MIDI automation
        rig.container().get_patch_manager()->on_midi_controller(rig.now(), automation_code,
                                                                normalised_of(items, to));
        break;
    }
}

// The module with `plug` at `first`, changed to `second` at change_at when second is not empty.
rendered render(const live_case& c, const std::string& first, const std::string& second,
                path via = path::pane) {
    module_rig rig(rate, 96);
    ug_base* m = rig.add(c.module);
    rendered r;
    if (m == nullptr) return r;
    ug_base* list = nullptr;
    std::string items;
    InterfaceObjectArray descriptions;
    m->list_plugs(descriptions);
    UPlug* changed = nullptr;
    std::vector<test::rig_capture*> captures;
    for (auto& p : m->plugs) {
        if (p->index < 0 || p->index >= static_cast<int32_t>(descriptions.size())) continue;
        const InterfaceObject& d = descriptions[static_cast<size_t>(p->index)];
        const auto set = std::find_if(
            std::begin(working_settings), std::end(working_settings),
            [&](const setting_row& row) { return c.module == row.module && d.get_name() == row.plug; });
        if (p->index == c.plug_index) {
            changed = p.get();
            if (via == path::pane) {
                rig.set(changed, first);
            } else {
                items = p->datatype == DT_BOOL ? "Off=0,On=1" : d.get_metadata();
                list = feed_from_list(rig, changed, first);
            }
        } else if (set != std::end(working_settings)) {
            rig.set(p.get(), set->text);
        } else if (fed(*p, d)) {
            test::rig_source* s = rig.source(p.get());
            s->stream([](sample_time t) {
                return 0.3f *
                       static_cast<float>(std::sin(2.0 * M_PI * 330.0 * static_cast<double>(t) / rate));
            });
        } else if (p->direction == DR_OUT && p->datatype == DT_FSAMPLE) {
            captures.push_back(rig.capture(p.get()));
        }
    }
    if (changed == nullptr) return r;
    if (list != nullptr) start_with_list(rig, *list, first, items);
    if (!second.empty())
        rig.at(change_at,
               [&rig, changed, &second, &items, via] { change_value(rig, via, changed, second, items); });
    rig.run(length);
    for (const test::rig_capture* out : captures) r.outputs.push_back(out->samples);
    for (const auto& [handle, id] : rig.host().take_messages())
        if (id == msg_mbox) ++r.message_boxes;
    return r;
}

size_t zero_crossings(const std::vector<float>& v, size_t from) {
    size_t n = 0;
    for (size_t i = from + 1; i < v.size(); ++i)
        if ((v[i - 1] < 0.0f) != (v[i] < 0.0f)) ++n;
    return n;
}

double rms(const std::vector<float>& v, size_t from) {
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i) sum += static_cast<double>(v[i]) * v[i];
    return v.size() > from ? std::sqrt(sum / static_cast<double>(v.size() - from)) : 0.0;
}

// The renders' outputs once the change has settled: equal to a render that started with the new
// value, as the module's row of `exceptions` allows.
void expect_heard(const live_case& c, path via) {
    const compare_kind kind = compare_kind_of(c);
    if (kind == compare_kind::restart) {
        // The user hears nothing new, and is told so.
        EXPECT_EQ(render(c, c.from, c.to, via).message_boxes, 1u) << "the change needs a restart";
        EXPECT_EQ(render(c, c.to, "", via).message_boxes, 0u);
        return;
    }
    if (kind == compare_kind::held) GTEST_SKIP() << "not heard before a later event";
    const rendered changed = render(c, c.from, c.to, via);
    const rendered fresh = render(c, c.to, "", via);
    const rendered old = render(c, c.from, "", via);
    ASSERT_EQ(changed.outputs.size(), fresh.outputs.size());
    const auto from = static_cast<size_t>(change_at + settle);
    for (size_t o = 0; o < changed.outputs.size(); ++o) {
        const std::vector<float>& a = changed.outputs[o];
        const std::vector<float>& b = fresh.outputs[o];
        ASSERT_EQ(a.size(), b.size());
        if (kind != compare_kind::samples) {
            const double ra = rms(a, from), rb = rms(b, from);
            EXPECT_NEAR(ra, rb, 0.05 * std::max(rb, 1e-3)) << "output " << o;
            if (kind == compare_kind::tone) {
                const auto za = static_cast<double>(zero_crossings(a, from));
                const auto zb = static_cast<double>(zero_crossings(b, from));
                EXPECT_NEAR(za, zb, 0.05 * zb + 2.0) << "output " << o << ": zero crossings";
            }
            if (old.outputs[o] != b) {
                EXPECT_NE(a, old.outputs[o]) << "output " << o << ": the change was not heard at all";
            }
            continue;
        }
        double worst = 0.0, peak = 0.0;
        size_t worst_at = from;
        for (size_t i = from; i < a.size(); ++i) {
            const double d = std::fabs(static_cast<double>(a[i]) - b[i]);
            peak = std::max(peak, std::fabs(static_cast<double>(b[i])));
            if (d > worst) {
                worst = d;
                worst_at = i;
            }
        }
        EXPECT_LE(worst, 1e-4 + 1e-3 * peak)
            << "output " << o << " differs at sample " << worst_at << ": " << a[worst_at] << " against "
            << b[worst_at] << (old.outputs[o] == a ? " (the change was not heard at all)" : "");
    }
}

class LiveChangeTest : public ::testing::TestWithParam<live_case> {};

TEST_P(LiveChangeTest, ChangeWhilePlayingSoundsLikeStartingWithTheNewValue) {
    expect_heard(GetParam(), path::pane);
}

std::string case_name(const ::testing::TestParamInfo<live_case>& info) {
    std::string name =
        info.param.module + "_" + info.param.plug + "_" + info.param.to + "_" + std::to_string(info.index);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, LiveChangeTest, ::testing::ValuesIn(catalogue_cases()), case_name);

// A plug a patch-memory list feeds changes with the program, or with a controller that automates
// the list's parameter: the engine passes these on by another road than the pane's edits.
std::vector<live_case> wirable_cases() {
    std::vector<live_case> cases = catalogue_cases();
    std::erase_if(cases, [](const live_case& c) { return !c.wirable; });
    return cases;
}

class LiveChangeByPatchTest : public ::testing::TestWithParam<live_case> {};

TEST_P(LiveChangeByPatchTest, ProgramChangeSoundsLikeStartingWithTheNewValue) {
    expect_heard(GetParam(), path::program_change);
}

TEST_P(LiveChangeByPatchTest, AutomationSoundsLikeStartingWithTheNewValue) {
    expect_heard(GetParam(), path::automation);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, LiveChangeByPatchTest, ::testing::ValuesIn(wirable_cases()), case_name);

// In a polyphonic container the program hands an edit to the first voice's copy of the module.
// That voice may be idle (its note over, its modules suspended) while other voices play: every
// playing voice must still follow the edit, and so must the idle one when its next note starts.
struct voice_case {
    const char* plug;
    const char* from;
    const char* to;
    const char* waveform; // held throughout, or null
    path via;
};

void PrintTo(const voice_case& c, std::ostream* os) {
    *os << c.plug << ": " << c.from << " -> " << c.to << " by road " << static_cast<int>(c.via);
}

constexpr int32_t voice_block = 32;
constexpr int32_t voice_count = 4;
constexpr sample_time voice_length = 24000;
constexpr sample_time first_voice_resumes = 16000; // the idle first voice's next note

constexpr int32_t note_on(int32_t key) {
    return 0x90 | (key << 8) | (100 << 16);
}
constexpr int32_t note_off(int32_t key) {
    return 0x80 | (key << 8) | (64 << 16);
}

// Each voice's oscillator output, sample by sample; NaN where the voice was suspended.
using voice_outputs = std::vector<std::vector<float>>;

voice_outputs render_voices(const voice_case& c, const std::string& first, const std::string& second) {
    module_rig rig(rate, voice_block);
    rig.container().polyphony = voice_count;
    ug_base* cv = rig.add("Midi to CV");
    ug_base* osc = rig.add("Oscillator");
    rig.connect(cv, "Pitch", osc, "Pitch");
    if (c.waveform) rig.set(osc, "Waveform", c.waveform);
    UPlug* changed = rig.plug(osc, c.plug);
    const std::string items = "Sine, Saw, Ramp, Triangle, Pulse,White Noise,Pink Noise";
    ug_base* list = c.via == path::pane ? nullptr : feed_from_list(rig, changed, first);
    if (!list) rig.set(changed, first);
    rig.capture(osc, "Audio Out");
    test::rig_midi_source* midi = rig.midi_source(cv, "MIDI In");
    // The first note takes the first voice; three more hold the others to the end.
    rig.at(100, [midi] { midi->send(note_on(57)); });
    for (const int32_t key : {61, 64, 68}) rig.at(300, [midi, key] { midi->send(note_on(key)); });
    rig.at(1000, [midi] { midi->send(note_off(57)); });
    // What the voice monitor asks of a voice it finds silent.
    rig.at(1500, [&rig] { rig.container().voice_at(0).suspend_modules(); });
    if (!second.empty())
        rig.at(change_at,
               [&rig, changed, &second, &items, &c] { change_value(rig, c.via, changed, second, items); });
    rig.at(first_voice_resumes, [midi] { midi->send(note_on(73)); });

    const auto out_plug = static_cast<size_t>(rig.plug(osc, "Audio Out")->index);
    voice_outputs out(voice_count);
    for (sample_time t = voice_block; t <= voice_length; t += voice_block) {
        rig.at(t, [&rig, &out, out_plug] {
            for (int32_t v = 0; v < rig.container().voice_count(); ++v) {
                const Voice& voice = rig.container().voice_at(v);
                const float* samples = nullptr;
                for (const auto& m : voice.modules)
                    if (m->catalogue_id() == "Oscillator") samples = m->plugs[out_plug]->get_sample_buffer();
                for (int32_t i = 0; i < voice_block; ++i)
                    out[static_cast<size_t>(v)].push_back(voice.suspended || !samples ? NAN : samples[i]);
            }
        });
    }
    if (list) start_with_list(rig, *list, first, items);
    rig.run(voice_length + 1);
    EXPECT_EQ(rig.container().voice_count(), voice_count);
    return out;
}

class LiveChangeVoicesTest : public ::testing::TestWithParam<voice_case> {};

TEST_P(LiveChangeVoicesTest, EveryVoiceFollowsAnEditWhileTheFirstVoiceIsSuspended) {
    const voice_case& c = GetParam();
    const voice_outputs changed = render_voices(c, c.from, c.to);
    const voice_outputs fresh = render_voices(c, c.to, "");
    const voice_outputs old = render_voices(c, c.from, "");
    ASSERT_EQ(changed.size(), static_cast<size_t>(voice_count));
    for (size_t v = 0; v < changed.size(); ++v) {
        const std::vector<float>& a = changed[v];
        const std::vector<float>& b = fresh[v];
        ASSERT_EQ(a.size(), b.size());
        // The first voice is compared once its next note has run a while.
        const auto from = static_cast<size_t>(v == 0 ? first_voice_resumes + 2000 : change_at + settle);
        double worst = 0.0;
        size_t worst_at = from, compared = 0;
        bool differs_from_old = false;
        for (size_t i = from; i < a.size(); ++i) {
            if (std::isnan(b[i])) continue;
            ++compared;
            const double d = std::isnan(a[i]) ? 1.0 : std::fabs(static_cast<double>(a[i]) - b[i]);
            if (d > worst) {
                worst = d;
                worst_at = i;
            }
            if (old[v][i] != b[i]) differs_from_old = true;
        }
        EXPECT_GT(compared, 1000u) << "voice " << v << " did not play";
        EXPECT_TRUE(differs_from_old) << "voice " << v << ": the two values sound alike";
        EXPECT_LE(worst, 1e-4) << "voice " << v << " differs at sample " << worst_at << ": " << a[worst_at]
                               << " against " << b[worst_at];
    }
}

constexpr voice_case voice_cases[] = {
    {"Waveform", "1", "3", nullptr, path::pane},       {"Waveform", "1", "0", nullptr, path::pane},
    {"Pulse Width", "5", "2", "4", path::pane},        {"Waveform", "1", "3", nullptr, path::program_change},
    {"Waveform", "1", "0", nullptr, path::automation},
};

std::string voice_case_name(const ::testing::TestParamInfo<voice_case>& info) {
    const char* const roads[] = {"pane", "program", "automation"};
    std::string name =
        std::string(info.param.plug) + "_" + info.param.to + "_" + roads[static_cast<int>(info.param.via)];
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Oscillator, LiveChangeVoicesTest, ::testing::ValuesIn(voice_cases), voice_case_name);

} // namespace
} // namespace kv::live_change_test
