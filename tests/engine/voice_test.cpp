#include "engine/voice.h"

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kv {
namespace {

// A note source with `outputs` audio outputs. As a drum trigger (no voices of its own) it marks
// the modules fed by output i with voice i + 1.
class test_note_source : public ug_base, public voice_note_source {
  public:
    explicit test_note_source(bool polyphonic = true, int32_t outputs = 1)
        : polyphonic_(polyphonic), outputs_(outputs) {
        flags = UGF_RUNS_EARLY | UGF_STAYS_WITH_VOICE | UGF_POLYPHONIC;
        set_sub_process(&ug_base::sub_process_idle);
    }
    std::unique_ptr<ug_base> create_new() override {
        return std::make_unique<test_note_source>(polyphonic_, outputs_);
    }
    void list_plugs(InterfaceObjectArray& plugs) override {
        for (int32_t i = 0; i < outputs_; ++i)
            plugs.emplace_back(nullptr, "Out" + std::to_string(i), DR_OUT, DT_FSAMPLE, "0", "", 0, "",
                               nullptr);
    }
    bool creates_voices() const noexcept override { return polyphonic_; }
    void assign_drum_voices() override {
        for (int32_t i = 0; i < outputs_; ++i)
            for (connector* c : plugs[static_cast<size_t>(i)]->connectors)
                c->input->owner->propagate_voice_downstream(i + 1);
    }

  private:
    bool polyphonic_;
    int32_t outputs_;
};

// One audio input (0), one float parameter (1), one audio output (2).
class voice_node : public ug_base {
  public:
    voice_node() { set_sub_process(&ug_base::sub_process_idle); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<voice_node>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "In", DR_IN, DT_FSAMPLE, "0", "", 0, "", nullptr);
        plugs.emplace_back(&param, "Param", DR_PARAMETER, DT_FLOAT, "0", "", 0, "", nullptr);
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", nullptr);
    }
    float param = 0.0f;
};

// A voice_node whose class runs its copies in lanes.
class lane_node final : public voice_node {
  public:
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<lane_node>(); }
    lane_routine_table lane_routines() const noexcept override {
        static constexpr lane_routine routines[] = {
            {&ug_base::sub_process_nothing, &one_after_another<ug_base, &ug_base::sub_process_nothing>}};
        return {routines, 1};
    }
};

using note_event = std::tuple<int32_t, intptr_t, intptr_t, int64_t>; // kind, channel, b, key

class VoiceTest : public ::testing::Test {
  protected:
    template <class T, class... Args>
    T* add(Args&&... args) {
        return test::add_with_plugs<T>(top, master, std::forward<Args>(args)...);
    }
    // Finishes the graph as the document side does and starts the engine.
    void build_and_open(int16_t polyphony) {
        top.polyphony = polyphony;
        test::open_graph(top, master);
    }
    // The note events queued on a voice's note source, taken off its list.
    std::vector<note_event> take_notes(int32_t voice) {
        std::vector<note_event> out;
        ug_base* source = top.voice_at(voice).note_source;
        for (ug_event* e = source->first_event(); e;) {
            ug_event* next = e->next;
            if (e->kind >= UET_NOTE_ON && e->kind <= UET_NOTE_RETRIGGER) {
                out.emplace_back(e->kind, e->a, e->b, e->value);
                source->delete_event(e);
            }
            e = next;
        }
        return out;
    }
    int32_t play(sample_time t, int32_t key) { return top.allocate_voice(t, 0, key, 100, -1); }

    test::fake_engine_host host;
    KvAudioMaster master{&host};
    ug_container top;
};

// The clone of a polyphonic module, whether its pair was made here or appended from a nested
// container's pass; the first pair of a prototype wins; a module that is not polyphonic is its
// own "clone"; a polyphonic one without a pair has none.
TEST(CloneLookup, FindsEachPrototypesFirstCloneAndLeavesSingleModulesThemselves) {
    test::ug_test_plain poly[4] = {test::ug_test_plain(UGF_POLYPHONIC), test::ug_test_plain(UGF_POLYPHONIC),
                                   test::ug_test_plain(UGF_POLYPHONIC), test::ug_test_plain(UGF_POLYPHONIC)};
    test::ug_test_plain clones[5];
    test::ug_test_plain single;
    CUGLookupList nested;
    nested.add(&poly[2], &clones[2]);
    CUGLookupList lookup;
    lookup.add(&poly[0], &clones[0]);
    lookup.add(&poly[1], &clones[1]);
    lookup.add(&poly[0], &clones[4]); // a later pair of the same prototype
    lookup.append(nested);
    const struct {
        ug_base* module;
        ug_base* expected;
    } rows[] = {
        {&poly[0], &clones[0]}, {&poly[1], &clones[1]}, {&poly[2], &clones[2]},
        {&poly[3], nullptr},    {&single, &single},
    };
    for (const auto& r : rows) EXPECT_EQ(lookup.find_clone(r.module), r.expected);
    EXPECT_EQ(lookup.pairs().size(), 4u);
}

TEST_F(VoiceTest, VoicesAreTakenHighestFirstThenTheEarliestStartedOnceAllAreHeld) {
    add<test_note_source>();
    build_and_open(6);
    ASSERT_EQ(top.voice_count(), 6);
    std::vector<int32_t> chosen;
    for (int32_t i = 0; i < 7; ++i) chosen.push_back(play(10 + i, 60 + i));
    // Voice 0 first (never played), then the idle voices from the top, then the earliest start.
    EXPECT_EQ(chosen, (std::vector<int32_t>{0, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(top.voice_at(0).key, 66);
    EXPECT_EQ(take_notes(5), (std::vector<note_event>{{UET_NOTE_ON, 0, 100, 61}}));
}

TEST_F(VoiceTest, TheVoiceReleasedLongestAgoIsTakenAndASuspendedOneBeforeIt) {
    add<test_note_source>();
    build_and_open(3);
    for (int32_t i = 0; i < 3; ++i) play(10 + i, 60 + i); // voices 0, 2, 1
    EXPECT_EQ(top.note_off(20, 0, 62, 0), 1);
    EXPECT_EQ(top.note_off(21, 0, 61, 0), 2);
    EXPECT_EQ(take_notes(1).back(), (note_event{UET_NOTE_OFF, 0, 0, 62}));

    top.voice_at(2).suspend_modules();
    EXPECT_EQ(top.voice_at(2).release_time, 0);
    EXPECT_EQ(play(30, 70), 2); // suspended (release time 0) comes first
    EXPECT_EQ(play(31, 71), 1); // then the one released longest ago
    EXPECT_FALSE(top.voice_at(2).suspended);
}

// The voice a note takes, and the voice a note-off finds, follow one rule in every case: the voice
// released longest ago (a higher number first at equal times; a suspended voice counts as released
// at time 0), else the earliest started, after every voice still sounding the key on that channel
// has been released for it. A model walking every voice by that rule plays a long random session
// beside the container: notes on colliding keys and a few channels, releases at equal times, the
// pedal, all-notes-off, suspended voices and cleared keys. Every choice, every voice's state and
// every note event must agree.
TEST_F(VoiceTest, EveryChoiceOfVoiceFollowsTheRuleThroughARandomSession) {
    struct model_voice {
        int16_t channel = 0, key = 0;
        sample_time start = 0, release = 0;
        bool retriggered = false, sustained = false, suspended = false;
        std::vector<note_event> events;
    };
    for (const int16_t polyphony : {int16_t{5}, int16_t{64}}) {
        SCOPED_TRACE(polyphony);
        test::fake_engine_host own_host;
        KvAudioMaster own_master{&own_host};
        ug_container c;
        test::add_with_plugs<test_note_source>(c, own_master);
        c.polyphony = polyphony;
        test::open_graph(c, own_master);
        ASSERT_EQ(c.voice_count(), polyphony);
        std::vector<model_voice> model(static_cast<size_t>(polyphony));
        auto mv = [&](int32_t i) -> model_voice& { return model[static_cast<size_t>(i)]; };
        auto model_off = [&](int32_t i, sample_time t, int32_t ch, int32_t key) {
            mv(i).sustained = false;
            mv(i).release = t;
            mv(i).events.emplace_back(UET_NOTE_OFF, ch, 0, key);
        };
        auto model_find = [&](int32_t ch, int32_t key) {
            for (int32_t i = polyphony - 1; i >= 0; --i)
                if (mv(i).channel == ch && mv(i).key == static_cast<int16_t>(key) &&
                    mv(i).release == voice_held && !mv(i).sustained)
                    return i;
            return -1;
        };
        auto model_allocate = [&](sample_time t, int32_t ch, int32_t key, int32_t velocity) {
            int32_t chosen = 0;
            if (mv(0).key != 0) {
                int32_t earliest = -1, released = -1;
                sample_time earliest_start = never_time, released_at = voice_held;
                for (int32_t i = polyphony - 1; i >= 0; --i) {
                    model_voice& v = mv(i);
                    if (v.channel == ch && v.key == static_cast<int16_t>(key) && !v.retriggered) {
                        v.sustained = false;
                        v.retriggered = true;
                        v.release = t;
                        v.events.emplace_back(UET_NOTE_RETRIGGER, ch, 64, key);
                    }
                    if (v.start < earliest_start) earliest_start = v.start, earliest = i;
                    if (v.release < released_at) released_at = v.release, released = i;
                }
                chosen = released >= 0 ? released : earliest;
            }
            model_voice& v = mv(chosen);
            v.channel = static_cast<int16_t>(ch);
            v.key = static_cast<int16_t>(key);
            v.start = t;
            v.release = voice_held;
            v.retriggered = v.sustained = v.suspended = false;
            v.events.emplace_back(UET_NOTE_ON, ch, velocity, key);
            return chosen;
        };

        std::mt19937 random(20261216);
        auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
        // Keys 1 and 129 share the low seven bits; key 0 is "never played".
        const int32_t keys[] = {0, 1, 2, 3, 60, 129, 130, 188};
        sample_time t = 10;
        for (int32_t step = 0; step < 6000; ++step) {
            SCOPED_TRACE(step);
            if (pick(4) == 0) t += pick(3); // many events share a time
            const int32_t ch = pick(3);
            const int32_t key = keys[pick(8)];
            switch (pick(10)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const int32_t velocity = 1 + pick(127);
                ASSERT_EQ(c.allocate_voice(t, ch, key, velocity, -1), model_allocate(t, ch, key, velocity));
                break;
            }
            case 4:
            case 5: {
                const int32_t found = model_find(ch, key);
                if (found >= 0) model_off(found, t, ch, key);
                ASSERT_EQ(c.note_off(t, ch, key, 0), found);
                break;
            }
            case 6: {
                const int32_t found = model_find(ch, key);
                if (found >= 0) mv(found).sustained = true;
                ASSERT_EQ(c.mark_sustained(ch, key), found);
                break;
            }
            case 7:
                for (int32_t i = 0; i < polyphony; ++i)
                    if (mv(i).sustained && mv(i).channel == ch) model_off(i, t, ch, mv(i).key);
                c.release_sustained(t, ch);
                break;
            case 8: {
                const int32_t i = pick(polyphony);
                if (mv(i).release != voice_held && !mv(i).suspended)
                    mv(i).suspended = true, mv(i).release = 0;
                c.voice_at(i).suspend_modules();
                break;
            }
            default:
                if (pick(8) == 0) {
                    for (int32_t i = polyphony - 1; i >= 0; --i) model_off(i, t, ch, -1);
                    c.note_off(t, ch, -1, 0);
                } else {
                    const int32_t i = pick(polyphony);
                    mv(i).key = 0;
                    c.clear_voice_key(c.voice_at(i).note_source);
                }
                break;
            }
            for (int32_t i = 0; i < polyphony; ++i) {
                const Voice& v = c.voice_at(i);
                const model_voice& m = mv(i);
                ASSERT_EQ(std::make_tuple(v.channel, v.key, v.start_time, v.release_time, v.retriggered,
                                          v.sustained, v.suspended),
                          std::make_tuple(m.channel, m.key, m.start, m.release, m.retriggered, m.sustained,
                                          m.suspended))
                    << "voice " << i;
                // The note events, taken off the note source so that the pool never fills.
                std::vector<note_event> queued;
                ug_base* source = v.note_source;
                for (ug_event* e = source->first_event(); e;) {
                    ug_event* next = e->next;
                    if (e->kind >= UET_NOTE_ON && e->kind <= UET_NOTE_RETRIGGER) {
                        queued.emplace_back(e->kind, e->a, e->b, e->value);
                        source->delete_event(e);
                    }
                    e = next;
                }
                ASSERT_EQ(queued, m.events) << "voice " << i;
                mv(i).events.clear();
            }
        }
    }
}

TEST_F(VoiceTest, ALimitRaisedWhileRunningMakesNoVoiceOnTheAudioThread) {
    add<test_note_source>();
    build_and_open(2);
    play(10, 60); // voice 0
    play(11, 61); // voice 1
    top.note_off(12, 0, 60, 0);
    top.polyphony = 3;
    // The released voice is taken over; no voice is made while the engine runs.
    EXPECT_EQ(play(13, 62), 0);
    EXPECT_EQ(top.voice_count(), 2);
    EXPECT_EQ(take_notes(0).back(), (note_event{UET_NOTE_ON, 0, 100, 62}));
}

TEST_F(VoiceTest, StrikingAHeldKeyAgainRetriggersItsVoiceFirst) {
    add<test_note_source>();
    build_and_open(2);
    EXPECT_EQ(play(10, 60), 0);
    EXPECT_EQ(play(11, 60), 1); // voice 0 was retriggered; voice 1 is still idle
    EXPECT_EQ(take_notes(0),
              (std::vector<note_event>{{UET_NOTE_ON, 0, 100, 60}, {UET_NOTE_RETRIGGER, 0, 64, 60}}));
    // Voice 1 is held: the retriggered voice 0 is the only released one.
    EXPECT_EQ(play(12, 61), 0);
    // At the limit with every other voice held, the voice that holds the key takes it again.
    EXPECT_EQ(play(13, 61), 0);
    EXPECT_EQ(take_notes(0),
              (std::vector<note_event>{
                  {UET_NOTE_ON, 0, 100, 61}, {UET_NOTE_RETRIGGER, 0, 64, 61}, {UET_NOTE_ON, 0, 100, 61}}));
    EXPECT_TRUE(take_notes(1).size() == 1u);
}

TEST_F(VoiceTest, ASustainedNoteIsReleasedByTheSustainRelease) {
    add<test_note_source>();
    build_and_open(2);
    play(10, 60);
    EXPECT_EQ(top.mark_sustained(0, 60), 0);
    EXPECT_EQ(top.note_off(11, 0, 60, 0), -1);
    EXPECT_TRUE(top.voice_at(0).is_held());
    top.release_sustained(12, 0);
    EXPECT_EQ(take_notes(0).back(), (note_event{UET_NOTE_OFF, 0, 0, 60}));
    EXPECT_EQ(top.voice_at(0).release_time, 12);
}

TEST_F(VoiceTest, NoteOffForKeyMinusOneReleasesEveryVoice) {
    add<test_note_source>();
    build_and_open(3);
    play(10, 60);
    play(11, 61);
    EXPECT_EQ(top.note_off(20, 0, -1, 0), 0);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(top.voice_at(i).release_time, 20) << i;
}

TEST_F(VoiceTest, DownstreamModulesAreClonedIntoEveryVoiceAndWiredToTheirOwnNoteSource) {
    auto* ns = add<test_note_source>();
    auto* a = add<voice_node>();
    auto* b = add<voice_node>();
    auto* fixed = add<voice_node>(); // not downstream of the note source: stays single
    connect_plugs(ns->plugs[0].get(), a->plugs[0].get());
    connect_plugs(a->plugs[2].get(), b->plugs[0].get());
    connect_plugs(fixed->plugs[2].get(), a->plugs[1].get());
    build_and_open(3);

    EXPECT_TRUE(a->flags & UGF_POLYPHONIC);
    EXPECT_TRUE(b->flags & UGF_POLYPHONIC);
    EXPECT_FALSE(fixed->flags & UGF_POLYPHONIC);
    for (int32_t v = 1; v < 3; ++v) {
        SCOPED_TRACE(v);
        const Voice& voice = top.voice_at(v);
        ASSERT_EQ(voice.modules.size(), 3u); // note source, a, b
        ug_base* source = voice.note_source;
        ASSERT_NE(source, nullptr);
        EXPECT_NE(source, ns);
        UPlug* out = source->plugs[0].get();
        ASSERT_EQ(out->connectors.size(), 1u);
        ug_base* a_clone = out->connectors[0]->input->owner;
        EXPECT_EQ(a_clone->voice, v);
        EXPECT_TRUE(a_clone->flags & UGF_VOICE_CLONE);
        ASSERT_EQ(a_clone->plugs[2]->connectors.size(), 1u);
        EXPECT_EQ(a_clone->plugs[2]->connectors[0]->input->owner->get_voice(), &voice);
        ASSERT_EQ(a_clone->plugs[1]->connectors.size(), 1u);
        EXPECT_EQ(a_clone->plugs[1]->connectors[0]->output->owner, fixed);
    }

    // A released voice's modules sleep, except its note source, until its next note.
    play(10, 60);
    top.note_off(11, 0, 60, 0);
    Voice& v0 = top.voice_at(0);
    v0.suspend_modules();
    EXPECT_TRUE(a->flags & UGF_SUSPENDED);
    EXPECT_FALSE(ns->flags & UGF_SUSPENDED);
    EXPECT_FALSE(master.is_in_run_list(a));
    top.voice_at(0).start_note(20, 0, 62, 90);
    EXPECT_FALSE(a->flags & UGF_SUSPENDED);
}

// Where the voices are built, the copies of a module whose class runs them in lanes form one group
// in voice order, with 8 or 32 lanes once there are voices to fill them; other modules stay alone.
TEST_F(VoiceTest, CopiesOfALaneModuleAcrossTheVoicesFormOneGroup) {
    for (const auto& [polyphony, lanes] : {std::pair<int16_t, int32_t>{3, 4}, {16, 8}, {64, 32}}) {
        SCOPED_TRACE(polyphony);
        test::fake_engine_host own_host;
        KvAudioMaster own_master{&own_host};
        ug_container container;
        auto* ns = test::add_with_plugs<test_note_source>(container, own_master);
        auto* in_lanes = test::add_with_plugs<lane_node>(container, own_master);
        auto* plain = test::add_with_plugs<voice_node>(container, own_master);
        auto* fixed = test::add_with_plugs<lane_node>(container, own_master); // not polyphonic
        connect_plugs(ns->plugs[0].get(), in_lanes->plugs[0].get());
        connect_plugs(in_lanes->plugs[2].get(), plain->plugs[0].get());
        connect_plugs(fixed->plugs[2].get(), in_lanes->plugs[1].get());
        container.polyphony = polyphony;
        test::open_graph(container, own_master);

        EXPECT_EQ(plain->lanes, nullptr);
        EXPECT_EQ(fixed->lanes, nullptr);
        ASSERT_NE(in_lanes->lanes, nullptr);
        const lane_group& group = *in_lanes->lanes;
        EXPECT_EQ(group.lanes(), lanes);
        ASSERT_EQ(group.members().size(), static_cast<size_t>(polyphony));
        for (int32_t v = 0; v < polyphony; ++v) {
            const ug_base* m = group.members()[static_cast<size_t>(v)];
            EXPECT_EQ(m->get_voice(), &container.voice_at(v));
            EXPECT_EQ(m->lanes, &group);
        }
    }
}

TEST_F(VoiceTest, ADrumTriggerDistributesItsMarkedModulesIntoVoices) {
    auto* drum = add<test_note_source>(false, 2);
    auto* first = add<voice_node>();
    auto* second = add<voice_node>();
    connect_plugs(drum->plugs[0].get(), first->plugs[0].get());
    connect_plugs(drum->plugs[1].get(), second->plugs[0].get());
    build_and_open(6);
    ASSERT_EQ(top.voice_count(), 3);
    EXPECT_EQ(top.voice_at(0).key, 0);
    EXPECT_EQ(top.voice_at(1).key, 1);
    EXPECT_EQ(top.voice_at(2).key, 2);
    EXPECT_EQ(first->get_voice(), &top.voice_at(1));
    EXPECT_EQ(second->get_voice(), &top.voice_at(2));
    EXPECT_EQ(top.voice_at(2).note_source, drum);
}

TEST_F(VoiceTest, ASecondNoteSourceInAVoiceWarnsAndStopsTheEngine) {
    add<test_note_source>();
    add<test_note_source>();
    EXPECT_TRUE(master.stop_requested.load());
    const auto messages = host.take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].second, msg_mbox);
    EXPECT_EQ(top.voice_at(0).modules.size(), 2u);
    EXPECT_EQ(top.voice_at(0).note_source, top.voice_at(0).modules[0].get());

    // Each further one joins the voice without a message of its own: one says it all.
    add<test_note_source>();
    add<test_note_source>();
    EXPECT_TRUE(host.take_messages().empty());
    EXPECT_EQ(top.voice_at(0).modules.size(), 4u);
    EXPECT_EQ(top.voice_at(0).note_source, top.voice_at(0).modules[0].get());
}

} // namespace
} // namespace kv
